#include "util/similar_names.h"

#include <algorithm>
#include <numeric>

std::size_t editDistance(const std::string& a, const std::string& b) {
    // One row of the table at a time: row[j] is the distance between the
    // first i bytes of a and the first j of b.
    std::vector<std::size_t> row(b.size() + 1);
    std::iota(row.begin(), row.end(), std::size_t{0});
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::optional<std::string> nearestName(const std::string& word, const std::vector<std::string>& candidates,
                                       std::size_t maxDistance) {
    std::optional<std::string> nearest;
    std::size_t nearestDistance = maxDistance + 1;
    for (const std::string& candidate : candidates) {
        if (candidate == word) continue;
        // Lengths that differ by more than maxDistance cannot be near.
        const std::size_t longer = std::max(candidate.size(), word.size());
        if (longer - std::min(candidate.size(), word.size()) > maxDistance) continue;
        const std::size_t distance = editDistance(word, candidate);
        if (distance < nearestDistance) {
            nearest = candidate;
            nearestDistance = distance;
        }
    }
    return nearest;
}
