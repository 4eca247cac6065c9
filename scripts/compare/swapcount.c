/* Counts a process's buffer swaps (GLX and EGL) and writes the count to the
 * file named by SWAPCOUNT_FILE at exit. Loaded with LD_PRELOAD by
 * compare-players.sh and compare-av.sh, as a count of pictures that reached
 * the window that does not depend on what a player says about itself. A
 * player that finds its swap function through a handle of its own (SDL
 * does) is not seen.
 *
 * With FLASH_FILE set it also times white flashes: before each swap it reads
 * the pixel at the centre of the current viewport from the back buffer (the
 * picture the swap shows), and when that pixel turns white it appends the
 * CLOCK_MONOTONIC time in ns just after the swap to FLASH_FILE, one line per
 * flash ("flash NS"). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static unsigned long swaps;

typedef void (*GetIntegerv)(unsigned pname, int* data);
typedef void (*ReadPixels)(int x, int y, int w, int h, unsigned format, unsigned type, void* data);
typedef void* (*GetProcAddress)(const char* name);

static int wasWhite;

static void* glFunction(const char* name)
{
    void* f = dlsym(RTLD_DEFAULT, name);
    if (f)
        return f;
    GetProcAddress egl = (GetProcAddress)dlsym(RTLD_DEFAULT, "eglGetProcAddress");
    if (egl && (f = egl(name)))
        return f;
    GetProcAddress glx = (GetProcAddress)dlsym(RTLD_DEFAULT, "glXGetProcAddressARB");
    return glx ? glx(name) : NULL;
}

/* Whether the picture about to be swapped in is white at its centre. */
static int backBufferWhite(void)
{
    static GetIntegerv getIntegerv;
    static ReadPixels readPixels;
    if (!getIntegerv) {
        getIntegerv = (GetIntegerv)glFunction("glGetIntegerv");
        readPixels = (ReadPixels)glFunction("glReadPixels");
    }
    if (!getIntegerv || !readPixels)
        return 0;
    int viewport[4] = {0, 0, 0, 0};
    getIntegerv(0x0BA2 /* GL_VIEWPORT */, viewport);
    unsigned char rgba[4] = {0, 0, 0, 0};
    readPixels(viewport[0] + viewport[2] / 2, viewport[1] + viewport[3] / 2, 1, 1, 0x1908 /* GL_RGBA */,
               0x1401 /* GL_UNSIGNED_BYTE */, rgba);
    return rgba[0] > 200 && rgba[1] > 200 && rgba[2] > 200;
}

/* Before a swap: 1 when this swap shows a flash (white after not white). */
static int flashBeforeSwap(void)
{
    if (!getenv("FLASH_FILE"))
        return 0;
    const int white = backBufferWhite();
    const int flash = white && !wasWhite;
    wasWhite = white;
    return flash;
}

static void flashAfterSwap(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    FILE* out = fopen(getenv("FLASH_FILE"), "a");
    if (!out)
        return;
    fprintf(out, "flash %lld\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
    fclose(out);
}

typedef void (*GlxSwap)(void* display, unsigned long drawable);
typedef unsigned (*EglSwap)(void* display, void* surface);

void glXSwapBuffers(void* display, unsigned long drawable)
{
    static GlxSwap real;
    if (!real)
        real = (GlxSwap)dlsym(RTLD_NEXT, "glXSwapBuffers");
    __atomic_fetch_add(&swaps, 1, __ATOMIC_RELAXED);
    const int flash = flashBeforeSwap();
    if (real)
        real(display, drawable);
    if (flash)
        flashAfterSwap();
}

unsigned eglSwapBuffers(void* display, void* surface)
{
    static EglSwap real;
    if (!real)
        real = (EglSwap)dlsym(RTLD_NEXT, "eglSwapBuffers");
    __atomic_fetch_add(&swaps, 1, __ATOMIC_RELAXED);
    const int flash = flashBeforeSwap();
    const unsigned result = real ? real(display, surface) : 0;
    if (flash)
        flashAfterSwap();
    return result;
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
