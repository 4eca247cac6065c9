// The leak checker as the AddressSanitizer builds run it (the Makefile's
// ASAN_OPTIONS reach this program through ctest), on the one layout of
// dynamic TLS that the sanitizer runtime of GCC 12 misreads.
//
// That runtime's __tls_get_addr interceptor records, for each thread and
// module, where the module's dynamic TLS block lies, so that the leak check
// can scan it. A block that starts 16 bytes past a page boundary it takes for
// a glibc 2.19 block and reads the two words in front of it as the block's
// real start and size. Since glibc 2.25 a dynamic TLS block is a plain
// malloc'd chunk: the two words are the allocator's chunk header, the "start"
// a low address nothing is mapped at, and the leak check's tracer dies
// scanning it ("Tracer caught signal 11", "LeakSanitizer has encountered a
// fatal error"), after tests that passed. The GL tests' main thread touches
// the dynamic TLS of the GL driver's libraries: in one GL test process in 60
// to 200 a block landed at that offset, and each such process crashed.
//
// This program puts a block there on purpose and runs the check.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sanitizer/lsan_interface.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "DynamicTlsModule.h"

// No quarantine in this program: a chunk it frees is the next one malloc hands
// out on the same thread, which is how the test chooses where glibc's block
// goes. ASAN_OPTIONS from the environment are read after these and keep every
// other option as the suites run with it. Exported: the runtime looks it up
// from its own shared library, past the build's hidden visibility.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options()
{
    return "quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
}

namespace {

constexpr uintptr_t kPage = 4096;
// Where the runtime expects a glibc 2.19 block: just past its 16-byte header.
constexpr uintptr_t kMisreadOffset = 16;

template <typename Fn>
Fn symbol(void* module, const char* name)
{
    return reinterpret_cast<Fn>(dlsym(module, name));
}

} // namespace

// The block at the misread offset, holding the only reference to a heap
// block: the check neither dies nor reports that block, so the module's TLS is
// still scanned for pointers.
TEST(LeakCheckTest, DynamicTlsAtThePageOffsetTheRuntimeMisreadsIsScannedWithoutACrash)
{
    void* module = dlopen(DYNAMIC_TLS_MODULE, RTLD_NOW);
    ASSERT_NE(module, nullptr) << dlerror();
    const auto slotOf = symbol<DynamicTlsSlotFn>(module, "dynamicTlsSlot");
    const auto hold = symbol<DynamicTlsHoldFn>(module, "dynamicTlsHold");
    const auto release = symbol<DynamicTlsReleaseFn>(module, "dynamicTlsRelease");
    ASSERT_TRUE(slotOf && hold && release);

    std::vector<void*> kept;
    struct FreeKept {
        std::vector<void*>& chunks;
        ~FreeKept()
        {
            for (void* chunk : chunks)
                std::free(chunk);
        }
    } freeKept{kept};
    void* parked = nullptr;
    while (!parked && kept.size() < 100000) {
        void* chunk = std::malloc(sizeof(DynamicTlsSlot));
        if (reinterpret_cast<uintptr_t>(chunk) % kPage == kMisreadOffset)
            parked = chunk;
        else
            kept.push_back(chunk);
    }
    ASSERT_NE(parked, nullptr) << "no chunk of the block's size at the offset";
    std::free(parked);
    // This thread's first access: glibc mallocs the block and gets `parked`.
    const DynamicTlsSlot* slot = slotOf();
    ASSERT_EQ(reinterpret_cast<uintptr_t>(slot) % kPage, kMisreadOffset)
        << "the TLS block did not land where the runtime misreads it; the test proves nothing";

    hold(64);
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);

    release();
}
