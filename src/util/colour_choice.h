#pragma once
// Whether the console texts keep their colours. NO_COLOR (no-color.org), set
// and not empty, asks for none: then everything the program writes to standard
// output and standard error goes without its colour sequences, whichever part
// of the program wrote it. Without NO_COLOR nothing changes.

#include <cstddef>
#include <string>

// The environment entry that a program started from this one gets for its
// console to be kept without colours (vistrel_batch's console files).
inline constexpr const char* NO_COLOUR_ENTRY = "NO_COLOR=1";

// True when noColor, NO_COLOR's value (nullptr when it is not set), asks for
// no colours: set and not empty, whatever it holds.
bool coloursRefused(const char* noColor);

// What dropColourSequences holds between two pieces of a text: the start of a
// sequence that the piece ended in.
struct ColourSequenceState {
    std::string held;
};

// The piece of text without its colour sequences (ESC [ parameters m); other
// sequences, such as the progress line's ESC [ K, pass whole. A sequence may
// be split between pieces: its start is held in state until the rest comes.
std::string dropColourSequences(ColourSequenceState& state, const char* text, std::size_t size);

// When NO_COLOR refuses colours, standard output, standard error and the log
// stream drop the colour sequences of everything written to them for the rest
// of the process. Called at a program's start; calling it again changes nothing.
void honourNoColour();
