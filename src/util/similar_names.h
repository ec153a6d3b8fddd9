#pragma once
// Names that look like a name given: for the messages that guess what a user
// meant ("Sped" for "Speed", t1_good.mp4 for t1_good).

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// The fewest insertions, deletions and substitutions of one byte that turn a
// into b (Levenshtein's distance).
std::size_t editDistance(const std::string& a, const std::string& b);

// Of candidates, the one nearest to word that is at most maxDistance edits
// from it and not word itself; of equally near ones, the first. None when no
// candidate is that near.
std::optional<std::string> nearestName(const std::string& word, const std::vector<std::string>& candidates,
                                       std::size_t maxDistance);
