#include "video/decoder_threads.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>

namespace {

// Read by sysconf on whatever thread a library asks from, also before main.
std::atomic<int> threadsSet{0};

}  // namespace

// The C library's own sysconf, under the name glibc exports it by.
extern "C" long __sysconf(int name);

// Defined here for the whole program: OpenCV's capture takes its decoder's
// thread count from this query and has no other way to be given one.
extern "C" long sysconf(int name) {
    const int count = threadsSet.load(std::memory_order_relaxed);
    if (name == _SC_NPROCESSORS_ONLN && count > 0) return count;
    return __sysconf(name);
}

void setDecoderThreads(int count) { threadsSet.store(std::max(count, 0), std::memory_order_relaxed); }

int decoderThreadsSet() { return threadsSet.load(std::memory_order_relaxed); }

int captureThreadCount() { return static_cast<int>(::sysconf(_SC_NPROCESSORS_ONLN)); }
