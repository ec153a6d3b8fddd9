// The printer every warning and error report passes through: the bytes it
// writes, and the texts it keeps for the run record.

#include "util/printed_warnings.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

TEST(PrintedWarnings, WritesTheTextAsGivenAndKeepsItWithoutColours) {
    forgetPrintedWarnings();
    std::ostringstream stream;
    printWarning(stream, "\e[1;31mconfig.json error!\e[0;31m\nreason\n\n");
    EXPECT_EQ(stream.str(), "\e[1;31mconfig.json error!\e[0;31m\nreason\n\n");

    testing::internal::CaptureStderr();
    reportFailure("Not a folder: /x");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "\e[91mNot a folder: /x\e[0m\n");
    EXPECT_EQ(printedWarnings(), (std::vector<std::string>{"config.json error!\nreason", "Not a folder: /x"}));

    forgetPrintedWarnings();
    EXPECT_TRUE(printedWarnings().empty());
}

}  // namespace
