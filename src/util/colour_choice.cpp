#include "util/colour_choice.h"

#include <cstdlib>
#include <iostream>
#include <mutex>
#include <streambuf>

namespace {

constexpr char ESCAPE = '\x1b';
// Longer than any colour sequence of ours: a run this long is no sequence.
constexpr std::size_t LONGEST_SEQUENCE = 32;

// Passes what is written on to the stream's own buffer through
// dropColourSequences. Holds no characters of its own (every write reaches the
// buffer beneath at once), so that a flush and the order of output stay as
// they were; the lock keeps the state of a sequence whole when several threads
// write.
class ColourlessBuffer : public std::streambuf {
public:
    explicit ColourlessBuffer(std::streambuf* target) : target_(target) {}

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char character = traits_type::to_char_type(c);
        return pass(&character, 1) ? c : traits_type::eof();
    }

    std::streamsize xsputn(const char* text, std::streamsize size) override {
        return pass(text, static_cast<std::size_t>(size)) ? size : 0;
    }

    int sync() override { return target_->pubsync(); }

private:
    bool pass(const char* text, std::size_t size) {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::string plain = dropColourSequences(state_, text, size);
        return target_->sputn(plain.data(), static_cast<std::streamsize>(plain.size())) ==
               static_cast<std::streamsize>(plain.size());
    }

    std::streambuf* target_;
    std::mutex mutex_;
    ColourSequenceState state_;
};

bool isParameter(char c) { return c >= 0x30 && c <= 0x3f; }

}  // namespace

bool coloursRefused(const char* noColor) { return noColor != nullptr && *noColor != '\0'; }

std::string dropColourSequences(ColourSequenceState& state, const char* text, std::size_t size) {
    std::string plain;
    plain.reserve(size);
    std::string& held = state.held;
    for (std::size_t i = 0; i < size; ++i) {
        const char c = text[i];
        if (!held.empty()) {
            if (held.size() == 1 ? c == '[' : isParameter(c) && held.size() < LONGEST_SEQUENCE) {
                held += c;
                continue;
            }
            // The sequence ends here: a colour is dropped, anything else passes.
            const bool colour = held.size() > 1 && c == 'm';
            if (!colour) plain += held;
            held.clear();
            if (colour) continue;
        }
        if (c == ESCAPE)
            held += c;
        else
            plain += c;
    }
    return plain;
}

void honourNoColour() {
    if (!coloursRefused(std::getenv("NO_COLOR"))) return;
    // Made once and never destroyed: the streams are flushed into them at
    // the very end of the process, after every static object is gone.
    static ColourlessBuffer* const out = new ColourlessBuffer(std::cout.rdbuf());
    static ColourlessBuffer* const err = new ColourlessBuffer(std::cerr.rdbuf());
    static ColourlessBuffer* const log = new ColourlessBuffer(std::clog.rdbuf());
    std::cout.rdbuf(out);
    std::cerr.rdbuf(err);
    std::clog.rdbuf(log);
}
