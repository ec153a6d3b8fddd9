#include "util/processor_level.h"

#include <algorithm>
#include <atomic>

namespace {

// The cap set by limitProcessorLevel, its owner: tests and benchmarks lower it
// to run the plain forms and lift it again. No state of a run (resetProgramState
// leaves it); atomic because worker threads may read it while it is set.
std::atomic<int> levelLimit{static_cast<int>(ProcessorLevel::AVX2)};

ProcessorLevel detectLevel() {
#if defined(__x86_64__) && defined(__GNUC__)
    if (__builtin_cpu_supports("avx2")) return ProcessorLevel::AVX2;
#endif
    return ProcessorLevel::PLAIN;
}

}  // namespace

ProcessorLevel supportedProcessorLevel() {
    static const ProcessorLevel supported = detectLevel();
    return supported;
}

ProcessorLevel processorLevel() {
    return static_cast<ProcessorLevel>(
        std::min(static_cast<int>(supportedProcessorLevel()), levelLimit.load(std::memory_order_relaxed)));
}

std::vector<ProcessorLevel> availableProcessorLevels() {
    std::vector<ProcessorLevel> levels{ProcessorLevel::PLAIN};
    if (supportedProcessorLevel() == ProcessorLevel::AVX2) levels.push_back(ProcessorLevel::AVX2);
    return levels;
}

// Raising the cap above the supported level changes nothing, as processorLevel() takes the
// minimum.
void limitProcessorLevel(ProcessorLevel highest) { levelLimit.store(static_cast<int>(highest)); }

const char* processorLevelName(ProcessorLevel level) { return level == ProcessorLevel::AVX2 ? "avx2" : "plain"; }
