/* Counts a process's buffer swaps (GLX and EGL) and writes the count to the
 * file named by SWAPCOUNT_FILE at exit. Loaded with LD_PRELOAD by
 * compare-players.sh, as a count of pictures that reached the window that
 * does not depend on what a player says about itself. A player that finds
 * its swap function through a handle of its own (SDL does) is not seen. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

static unsigned long swaps;

typedef void (*GlxSwap)(void* display, unsigned long drawable);
typedef unsigned (*EglSwap)(void* display, void* surface);

void glXSwapBuffers(void* display, unsigned long drawable)
{
    static GlxSwap real;
    if (!real)
        real = (GlxSwap)dlsym(RTLD_NEXT, "glXSwapBuffers");
    __atomic_fetch_add(&swaps, 1, __ATOMIC_RELAXED);
    if (real)
        real(display, drawable);
}

unsigned eglSwapBuffers(void* display, void* surface)
{
    static EglSwap real;
    if (!real)
        real = (EglSwap)dlsym(RTLD_NEXT, "eglSwapBuffers");
    __atomic_fetch_add(&swaps, 1, __ATOMIC_RELAXED);
    return real ? real(display, surface) : 0;
}

__attribute__((destructor)) static void writeCount(void)
{
    const char* path = getenv("SWAPCOUNT_FILE");
    if (!path)
        return;
    FILE* out = fopen(path, "w");
    if (!out)
        return;
    fprintf(out, "%lu\n", __atomic_load_n(&swaps, __ATOMIC_RELAXED));
    fclose(out);
}
