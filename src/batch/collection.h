#pragma once
// The tapes of a collection: every video of a working folder, or the rows of a
// manifest, each with the brands and speed it is analysed with.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct CollectionTape {
    std::string filesName;  // the video's file name in PreservationAudioVisualFile/, extension included
    std::string name;       // its name without the extension: the per-video folder temp/<name>
    bool brands = false;
    float speed = 0;  // inches per second, 7.5 or 15
};

// A file of the video folder that the collection does not analyse, and why
// (one of the NOT_ANALYSED_* texts).
struct NotAnalysedFile {
    std::string filesName;  // as listed; control characters and bytes that are not UTF-8 written as \xNN
    std::string reason;
};

inline constexpr const char* NOT_ANALYSED_EXTENSION = "not an .avi, .mp4 or .mov video";
inline constexpr const char* NOT_ANALYSED_FOLDER = "a folder, not a video file";
inline constexpr const char* NOT_ANALYSED_SPECIAL = "not an ordinary file";
inline constexpr const char* NOT_ANALYSED_CONTROL = "its name holds a tab or a line feed";
inline constexpr const char* NOT_ANALYSED_NOT_UTF8 = "its name is not UTF-8, which the Irregularity Files cannot hold";

// Whether the entry is a tape left out (a video by its name that cannot be
// analysed as it is), not merely another kind of file: such an entry means
// the collection did not analyse all its tapes.
bool isTapeLeftOut(const NotAnalysedFile& file);

// Brands and speed for tapes whose row (or the whole working folder) gives none.
struct TapeDefaults {
    std::optional<bool> brands;
    std::optional<float> speed;
};

// "true"/"false" (also yes/no, on/off, 1/0, any case); nullopt for anything else.
std::optional<bool> parseBrands(std::string text);
// 7.5 or 15 (also written 7.50, 15.0); nullopt for anything else.
std::optional<float> parseSpeed(const std::string& text);

// The per-video folder name vistrel derives from a video file name (the same
// rule as its own, util/file_name.h).
std::string tapeNameOf(const std::string& filesName);

// Every ordinary file in working/PreservationAudioVisualFile/ whose extension
// is "avi", "mp4" or "mov" in any letter case, sorted by file name; every other
// entry of the folder goes to notAnalysed with its reason, also sorted.
// Returns false with error set when the folder cannot be read or a default the
// tapes need is missing.
bool listWorkingFolder(const std::filesystem::path& working, const TapeDefaults& defaults,
                       std::vector<CollectionTape>& tapes, std::vector<NotAnalysedFile>& notAnalysed,
                       std::string& error);

// A manifest: CSV, one tape per line, "file name,brands,speed"; brands true or
// false (also yes/no, 1/0), speed 7.5 or 15. An empty brands or speed field
// takes the default. A first line starting with "file" is a header; empty
// lines and lines starting with '#' are skipped; a field may be in double
// quotes ("" for a quote inside). Returns false with error naming the line.
bool readManifestText(const std::string& text, const TapeDefaults& defaults, std::vector<CollectionTape>& tapes,
                      std::string& error);
bool readManifest(const std::filesystem::path& manifest, const TapeDefaults& defaults,
                  std::vector<CollectionTape>& tapes, std::string& error);

// Why the tapes cannot be run as one collection, one text per problem: two
// videos that share one per-video folder (tape01.mp4 and tape01.mov), a video
// listed twice, a name that would leave temp/ or take the place of the
// collection's own files, a name with a tab or line feed. Empty when none.
std::vector<std::string> collectionProblems(const std::vector<CollectionTape>& tapes);
