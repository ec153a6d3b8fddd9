// Any path given to the name split: no crash, and the parts keep their shape.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "util/file_name.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path(reinterpret_cast<const char*>(data), size);
    const std::string original = path;
    std::string fileName, extension;
    findFileNameFromPath(&path, &fileName, &extension);
    if (path.find('\'') != std::string::npos) std::abort();
    if (path.size() > original.size()) std::abort();
    if (fileName.find('/') != std::string::npos) std::abort();
    if (path.find('.') != std::string::npos && extension.find('.') != std::string::npos) std::abort();
    return 0;
}
