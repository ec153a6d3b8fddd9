/*
 * Turns a working folder or a CSV manifest into the list of tapes to run, and reports entries that
 * cannot be run as listed. listWorkingFolder and readManifestText clear and refill the caller's
 * vector, take brands and speed from TapeDefaults where nothing else gives them, and stop with
 * error set at the first thing they cannot use. Reading a manifest does not check its file names;
 * that happens when the finished list goes through collectionProblems. A tape's folder name in
 * temp/ is derived from its file name by tapeNameOf, so two different files can end up with the
 * same one, which collectionProblems also looks for.
 */
#include "batch/collection.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "util/file_name.h"
#include "util/input_file.h"
#include "util/tape_folder_layout.h"
#include "util/utf8.h"

namespace fs = std::filesystem;

namespace {

// These fragments are joined by plain concatenation, so their leading spaces, colons and open
// quotation marks matter: "manifest line " + "4" + ": speed must be 7.5 or 15, not \"" + "30" +
// "\"".
constexpr const char* NO_VIDEO_FOLDER = " cannot be read: ";
constexpr const char* NO_DEFAULT_BRANDS =
    "no brands for the tapes: give --brands, a manifest column or \"Brands\" in the configuration";
constexpr const char* NO_DEFAULT_SPEED =
    "no speed for the tapes: give --speed, a manifest column or \"Speed\" in the configuration";
constexpr const char* MANIFEST_UNREADABLE = "the manifest cannot be read: ";
constexpr const char* MANIFEST_LINE = "manifest line ";
constexpr const char* BAD_BRANDS = ": brands must be true or false, not \"";
constexpr const char* BAD_SPEED = ": speed must be 7.5 or 15, not \"";
constexpr const char* BAD_FIELDS = ": expected file name,brands,speed";
constexpr const char* NO_FILE_NAME = ": no file name";
constexpr const char* UNCLOSED_QUOTE = ": a quoted field is not closed";
constexpr const char* SHARED_FOLDER = "temp/";
constexpr const char* SHARED_BY = " would hold the results of ";
constexpr const char* LISTED_TWICE = " is listed twice";
constexpr const char* LEAVES_TEMP = " has no usable name for its folder in temp/";
constexpr const char* RESERVED_NAME = " would take the place of the collection's own temp/";
constexpr const char* CONTROL_CHARACTER = " holds a tab or a line feed";
constexpr const char* NUL_BYTE = " holds a NUL byte";
constexpr const char* OUTSIDE_VIDEOS =
    " is not a file inside PreservationAudioVisualFile/ (no absolute path, no \"..\")";
constexpr const char* UTF8_BOM = "\xEF\xBB\xBF";
// A manifest larger than this is none (a line is a name and two words).
constexpr size_t MAX_MANIFEST_BYTES = 256 << 20;

// The collection's own files and folders in temp/ (see summary.h, engines.h).
const std::set<std::string> RESERVED = {"collection.json", "collection.csv", "collection.joblog",
                                        BATCH_FOLDER,      SLURM_FOLDER,     "index.html"};

bool acceptedExtension(const std::string& filesName) {
    std::string name, extension;
    // findFileNameFromPath takes a pointer to a non-const string, so it gets a copy.
    std::string path = filesName;
    findFileNameFromPath(&path, &name, &extension);
    return isVideoExtension(extension);
}

// Why vistrel would not analyse this entry of the video folder; nullptr when it would.
const char* notAnalysedReason(const fs::directory_entry& entry) {
    const std::string name = entry.path().filename().string();
    std::error_code code;
    // The order of these tests decides which reason is given. A folder named like a video counts
    // as a folder, and a file of another type with an odd name is put down to its extension, which
    // isTapeLeftOut does not count as a lost tape.
    if (entry.is_directory(code)) return NOT_ANALYSED_FOLDER;
    if (!acceptedExtension(name)) return NOT_ANALYSED_EXTENSION;
    if (!isValidUtf8(name)) return NOT_ANALYSED_NOT_UTF8;
    if (name.find_first_of("\t\n\r") != std::string::npos) return NOT_ANALYSED_CONTROL;
    // A dangling link is left to vistrel, which says the video cannot be found.
    if (entry.exists(code) && !entry.is_regular_file(code)) return NOT_ANALYSED_SPECIAL;
    return nullptr;
}

// Why a name of the collection (a manifest's, as the working folder's are
// checked when listed) cannot be analysed as it is, after the name; "" when it can. Only
// files inside the video folder, of the three extensions, in UTF-8.
std::string nameProblem(const std::string& filesName) {
    // The first problem found is returned, with its own leading space or colon so that it can
    // follow the name directly.
    if (filesName.find_first_of("\t\n\r") != std::string::npos) return CONTROL_CHARACTER;
    if (filesName.find('\0') != std::string::npos) return NUL_BYTE;
    if (!isValidUtf8(filesName)) return std::string(": ") + NOT_ANALYSED_NOT_UTF8;
    const fs::path path(filesName);
    // Whole path components are compared, so "x/../y" is refused while "part1..2" passes this
    // test. Subfolders such as "reel/a" are allowed.
    if (path.is_absolute() || std::find(path.begin(), path.end(), "..") != path.end()) return OUTSIDE_VIDEOS;
    if (!acceptedExtension(filesName)) return std::string(" is ") + NOT_ANALYSED_EXTENSION;
    return "";
}

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    const size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Splits one CSV line; false when a quoted field is not closed.
bool splitCsvLine(const std::string& line, std::vector<std::string>& fields) {
    fields.clear();
    std::string field;
    bool quoted = false, wasQuoted = false;
    // The line `"reel 1, side ""A""",true,15` gives three fields: `reel 1, side "A"`, `true` and
    // `15`. Commas split only outside quotes.
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            // Inside quotes a doubled quote stands for one quote character; the extra step of i
            // skips the second, which would otherwise close the field.
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"' && trimmed(field).empty()) {
            // A quote opens a field only when nothing but blanks came before it, and those blanks
            // are dropped. Later in a field, as in `7" reel`, it is ordinary text.
            quoted = wasQuoted = true;
            field.clear();
        } else if (c == ',') {
            // Blanks inside a quoted field are kept, while an unquoted field loses those around
            // it.
            fields.push_back(wasQuoted ? field : trimmed(field));
            field.clear();
            wasQuoted = false;
        } else {
            field += c;
        }
    }
    if (quoted) return false;
    // No comma follows the last field, so it is added here. A successful split therefore gives at
    // least one field, which lets readManifestText use fields[0] unchecked; a trailing comma gives
    // an empty last field.
    fields.push_back(wasQuoted ? field : trimmed(field));
    return true;
}

CollectionTape makeTape(const std::string& filesName, bool brands, float speed) {
    CollectionTape tape;
    tape.filesName = filesName;
    tape.name = tapeNameOf(filesName);
    tape.brands = brands;
    tape.speed = speed;
    return tape;
}

}  // namespace

// An entry with another extension, or a folder, was never a candidate. The remaining reasons
// concern files with an accepted extension that are passed over because of their name or kind.
bool isTapeLeftOut(const NotAnalysedFile& file) {
    return file.reason != NOT_ANALYSED_EXTENSION && file.reason != NOT_ANALYSED_FOLDER;
}

std::optional<bool> parseBrands(std::string text) {
    // The cast through unsigned char matters, as tolower is undefined for the negative values that
    // bytes above 127 can have in a plain char.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    if (text == "true" || text == "yes" || text == "on" || text == "1") return true;
    if (text == "false" || text == "no" || text == "off" || text == "0") return false;
    return std::nullopt;
}

std::optional<float> parseSpeed(const std::string& text) {
    try {
        size_t used = 0;
        const float value = std::stof(text, &used);
        // stof stops at the first character it cannot use, so "15ips" yields 15 with used 2 of 5
        // and is refused. Both speeds are exact in binary, which makes == reliable, and "7.50" is
        // accepted too. Text without a number, or out of range, makes stof throw and ends in
        // nullopt.
        if (used == text.size() && (value == 7.5f || value == 15.0f)) return value;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

std::string tapeNameOf(const std::string& filesName) {
    // The same text vistrel splits: its video path ends in the file name.
    std::string path = std::string(VIDEO_FOLDER) + "/" + filesName;
    std::string name, extension;
    findFileNameFromPath(&path, &name, &extension);
    return name;
}

bool listWorkingFolder(const fs::path& working, const TapeDefaults& defaults, std::vector<CollectionTape>& tapes,
                       std::vector<NotAnalysedFile>& notAnalysed, std::string& error) {
    tapes.clear();
    notAnalysed.clear();
    const fs::path folder = working / VIDEO_FOLDER;
    std::vector<std::string> names;
    std::error_code code;
    // An error from opening the folder or from stepping through it ends the loop just as the last
    // entry does; the check of code afterwards tells them apart.
    for (fs::directory_iterator it(folder, code), end; !code && it != end; it.increment(code)) {
        const std::string name = it->path().filename().string();
        if (const char* reason = notAnalysedReason(*it))
            notAnalysed.push_back({escapedForMessage(name), reason});
        else
            names.push_back(name);
    }
    if (code) {
        error = folder.string() + NO_VIDEO_FOLDER + code.message();
        return false;
    }
    // Directory order is unspecified, so sorting gives the same tape order on each run.
    std::sort(names.begin(), names.end());
    std::sort(notAnalysed.begin(), notAnalysed.end(),
              [](const NotAnalysedFile& a, const NotAnalysedFile& b) { return a.filesName < b.filesName; });
    // Defaults are needed only when there is a tape to apply them to, so a folder without usable
    // videos succeeds with an empty list.
    if (!names.empty() && !defaults.brands) {
        error = NO_DEFAULT_BRANDS;
        return false;
    }
    if (!names.empty() && !defaults.speed) {
        error = NO_DEFAULT_SPEED;
        return false;
    }
    for (const std::string& name : names) tapes.push_back(makeTape(name, *defaults.brands, *defaults.speed));
    return true;
}

bool readManifestText(const std::string& text, const TapeDefaults& defaults, std::vector<CollectionTape>& tapes,
                      std::string& error) {
    tapes.clear();
    // A byte order mark (spreadsheets write one) is no part of the first line.
    std::istringstream lines(text.rfind(UTF8_BOM, 0) == 0 ? text.substr(std::string(UTF8_BOM).size()) : text);
    std::string line;
    std::vector<std::string> fields;
    bool firstRow = true;
    // Blank and comment lines are counted as well, so the number in a message matches the line in
    // a text editor.
    for (int number = 1; std::getline(lines, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();  // a CRLF line end
        const std::string where = MANIFEST_LINE + std::to_string(number);
        if (trimmed(line).empty() || trimmed(line)[0] == '#') continue;
        if (!splitCsvLine(line, fields)) {
            error = where + UNCLOSED_QUOTE;
            return false;
        }
        // The header: the first line that is neither empty nor a comment.
        const bool header = firstRow && fields[0].rfind("file", 0) == 0 &&
                            parseBrands(fields.size() > 1 ? fields[1] : "x") == std::nullopt;
        // "file name,brands,speed" is taken as a header, but "file7,true,15" is a tape because its
        // second field is a brands value. The flag drops after the first parsed row, header or
        // not, so later rows starting with "file" are tapes.
        firstRow = false;
        if (header) continue;
        if (fields.size() > 3) {
            error = where + BAD_FIELDS;
            return false;
        }
        // Missing columns become empty fields, which then take the defaults: "reel 1,,15" uses the
        // default brands and its own speed of 15.
        fields.resize(3);
        if (fields[0].empty()) {
            error = where + NO_FILE_NAME;
            return false;
        }
        std::optional<bool> brands = fields[1].empty() ? defaults.brands : parseBrands(fields[1]);
        std::optional<float> speed = fields[2].empty() ? defaults.speed : parseSpeed(fields[2]);
        if (!brands) {
            // An empty field gets here only when there is no default either, so the message asks
            // for one instead of quoting the line.
            error = fields[1].empty() ? std::string(NO_DEFAULT_BRANDS)
                                      : where + BAD_BRANDS + escapedForMessage(fields[1]) + "\"";
            return false;
        }
        if (!speed) {
            error = fields[2].empty() ? std::string(NO_DEFAULT_SPEED)
                                      : where + BAD_SPEED + escapedForMessage(fields[2]) + "\"";
            return false;
        }
        // Rows before a faulty one have already been added when the function returns false, so
        // tapes counts only after a true result.
        tapes.push_back(makeTape(fields[0], *brands, *speed));
    }
    return true;
}

bool readManifest(const fs::path& manifest, const TapeDefaults& defaults, std::vector<CollectionTape>& tapes,
                  std::string& error) {
    const std::optional<std::string> text = readRegularFile(manifest.string(), MAX_MANIFEST_BYTES);
    if (!text) {
        error = MANIFEST_UNREADABLE + escapedForMessage(manifest.string());
        return false;
    }
    return readManifestText(*text, defaults, tapes, error);
}

// Collects the problems of the whole list instead of stopping at the first; an empty result means
// none was found. The continue statements give a listed entry at most one problem of its own, and
// only entries that pass all these tests are compared by folder.
std::vector<std::string> collectionProblems(const std::vector<CollectionTape>& tapes) {
    std::vector<std::string> problems;
    std::map<std::string, std::vector<std::string>> byFolder;
    std::set<std::string> seen;
    for (const CollectionTape& tape : tapes) {
        if (const std::string problem = nameProblem(tape.filesName); !problem.empty()) {
            problems.push_back(escapedForMessage(tape.filesName) + problem);
            continue;
        }
        // A repeated name is left out of byFolder, otherwise one file would also be reported as
        // sharing a folder with itself.
        if (!seen.insert(tape.filesName).second) {
            problems.push_back(escapedForMessage(tape.filesName) + LISTED_TWICE);
            continue;
        }
        // With "." or ".." the results would land in temp/ itself or in its parent.
        if (tape.name.empty() || tape.name == "." || tape.name == "..") {
            problems.push_back(escapedForMessage(tape.filesName) + LEAVES_TEMP);
            continue;
        }
        if (RESERVED.count(tape.name)) {
            problems.push_back(escapedForMessage(tape.filesName) + RESERVED_NAME + escapedForMessage(tape.name));
            continue;
        }
        byFolder[tape.name].push_back(tape.filesName);
    }
    // The map is ordered by folder name, so these problems come out in a fixed order, after those
    // of single entries.
    for (const auto& [name, files] : byFolder) {
        if (files.size() < 2) continue;
        std::string list;
        // Three files are joined as "a, b and c": nothing before the first, a comma before the
        // middle one, " and " where i + 1 equals the size.
        for (size_t i = 0; i < files.size(); ++i)
            list += (i == 0 ? "" : i + 1 == files.size() ? " and " : ", ") + escapedForMessage(files[i]);
        problems.push_back(std::string(SHARED_FOLDER) + escapedForMessage(name) + SHARED_BY + list);
    }
    return problems;
}
