#include "util/printed_warnings.h"

#include <iostream>
#include <mutex>

#include "util/console_colours.h"

namespace {

// The warnings of this run, kept for its run record. Owner: printWarning adds,
// printedWarnings reads, forgetPrintedWarnings (from resetProgramState) empties.
// In util, below the program state, because every folder prints warnings;
// under a mutex because threads of a run print them too; function-local so
// that a warning printed while another file's statics start finds them made.
std::mutex& guard() {
    static std::mutex mutex;
    return mutex;
}

std::vector<std::string>& kept() {
    static std::vector<std::string> texts;
    return texts;
}

}  // namespace

std::string withoutColours(const std::string& text) {
    std::string plain;
    plain.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\e' && i + 1 < text.size() && text[i + 1] == '[') {
            const size_t end = text.find('m', i + 2);
            // A sequence with no closing "m" stays in the text as it is.
            if (end != std::string::npos) {
                i = end;
                continue;
            }
        }
        plain += text[i];
    }
    return plain;
}

void printWarning(std::ostream& stream, const std::string& printed) {
    // Colours go first, so that a line feed standing before a closing colour sequence is also
    // trimmed.
    std::string text = withoutColours(printed);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    std::lock_guard<std::mutex> lock(guard());
    stream << printed << std::flush;
    kept().push_back(std::move(text));
}

void reportFailure(const std::string& text) { printWarning(std::cerr, RED + text + END + "\n"); }

std::vector<std::string> printedWarnings() {
    std::lock_guard<std::mutex> lock(guard());
    // The copy is made before the lock is released.
    return kept();
}

void forgetPrintedWarnings() {
    std::lock_guard<std::mutex> lock(guard());
    kept().clear();
}
