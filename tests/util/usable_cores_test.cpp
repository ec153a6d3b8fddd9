// The cores a process may use: cgroup quotas read from their file texts, and
// the affinity mask followed when it narrows.

#include "util/usable_cores.h"

#include <sched.h>

#include <algorithm>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

TEST(UsableCores, QuotaTexts) {
    struct Case {
        const char* text;
        std::optional<int> cores;
    };
    const Case cases[] = {
        {"max 100000\n", std::nullopt},  // no limit
        {"200000 100000\n", 2},          // two whole processors
        {"150000 100000\n", 2},          // a part counts as one more
        {"50000 100000\n", 1},           // never below one
        {"400000 50000", 8},             // another period
        {"", std::nullopt},              // no file
        {"200000\n", std::nullopt},      // no period
        {"two 100000\n", std::nullopt},  // not a number
        {"0 100000\n", std::nullopt},    // no quota
    };
    for (const Case& c : cases) EXPECT_EQ(coresOfCpuMax(c.text), c.cores) << '"' << c.text << '"';
    EXPECT_EQ(coresOfQuota(-1, 100000), std::nullopt);  // cgroup v1 without a quota
    EXPECT_EQ(coresOfQuota(250000, 100000), 3);
    EXPECT_EQ(coresOfQuota(100000, 0), std::nullopt);
}

// Runs with this thread's affinity narrowed to the first `count` processors it
// may use, and puts the mask back.
int usableCoresNarrowedTo(int count) {
    cpu_set_t all;
    if (::sched_getaffinity(0, sizeof(all), &all) != 0) return -1;
    const cpu_set_t narrow = testing_support::firstProcessors(all, count);
    if (::sched_setaffinity(0, sizeof(narrow), &narrow) != 0) return -1;
    const int cores = usableCores();
    ::sched_setaffinity(0, sizeof(all), &all);
    return cores;
}

TEST(UsableCores, FollowsTheAffinityMask) {
    const int whole = usableCores();
    ASSERT_GE(whole, 1);
    cpu_set_t all;
    ASSERT_EQ(::sched_getaffinity(0, sizeof(all), &all), 0);
    EXPECT_LE(whole, CPU_COUNT(&all));
    EXPECT_EQ(usableCoresNarrowedTo(1), 1);
    if (CPU_COUNT(&all) >= 2) {
        EXPECT_EQ(usableCoresNarrowedTo(2), std::min(2, whole));
    }
    EXPECT_EQ(usableCores(), whole);  // the mask is back
}

}  // namespace
