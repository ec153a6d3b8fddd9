// Irregularities grouped into the page's events: one less than a second after
// the one before joins its event; an entry without an instant stands alone.

#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "report/events.h"

namespace {

// Each index is the entry's place in the list, taken from the size before the push, so the
// expected events below can name entries by position.
std::vector<ReportEntry> entriesAt(const std::vector<std::optional<int>>& instants) {
    std::vector<ReportEntry> entries;
    for (const auto& ms : instants) {
        ReportEntry e;
        e.index = static_cast<int>(entries.size());
        e.ms = ms;
        entries.push_back(e);
    }
    return entries;
}

TEST(Events, IrregularitiesLessThanTheGapApartAreOneEvent) {
    // The gap runs from the entry just before, not from the event's first: 0, 900, 1800, 2700
    // spans 2700 ms yet stays one event. A missing instant breaks the chain, so 1000 and 1100 on
    // either side of it stay apart.
    const struct {
        const char* name;
        std::vector<std::optional<int>> instants;
        std::vector<std::vector<size_t>> events;
    } cases[] = {
        {"none", {}, {}},
        {"one splice fires three times", {18000, 18120, 18200}, {{0, 1, 2}}},
        {"a chain each step under the gap", {0, 900, 1800, 2700}, {{0, 1, 2, 3}}},
        {"exactly the gap apart", {1000, 2000}, {{0}, {1}}},
        {"just under the gap", {1000, 1999}, {{0, 1}}},
        {"two splices", {18000, 18120, 32400, 32480}, {{0, 1}, {2, 3}}},
        {"without an instant", {1000, std::nullopt, 1100}, {{0}, {1}, {2}}},
        {"out of order", {5000, 4500}, {{0}, {1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto events = groupEvents(entriesAt(c.instants));
        // A wrong count must end the test here, since the loop uses k to index c.events too.
        ASSERT_EQ(events.size(), c.events.size());
        for (size_t k = 0; k < events.size(); ++k) {
            EXPECT_EQ(events[k].number, static_cast<int>(k));
            EXPECT_EQ(events[k].entries, c.events[k]);
            // The expected value is an optional, so an event whose entry has no instant must have
            // no first instant either.
            EXPECT_EQ(events[k].firstMs, c.instants[c.events[k].front()]);
            EXPECT_EQ(eventAnchor(events[k]), "e-" + std::to_string(k));
        }
    }
}

}  // namespace
