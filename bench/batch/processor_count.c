/* Preloaded into a vistrel child by bench/batch/run.sh (BENCH_DECODER_THREADS):
 * answers the online-processor query with VISTREL_BENCH_PROCESSORS, so that
 * OpenCV's capture and the direct reader, which both take their decoder count
 * from it, decode on that many threads. For measuring only; the frames of a
 * damaged file or the last frames' time stamps may differ from a normal run. */
#include <stdlib.h>
#include <unistd.h>

long __sysconf(int name);

long sysconf(int name) {
    const char* count = getenv("VISTREL_BENCH_PROCESSORS");
    if (name == _SC_NPROCESSORS_ONLN && count && atol(count) > 0) return atol(count);
    return __sysconf(name);
}
