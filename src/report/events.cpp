/*
 * Splits a tape's video entries, in one pass, into clusters close in time, and makes element ids
 * from each cluster's number.
 */
#include "report/events.h"

std::vector<ReportEvent> groupEvents(const std::vector<ReportEntry>& video, int gapMs) {
    std::vector<ReportEvent> events;
    for (size_t i = 0; i < video.size(); ++i) {
        const std::optional<int>& ms = video[i].ms;
        // The gap runs from the previous entry, not the event's first: with a gap of 1000, entries
        // at 0, 900 and 1800 ms make one event, 0 and 1000 two. An instant earlier than the one
        // before starts a new event.
        const bool joins = ms && !events.empty() && events.back().lastMs &&
                           static_cast<long long>(*ms) - *events.back().lastMs < gapMs && *ms >= *events.back().lastMs;
        if (!joins) {
            ReportEvent event;
            event.number = static_cast<int>(events.size());
            event.firstMs = ms;
            events.push_back(event);
        }
        events.back().entries.push_back(i);
        if (ms) events.back().lastMs = ms;
    }
    return events;
}

std::string eventAnchor(const ReportEvent& event) { return "e-" + std::to_string(event.number); }

std::string eventMarkAnchor(const ReportEvent& event) { return "mark-" + eventAnchor(event); }
