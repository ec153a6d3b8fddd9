// The console without colours: which values of NO_COLOR refuse them, and the
// colour sequences dropped from the text, whole or split between writes, while
// every other character and sequence passes.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "util/colour_choice.h"
#include "util/console_colours.h"

namespace {

std::string dropped(const std::vector<std::string>& pieces, std::string* held = nullptr) {
    ColourSequenceState state;
    std::string text;
    for (const std::string& piece : pieces) text += dropColourSequences(state, piece.data(), piece.size());
    if (held) *held = state.held;
    return text;
}

TEST(ColourChoice, SetAndNotEmptyRefusesColours) {
    EXPECT_FALSE(coloursRefused(nullptr));
    EXPECT_FALSE(coloursRefused(""));
    EXPECT_TRUE(coloursRefused("1"));
    EXPECT_TRUE(coloursRefused("0")) << "any value, as no-color.org has it";
    EXPECT_TRUE(coloursRefused("false"));
}

TEST(ColourChoice, DropsEveryColourOfTheProgramsAndNothingElse) {
    struct Case {
        std::string text, plain;
    };
    const std::vector<Case> cases = {
        {std::string(RED) + BOLD + "config.json error!" + END + "\n" + RED + "reason" + END + "\n",
         "config.json error!\nreason\n"},
        {std::string(BOLD_DARK_RED) + "a" + RESET_DARK_RED + "b" + DARK_RED + "c" + BOLD_DARK_CYAN + "d" + CYAN + "e" +
             DARK_CYAN + "f" + END,
         "abcdef"},
        {"\x1b[38;5;208mtext\x1b[m", "text"},
        // A progress line rewritten in place keeps its clearing of the line.
        {std::string("\rProgress: 5%") + CLEAR_TO_LINE_END, std::string("\rProgress: 5%") + CLEAR_TO_LINE_END},
        {"plain [1m text; m and [", "plain [1m text; m and ["},
        {"\x1b"
         "x\x1b",
         "\x1b"
         "x"},  // an escape that starts no sequence passes; one at the end is held
        {"\x1b\x1b[91mred",
         "\x1b"
         "red"},
        {"\x1b[12;34Hplace", "\x1b[12;34Hplace"},
        {std::string("\x1b[") + std::string(40, '1') + "m", std::string("\x1b[") + std::string(40, '1') + "m"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(dropped({c.text}), c.plain) << c.text;
}

TEST(ColourChoice, ASequenceSplitBetweenWritesIsDroppedWhole) {
    std::string held;
    EXPECT_EQ(dropped({"before \x1b", "[9", "1mred\x1b[0", "m after"}, &held), "before red after");
    EXPECT_EQ(held, "");
    EXPECT_EQ(dropped({"a\x1b[", "9"}, &held), "a") << "its start waits for the rest";
    EXPECT_EQ(held, "\x1b[9");
    EXPECT_EQ(dropped({"\x1b", "[K", "x"}), "\x1b[Kx");
}

}  // namespace
