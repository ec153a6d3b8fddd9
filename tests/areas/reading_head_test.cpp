/*
 * Covers the choice of a reading head from detector votes and the tape area derived from it. The
 * tests pick the strongest candidate of one pass, decide between the positive and negative passes,
 * place the tape box under the chosen head and format an area for the log. The message wording
 * depends on the global areaFinderMessages, which the choice test sets around each call and puts
 * back to false.
 */
#include "areas/reading_head.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/program_state.h"

namespace {

// Builds one row with a three-channel entry per candidate. The position vote sits in channel 0;
// the 900s in the others exceed the position votes used here, so reading the wrong channel would
// show.
cv::Mat votesOf(const std::vector<int>& positionVotes) {
    cv::Mat votes(1, static_cast<int>(positionVotes.size()), CV_32SC3);
    for (size_t i = 0; i < positionVotes.size(); ++i)
        votes.at<cv::Vec3i>(static_cast<int>(i)) = cv::Vec3i(positionVotes[i], 900, 900);
    return votes;
}

// On equal votes the later index wins: {50, 20, 50, 10} gives 2, and {0, 0} gives 1. With no
// candidates both index and vote are 0.
TEST(BestCandidate, GreatestPositionVoteWithTiesToTheLater) {
    const struct {
        std::vector<int> votes;
        int index, vote;
    } cases[] = {
        {{}, 0, 0}, {{40}, 0, 40}, {{10, 50, 30}, 1, 50}, {{50, 20, 50, 10}, 2, 50}, {{0, 0}, 1, 0},
    };
    for (const auto& c : cases) {
        const std::vector<cv::Vec4f> positions(c.votes.size());
        const cv::Mat votes = c.votes.empty() ? cv::Mat() : votesOf(c.votes);
        // Starts at a value no case expects, so the check fails unless the call writes the vote,
        // even when there are no candidates.
        int vote = -1;
        EXPECT_EQ(bestCandidate(positions, votes, vote), c.index);
        EXPECT_EQ(vote, c.vote);
    }
}

struct ChoiceCase {
    int bestP, iP, bestN, iN;
    bool found, positive;
    const char* logLine;
    const char* finderConsoleLine;
    const char* finderLogLine;
};

// The higher vote wins and a tie goes to the negative side, as 250 against 250 shows. A vote of 0
// means that side found nothing, so the other becomes the only choice; two zeros give no head. The
// match number in the message is the winner's iP or iN.
TEST(ChooseReadingHead, ChoiceTableWithBothMessageSets) {
    const ChoiceCase cases[] = {
        {300, 2, 200, 1, true, true, "READING HEAD: Positive angle is best, match number: 2\n",
         "Positive is best, match number: 2\n", "READING HEAD: Positive is best, match number: 2\n"},
        {200, 2, 300, 1, true, false, "READING HEAD: Negative angle is best, match number: 1\n",
         "Negative is best, match number: 1\n", "READING HEAD: Negative is best, match number: 1\n"},
        {250, 0, 250, 3, true, false, "READING HEAD: Negative angle is best, match number: 3\n",
         "Negative is best, match number: 3\n", "READING HEAD: Negative is best, match number: 3\n"},
        {250, 1, 0, 0, true, true, "READING HEAD: Positive angle is the only choice, match number: 1\n",
         "Positive is the only choice, match number: 1\n",
         "READING HEAD: Positive is the only choice, match number: 1\n"},
        {0, 0, 7, 0, true, false, "READING HEAD: Negative angle is the only choice, match number: 0\n",
         "Negative is the only choice, match number: 0\n",
         "READING HEAD: Negative is the only choice, match number: 0\n"},
        {0, 0, 0, 0, false, false, "", "", ""},
    };
    for (const auto& c : cases) {
        for (bool finder : {false, true}) {
            SCOPED_TRACE(std::to_string(c.bestP) + " vs " + std::to_string(c.bestN) + (finder ? " finder" : ""));
            areaFinderMessages = finder;
            // Starts as the opposite of the expected answer, so a call that leaves it alone cannot
            // pass.
            bool positive = !c.positive;
            std::string consoleLine = "untouched", logLine = "untouched";
            const bool found = chooseReadingHead(c.bestP, c.iP, c.bestN, c.iN, positive, consoleLine, logLine);
            // Reset before the checks and the continue below, so the global does not leak into
            // later tests.
            areaFinderMessages = false;
            EXPECT_EQ(found, c.found);
            // Without a head only the return value is checked; the other outputs are left open.
            if (!c.found) continue;
            EXPECT_EQ(positive, c.positive);
            EXPECT_EQ(logLine, finder ? c.finderLogLine : c.logLine);
            // With the flag off the console line must be emptied, not merely left as "untouched".
            EXPECT_EQ(consoleLine, finder ? c.finderConsoleLine : "");
        }
    }
}

struct TapeCase {
    cv::RotatedRect head;
    int iP;
    cv::Point2f centre;
    cv::Size2f size;
};

// The centre lies half the head's height plus a tenth of its width below the head's centre. For a
// 200 by 60 head at y = 400 that is 400 + 30 + 20 = 450. The tape is 50 tall, so its top at 425
// overlaps the head's lower edge at 430 by 5, leaving the slight turn aside. The shift is straight
// down even for a turned head: x stays the same and only the angle is carried over.
TEST(DrawTapeArea, BelowTheHeadAsWideAsItAndAQuarterOfThatTall) {
    const TapeCase cases[] = {
        {{{500, 400}, {200, 60}, 1}, 0, {500, 450}, {200, 50}},
        // Whole parts of the width and of the height (201.7 / 200 * 50 = 50.425).
        {{{500, 400}, {201.7f, 60}, 359}, 1, {500, 400 + 30 + (201.7f / 200) * 20}, {201, 50}},
        {{{640.5f, 300.25f}, {180, 41}, 358}, 2, {640.5f, 300.25f + 20.5f + 18}, {180, 45}},
    };
    for (const auto& c : cases) {
        cv::Mat picture(700, 1000, CV_8UC3, cv::Scalar(0, 0, 0));
        const cv::RotatedRect tape = drawTapeArea(picture, c.head, c.iP);
        EXPECT_EQ(tape.center, c.centre);
        EXPECT_EQ(tape.size, c.size);
        EXPECT_EQ(tape.angle, c.head.angle);
        // Outlined in green shaded by the positive match number.
        cv::Point2f corners[4];
        tape.points(corners);
        // Rows come first in at, hence y before x. The green value goes 255, 191, 127 for iP 0 to
        // 2.
        EXPECT_EQ(picture.at<cv::Vec3b>(cvRound(corners[0].y), cvRound(corners[0].x)),
                  cv::Vec3b(0, static_cast<uchar>(255 - 64 * c.iP), 0));
    }
}

TEST(AreaLogBlock, HeadingThenCentreSizeAndAngleInDefaultFormat) {
    EXPECT_EQ(areaLogBlock("Tape area:", cv::RotatedRect({500, 450}, {200, 50}, 1)),
              "Tape area:\n"
              "  Center (x, y): (500, 450)\n"
              "  Size (w, h): (200, 50)\n"
              "  Angle (deg): (1)\n");
    // Default stream output keeps six significant digits, so 1445.125 prints as 1445.12 and
    // 358.123456 as 358.123.
    EXPECT_EQ(areaLogBlock(">>Capstan ROI:", cv::RotatedRect({260.5f, 1445.125f}, {280, 310}, 358.123456f)),
              ">>Capstan ROI:\n"
              "  Center (x, y): (260.5, 1445.12)\n"
              "  Size (w, h): (280, 310)\n"
              "  Angle (deg): (358.123)\n");
}

}  // namespace
