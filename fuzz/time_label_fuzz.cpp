// Any text given to the label reader: no crash, and every instant it returns
// that is a possible video position reads back from its own label.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "util/time_label.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string label(reinterpret_cast<const char*>(data), size);
    const auto ms = parseTimeLabel(label);
    if (ms && *ms >= 0 && *ms < 360000000) {
        if (parseTimeLabel(getTimeLabel(*ms)) != *ms) std::abort();
        if (parseTimeLabel(getSafeTimeLabel(*ms)) != *ms) std::abort();
    }
    return 0;
}
