/*
 * Turns a tape's output folder into one TapeFolder and answers questions about it. The run record
 * is read first and stripped of mistyped or out-of-range values, because the query functions
 * further down take some of its values without testing their type again. The two output files,
 * Corvath's input and the measurements follow, and their entries are matched with each other and
 * with the pictures on disk. What is missing or damaged becomes a line in problems and reading
 * goes on. Order matters: the tape's length, which explains some missing pictures, is worked out
 * from the record, the measurements and the video entries already loaded.
 */
#include "report/tape_folder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "irregularity/irregularity_file.h"
#include "report/html_text.h"
#include "util/input_file.h"
#include "util/json_input.h"
#include "util/picture_name.h"
#include "util/tape_folder_layout.h"
#include "util/time_label.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* MISSING_PICTURE = "picture missing: ";
constexpr const char* REASON_NO_LABEL = "it has no \"TimeLabel\" text";
constexpr const char* REASON_BAD_LABEL = "its \"TimeLabel\" is not of the form HH:MM:SS.mmm";
constexpr const char* REASON_PAST_END = "its instant lies past the end of the video";
constexpr const char* REASON_NOT_READ = "the frame at its instant could not be read or written";
constexpr const char* REASON_NOT_REACHED = "the run ended before Corvath's pictures were cut";
constexpr const char* REASON_VIDEO_UNREADABLE = "the video could not be read";
constexpr const char* NOT_TEXT = ", not text";
constexpr const char* NOT_OBJECT = ", not an object";
constexpr const char* NOT_LIST = ", not a list";
constexpr const char* NOT_BOOLEAN = ", not true or false";
constexpr const char* NOT_WHOLE = ", not a whole number";
constexpr const char* OUT_OF_RANGE = ", not a number from ";
constexpr const char* NOT_IN_FRAME = ", not an area of the frame";
// A damaged value is quoted up to this many bytes.
constexpr size_t QUOTED_VALUE_BYTES = 40;

// The document in the file, or nothing when the file is missing (problem noted
// only when required) or not JSON (always noted).
// Only ordinary files are read: a FIFO or device under one of these names must
// not stop the report.
std::optional<json> readJsonFile(const fs::path& path, bool required, std::vector<std::string>& problems) {
    const std::optional<std::string> text = readRegularFile(path.string());
    if (!text) {
        if (required) problems.push_back(path.filename().string() + MISSING_TEXT);
        return std::nullopt;
    }
    try {
        return parseJson(*text, true);
    } catch (const json::exception& error) {
        problems.push_back(path.filename().string() + UNREADABLE_TEXT + error.what());
        return std::nullopt;
    }
}

// Gives a reference into document, or to one shared empty list when there is no usable list, so
// callers can loop without a test. The document must outlive the reference: do not pass a
// temporary.
const json& irregularitiesOf(const json& document) {
    static const json none = json::array();
    if (!document.is_object()) return none;
    auto found = document.find(IRREGULARITIES_KEY);
    if (found == document.end() || !found->is_array()) return none;
    return *found;
}

// A value that is not text comes back as its JSON form, so an identifier 7 reads "7" and a null
// reads "null". Only a missing key, or an entry that is not an object, gives an empty text.
std::string textOf(const json& entry, const char* key) {
    if (!entry.is_object()) return "";
    auto found = entry.find(key);
    if (found == entry.end()) return "";
    if (found->is_string()) return found->get<std::string>();
    return found->dump();
}

// Kept apart from textOf because a label of 5 would there become the text "5". Here it counts as
// no label, and a true result means get<std::string>() on the label cannot throw.
bool hasTextLabel(const json& entry) {
    if (!entry.is_object()) return false;
    auto found = entry.find("TimeLabel");
    return found != entry.end() && found->is_string();
}

// The picture's place inside the output folder: the folder it was written to
// and its file name. Only the last part of the recorded path is taken, so a
// folder that was moved or packed still finds its pictures.
std::string localPicture(std::string folderName, const std::string& imageUri) {
    while (!folderName.empty() && folderName.back() == '/') folderName.pop_back();
    // With folder "A/" and recorded path "/mnt/x/12.jpg" the result is "A/12.jpg". A path that
    // ends in a slash, or whose last part is "." or "..", gives an empty text, which checkPicture
    // takes as an entry without picture.
    const size_t slash = imageUri.find_last_of('/');
    const std::string name = slash == std::string::npos ? imageUri : imageUri.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return "";
    return folderName + "/" + name;
}

// Fills what both kinds of entry share and leaves the picture to the caller. The instant stays
// empty when the label is missing, is not text or cannot be parsed, so users of ms must test it
// first.
ReportEntry entryOf(const json& entry, int index) {
    ReportEntry e;
    e.index = index;
    e.id = textOf(entry, "IrregularityID");
    if (hasTextLabel(entry)) {
        e.timeLabel = entry["TimeLabel"].get<std::string>();
        e.ms = parseTimeLabel(e.timeLabel);
    }
    return e;
}

void checkPicture(const fs::path& folder, ReportEntry& entry, std::vector<std::string>& problems) {
    if (entry.picture.empty()) return;
    std::error_code error;
    // The error_code form makes a failed lookup count as a missing picture instead of throwing. An
    // entry without a picture path has returned before this and adds no problem.
    entry.pictureExists = fs::is_regular_file(folder / entry.picture, error);
    if (!entry.pictureExists) problems.push_back(MISSING_PICTURE + entry.picture);
}

void readVideoEntries(TapeFolder& tape, const std::optional<json>& output1, const std::optional<json>& output2) {
    std::vector<ReportEntry> fromSecond;
    if (output2) {
        for (const json& entry : irregularitiesOf(*output2)) {
            if (textOf(entry, "Source") != "v") continue;
            // The index counts the entries kept so far, not the place in the file: sources v, a, v
            // give the video entries the indices 0 and 1.
            ReportEntry e = entryOf(entry, static_cast<int>(fromSecond.size()));
            e.picture = localPicture(IMAGES_FOLDER, textOf(entry, "ImageURI"));
            fromSecond.push_back(e);
        }
    }
    // One "v" entry in the second file is enough for it to be used alone. The first file serves
    // when the second is absent or lists no "v" entry; with neither file the list stays empty.
    if (!fromSecond.empty() || !output1) {
        tape.video = fromSecond;
    } else {
        // The second file is written last: without it the pictures are named as
        // the scan names them.
        for (const json& entry : irregularitiesOf(*output1)) {
            ReportEntry e = entryOf(entry, static_cast<int>(tape.video.size()));
            // The name is built from the index and the instant, so an entry whose label cannot be
            // read gets no picture path here and is not reported as a missing picture.
            if (e.ms) e.picture = std::string(IMAGES_FOLDER) + "/" + scanPictureName(e.index, *e.ms);
            tape.video.push_back(e);
        }
    }
    for (ReportEntry& e : tape.video) checkPicture(tape.folder, e, tape.problems);
}

// Corvath's entries and, for each, the "a" entry made for it: the "a" entries
// follow the input order, one for each entry whose picture was taken.
void readCorvathEntries(TapeFolder& tape, const std::optional<json>& input, const std::optional<json>& output2,
                        long long durationMs) {
    // Pointers to entries inside output2, which is neither changed nor released while this
    // function runs.
    std::vector<const json*> audio;
    if (output2)
        for (const json& entry : irregularitiesOf(*output2))
            if (textOf(entry, "Source") == "a") audio.push_back(&entry);
    if (!input) return;
    // Moves on only after a match. With input A, B, C and "a" entries A, C: A takes the first, B
    // is compared with C and gets a reason, then C takes the second. The pairing thus rests on
    // both lists having the same order.
    size_t next = 0;
    int index = 0;
    for (const json& entry : irregularitiesOf(*input)) {
        ReportEntry e = entryOf(entry, index++);
        // The tests run left to right: the bound guards the access, and hasTextLabel guards the
        // get, which would throw on a label that is not text. Label and identifier must both
        // agree.
        const bool matches = next < audio.size() && hasTextLabel(*audio[next]) &&
                             (*audio[next])["TimeLabel"].get<std::string>() == e.timeLabel &&
                             textOf(*audio[next], "IrregularityID") == e.id;
        // The reasons go from the whole run to the single entry: a video that could not be read
        // explains every unmatched entry, then a run that wrote no second file. The entry's own
        // label is looked at after those two are ruled out.
        if (matches) {
            e.picture = localPicture(CORVATH_PICTURES_FOLDER, textOf(*audio[next], "ImageURI"));
            ++next;
            checkPicture(tape.folder, e, tape.problems);
        } else if (tapeOutcome(tape) == OUTCOME_VIDEO_UNREADABLE) {
            e.missingReason = REASON_VIDEO_UNREADABLE;
        } else if (!output2) {
            e.missingReason = REASON_NOT_REACHED;
        } else {
            // vistrel said so for this entry on its console.
            e.timeLabelErrorPrinted = true;
            // From the simplest cause to the last one left. The instant may be dereferenced in the
            // third test because the second has ruled out an empty one. An instant equal to the
            // length is not past the end and falls to the last reason.
            if (!hasTextLabel(entry))
                e.missingReason = REASON_NO_LABEL;
            else if (!e.ms)
                e.missingReason = REASON_BAD_LABEL;
            else if (*e.ms > durationMs)
                e.missingReason = REASON_PAST_END;
            else
                e.missingReason = REASON_NOT_READ;
        }
        tape.corvath.push_back(e);
    }
}

// Reads the rows in file order. hasMeasurements becomes true as soon as the file opens, so a file
// without usable rows still counts as present and differs from no file at all.
void readMeasurements(TapeFolder& tape) {
    const fs::path path = tape.folder / MEASUREMENTS_FILE;
    if (!isRegularFile(path.string())) return;
    std::ifstream in(path);
    if (!in) return;
    tape.hasMeasurements = true;
    std::string line;
    long unreadable = 0;
    bool first = true;
    while (std::getline(in, line)) {
        // A header is accepted on the first line alone, by its beginning. When the first line is
        // not a header it goes on to be parsed as a row, so a file without header loses nothing.
        if (first) {
            first = false;
            if (line.rfind(MEASUREMENTS_HEADER, 0) == 0) continue;
        }
        auto row = parseMeasurementRow(line);
        // Negative frames and instants outside 0 to MAX_TAPE_MS are refused with the rows that do
        // not parse, since later code uses the instants as a length. Empty lines are skipped
        // without being counted.
        if (row && row->frame >= 0 && row->ms >= 0 && row->ms <= MAX_TAPE_MS) {
            // A value that is not finite was not measured: a gap in its curve.
            for (auto* value :
                 {&row->tapeChangedPercent, &row->tapeMean, &row->brightnessJump, &row->capstanChangedPercent})
                if (*value && !std::isfinite(**value)) value->reset();
            tape.measurements.push_back(*row);
        } else if (!line.empty()) {
            ++unreadable;
        }
    }
    // One problem with the count, so that a file with thousands of bad rows does not flood the
    // list.
    if (unreadable > 0)
        tape.problems.push_back(std::string(MEASUREMENTS_FILE) + ": " + std::to_string(unreadable) +
                                " rows cannot be read");
}

// The value as the problem quotes it: its JSON text, cut short.
std::string quoted(const json& value) {
    // With the replace handler, bytes that are not valid UTF-8 are substituted; the default
    // handler would throw while a problem is being described.
    std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
    if (text.size() > QUOTED_VALUE_BYTES) text = text.substr(0, QUOTED_VALUE_BYTES) + "...";
    return text;
}

void damaged(std::vector<std::string>& problems, const std::string& what) {
    problems.push_back(std::string(RUN_RECORD_FILE) + DAMAGED_TEXT + what);
}

// Takes out of object every key of keys whose value fails is, naming it.
void keepOfType(json& object, std::initializer_list<const char*> keys, bool (json::*is)() const noexcept,
                const char* notThat, const std::string& where, std::vector<std::string>& problems) {
    // A missing key passes, since absence is not a wrong type. The test is a pointer to a json
    // member function such as &json::is_string, which lets one loop serve all the types.
    for (const char* key : keys) {
        auto found = object.find(key);
        if (found == object.end() || ((*found).*is)()) continue;
        damaged(problems, where + "\"" + key + "\" is " + quoted(*found) + notThat);
        // Erased after the message is built, because the message quotes the value. The erase ends
        // the life of this iterator, and the next round looks up its own.
        object.erase(found);
    }
}

// Takes out a number of object[key] that is not in [low, high] (low itself
// excluded when lowOpen), naming it.
void keepInRange(json& object, const char* key, double low, double high, bool lowOpen, const std::string& where,
                 std::vector<std::string>& problems) {
    auto found = object.find(key);
    if (found == object.end()) return;
    // The type test comes first because get<double>() throws on text. With low 0 and lowOpen a
    // value of 0 is taken out; without lowOpen it stays. A fraction passes: a width of 1920.5 is
    // in range, so whoever needs a whole number must ask for one.
    const bool good = found->is_number() && found->get<double>() <= high &&
                      (lowOpen ? found->get<double>() > low : found->get<double>() >= low);
    if (good) return;
    damaged(problems, where + "\"" + key + "\" is " + quoted(*found) + OUT_OF_RANGE + shortNumber(low) + " to " +
                          shortNumber(high));
    object.erase(found);
}

// What the robust comparison measured ("Robust"): groups are objects, counts
// and grey levels within what a picture can hold.
void checkRobustMeasured(json& record, std::vector<std::string>& problems) {
    // The type goes first: after this call "Robust" is either absent or an object, so the lookups
    // inside it are valid.
    keepOfType(record, {"Robust"}, &json::is_object, NOT_OBJECT, "", problems);
    auto robust = record.find("Robust");
    if (robust == record.end()) return;
    const std::string where = "\"Robust\": ";
    keepOfType(*robust, {"Gain", "NoiseGreyLevels", "BrightnessJumpLimit"}, &json::is_object, NOT_OBJECT, where,
               problems);
    keepInRange(*robust, "Patches", 0, MAX_ROBUST_PATCHES, false, where, problems);
    keepInRange(*robust, "ToleranceGreyLevels", 0, MAX_GREY_LEVEL, false, where, problems);
    // Checks the named values of one subgroup. The subgroup is an object by now, because the type
    // check above took out any other kind.
    const auto group = [&](const char* key, std::initializer_list<const char*> values, double low, double high,
                           bool lowOpen) {
        auto found = robust->find(key);
        if (found == robust->end()) return;
        for (const char* value : values)
            keepInRange(*found, value, low, high, lowOpen, where + "\"" + key + "\": ", problems);
    };
    // The lower bound is open for the gain alone: a gain of 0 is taken out, while a noise or
    // brightness limit of 0 is kept.
    group("Gain", {"Low", "Median", "High"}, 0, MAX_ROBUST_GAIN, true);
    group("NoiseGreyLevels", {"Median", "High"}, 0, MAX_GREY_LEVEL, false);
    group("BrightnessJumpLimit", {"Median", "High"}, 0, MAX_TAPE_MEAN, false);
}

// What a standard run found of the deck's still patches ("StillPatches"):
// whole counts within bounds, no more changed firings than firings.
void checkStillPatches(json& record, std::vector<std::string>& problems) {
    keepOfType(record, {"StillPatches"}, &json::is_object, NOT_OBJECT, "", problems);
    auto still = record.find("StillPatches");
    if (still == record.end()) return;
    const std::string where = "\"StillPatches\": ";
    // stillPatchCounts converts these three without testing them, so whole-number type and range
    // must both be settled here.
    keepOfType(*still, {"Patches", "Firings", "Changed"}, &json::is_number_integer, NOT_WHOLE, where, problems);
    keepInRange(*still, "Patches", 0, MAX_ROBUST_PATCHES, false, where, problems);
    keepInRange(*still, "Firings", 0, MAX_STILL_FIRINGS, false, where, problems);
    // Looked up after the range check, which may have erased it. With 12 firings a "Changed" of 15
    // is taken out; without a usable "Firings" the general bound applies instead.
    auto firings = still->find("Firings");
    keepInRange(*still, "Changed", 0, firings != still->end() ? firings->get<double>() : MAX_STILL_FIRINGS, false,
                where, problems);
}

// The record with what the pages use checked: texts are text, groups are
// objects, the numbers that size the page or place its marks are in bounds.
void checkRunRecord(json& record, std::vector<std::string>& problems) {
    // The types of texts and groups are settled before the ranges inside the groups. tapeOutcome
    // and readTapeFolder then take "Outcome" and "Tape" as text without asking again.
    keepOfType(record, {"Program", "Version", "Outcome", "Tape", "Started", "Ended", "Measurements"}, &json::is_string,
               NOT_TEXT, "", problems);
    keepOfType(record, {"Parameters", "Video", "Counts", "Areas", "Inputs"}, &json::is_object, NOT_OBJECT, "",
               problems);
    keepOfType(record, {"Warnings"}, &json::is_array, NOT_LIST, "", problems);
    keepInRange(record, "ExitStatus", -1, 255, false, "", problems);
    // This also catches an "Outcome" just taken out for not being text, so the number 3 there
    // leaves two problems: one for the type and one for the absence.
    if (!record.contains("Outcome")) damaged(problems, "\"Outcome\"" + std::string(MISSING_TEXT));
    if (auto video = record.find("Video"); video != record.end()) {
        keepInRange(*video, "DurationMs", 0, MAX_TAPE_MS, true, "\"Video\": ", problems);
        keepInRange(*video, "FramesPerSecond", 0, MAX_FRAMES_PER_SECOND, true, "\"Video\": ", problems);
        keepInRange(*video, "Width", 1, MAX_FRAME_SIDE, false, "\"Video\": ", problems);
        keepInRange(*video, "Height", 1, MAX_FRAME_SIDE, false, "\"Video\": ", problems);
    }
    if (auto parameters = record.find("Parameters"); parameters != record.end()) {
        keepInRange(*parameters, "TapeThresholdPercentual", 0, 100, false, "\"Parameters\": ", problems);
        keepInRange(*parameters, "CapstanThresholdPercentual", 0, 100, false, "\"Parameters\": ", problems);
        // robustRun converts this value to bool without a test and relies on this check.
        keepOfType(*parameters, {"Robust"}, &json::is_boolean, NOT_BOOLEAN, "\"Parameters\": ", problems);
    }
    checkRobustMeasured(record, problems);
    checkStillPatches(record, problems);
}

// The area under key of the record's "Areas", when it lies in the frame (its
// centre inside, its sides no longer than the frame's); otherwise taken out
// and named.
std::optional<FrameArea> recordedArea(json& record, const char* key, int frameWidth, int frameHeight,
                                      std::vector<std::string>& problems) {
    auto areas = record.find("Areas");
    if (areas == record.end()) return std::nullopt;
    auto found = areas->find(key);
    if (found == areas->end()) return std::nullopt;
    // A missing value, a wrong type and a number out of bounds all give nothing, so the single
    // test of the five results below covers each way an area can be unusable.
    auto number = [&](const char* name, double low, double high) -> std::optional<double> {
        if (!found->is_object()) return std::nullopt;
        auto v = found->find(name);
        if (v == found->end() || !v->is_number()) return std::nullopt;
        const double value = v->get<double>();
        if (!(value >= low && value <= high)) return std::nullopt;
        return value;
    };
    // The limits hold for the centre and the sides, not for the corners. In a frame 1920 wide,
    // CenterX 1900 with Width 400 is accepted although the rectangle reaches past the edge.
    const auto x = number("CenterX", 0, frameWidth), y = number("CenterY", 0, frameHeight);
    const auto w = number("Width", 1, frameWidth), h = number("Height", 1, frameHeight);
    const auto a = number("Angle", -360, 360);
    if (x && y && w && h && a) return FrameArea{*x, *y, *w, *h, *a};
    damaged(problems, "\"Areas\": \"" + std::string(key) + "\" is " + quoted(*found) + NOT_IN_FRAME);
    areas->erase(found);
    return std::nullopt;
}

// Null when the record, the group or the key is not there, so callers need one test. The value's
// type is not checked. The pointer leads into the record and is good until that part of it
// changes.
const json* recordField(const json& record, const char* group, const char* key) {
    if (!record.is_object()) return nullptr;
    auto g = record.find(group);
    if (g == record.end() || !g->is_object()) return nullptr;
    auto k = g->find(key);
    return k == g->end() ? nullptr : &*k;
}

}  // namespace

TapeFolder readTapeFolder(const fs::path& folder) {
    TapeFolder tape;
    tape.folder = folder;
    // The folder's name stands until the record gives a "Tape" of its own further down.
    tape.tape = folder.filename().string();
    // Three cases: an object is used, any other JSON value is reported in the else branch, and for
    // no document at all readJsonFile has already noted the problem.
    if (auto record = readJsonFile(folder / RUN_RECORD_FILE, true, tape.problems); record && record->is_object()) {
        checkRunRecord(*record, tape.problems);
        // The checked record is moved, so from here on it is read through tape.runRecord and no
        // longer through record.
        tape.runRecord = std::move(*record);
        const json* w = recordField(tape.runRecord, "Video", "Width");
        const json* h = recordField(tape.runRecord, "Video", "Height");
        // The range check lets fractions through, so whole numbers are asked for here. Without
        // both sizes the areas are not read, as there is no frame to judge them against.
        if (w && h && w->is_number_integer() && h->is_number_integer()) {
            tape.frameWidth = w->get<int>();
            tape.frameHeight = h->get<int>();
            tape.tapeArea =
                recordedArea(tape.runRecord, "TapeArea", *tape.frameWidth, *tape.frameHeight, tape.problems);
            tape.capstanArea =
                recordedArea(tape.runRecord, "CapstanArea", *tape.frameWidth, *tape.frameHeight, tape.problems);
        }
        if (auto t = tape.runRecord.find("Tape"); t != tape.runRecord.end()) tape.tape = t->get<std::string>();
    } else if (record) {
        damaged(tape.problems, "it holds " + quoted(*record) + NOT_OBJECT);
    }
    const auto output1 = readJsonFile(folder / OUTPUT_FILE_1, true, tape.problems);
    const auto output2 = readJsonFile(folder / OUTPUT_FILE_2, true, tape.problems);
    const auto input = readJsonFile(folder / CORVATH_INPUT_FILE, true, tape.problems);
    std::error_code error;
    tape.hasAreaPicture = fs::is_regular_file(folder / AREAS_PICTURE_FILE, error);
    // Measurements and video entries are loaded before Corvath's, because tapeDurationMs falls
    // back on them when the record gives no length.
    readMeasurements(tape);
    readVideoEntries(tape, output1, output2);
    // The length is worked out while tape.corvath is still empty. A Corvath label far past the end
    // therefore cannot stretch the length it is about to be judged against.
    readCorvathEntries(tape, input, output2, tapeDurationMs(tape));
    return tape;
}

// The order decides: an interruption noted by the collection overrules the record, and the
// collection's other words count only without a record. readTapeFolder leaves collectionOutcome
// empty, so during reading the record alone speaks.
std::string tapeOutcome(const TapeFolder& tape) {
    if (tape.collectionOutcome == OUTCOME_INTERRUPTED) return OUTCOME_INTERRUPTED;
    if (!tape.runRecord.is_object()) return tape.collectionOutcome.empty() ? "no record" : tape.collectionOutcome;
    auto o = tape.runRecord.find("Outcome");
    if (o == tape.runRecord.end()) return OUTCOME_DAMAGED;
    return o->get<std::string>();
}

// A warning is used only when the outcome is not "ok", and only when the last one is text;
// otherwise the first problem of the folder is taken.
std::string tapeProblem(const TapeFolder& tape) {
    // An interrupted tape's record is an earlier run's: the summary says why.
    if (tape.runRecord.is_object() && tape.collectionOutcome != OUTCOME_INTERRUPTED && tapeOutcome(tape) != "ok")
        if (auto w = tape.runRecord.find("Warnings"); w != tape.runRecord.end() && !w->empty() && w->back().is_string())
            return w->back().get<std::string>();
    return tape.problems.empty() ? "" : tape.problems.front();
}

std::optional<long long> recordedDurationMs(const TapeFolder& tape) {
    // The range check admits any length above 0, so 0.4 would be cut to 0 by the cast; the lower
    // limit makes it 1.
    if (const json* d = recordField(tape.runRecord, "Video", "DurationMs"))
        return std::max<long long>(1, static_cast<long long>(d->get<double>()));
    return std::nullopt;
}

std::optional<long long> analysedMs(const TapeFolder& tape) {
    const std::string outcome = tapeOutcome(tape);
    if (outcome == OUTCOME_OK || outcome == OUTCOME_OUTPUT_NOT_WRITTEN) return recordedDurationMs(tape);
    const bool stopped = outcome == OUTCOME_READ_STOPPED_EARLY || outcome == OUTCOME_FRAME_SIZE_MISMATCH;
    // With a recorded length of 60000 and the last row at 41250 the result is 41250. The minimum
    // keeps a row beyond the recorded length from exceeding it. Without rows the stopping point is
    // unknown.
    if (stopped && recordedDurationMs(tape) && !tape.measurements.empty())
        return std::min<long long>(tape.measurements.back().ms, *recordedDurationMs(tape));
    return std::nullopt;
}

long long tapeDurationMs(const TapeFolder& tape) {
    if (const auto d = recordedDurationMs(tape)) return *d;
    // Starts at 1 so that a folder naming no instant still has a length. Of the measurements just
    // the last row is looked at, which relies on the rows being in time order.
    long long latest = 1;
    for (const auto* list : {&tape.video, &tape.corvath})
        for (const ReportEntry& e : *list)
            if (e.ms) latest = std::max<long long>(latest, *e.ms);
    if (!tape.measurements.empty()) latest = std::max<long long>(latest, tape.measurements.back().ms);
    return std::min(latest, MAX_TAPE_MS);
}

double tapeFramesPerSecond(const TapeFolder& tape) {
    const json* f = recordField(tape.runRecord, "Video", "FramesPerSecond");
    return f && f->is_number() ? f->get<double>() : 0.0;
}

bool robustRun(const TapeFolder& tape) {
    const json* robust = recordField(tape.runRecord, "Parameters", "Robust");
    // The conversion to bool is sound because checkRunRecord takes out a "Robust" parameter of
    // another type. No record or no parameter means false.
    return robust && robust->get<bool>();
}

std::optional<double> robustMeasured(const TapeFolder& tape, const char* group, const char* key) {
    const json* value = nullptr;
    // Two shapes: with a key the group is an object that holds the number, as in Gain and Median;
    // without one the group's name is itself the number's key, as with Patches.
    if (key) {
        const json* g = recordField(tape.runRecord, "Robust", group);
        if (g && g->is_object())
            if (auto found = g->find(key); found != g->end()) value = &*found;
    } else {
        value = recordField(tape.runRecord, "Robust", group);
    }
    if (!value || !value->is_number()) return std::nullopt;
    return value->get<double>();
}

std::optional<StillPatchCounts> stillPatchCounts(const TapeFolder& tape) {
    const json* patches = recordField(tape.runRecord, "StillPatches", "Patches");
    const json* firings = recordField(tape.runRecord, "StillPatches", "Firings");
    const json* changed = recordField(tape.runRecord, "StillPatches", "Changed");
    // checkStillPatches may have taken out any one of the three, and a partial set gives nothing:
    // "Changed" above "Firings" makes the whole result empty.
    if (!patches || !firings || !changed) return std::nullopt;
    return StillPatchCounts{patches->get<int>(), firings->get<long long>(), changed->get<long long>()};
}

std::optional<double> runParameter(const TapeFolder& tape, const char* key) {
    const json* p = recordField(tape.runRecord, "Parameters", key);
    // The type is tested here because checkRunRecord looks at a few parameters only; others may
    // hold text or true and false.
    if (!p || !p->is_number()) return std::nullopt;
    return p->get<double>();
}

std::vector<size_t> corvathPicturesByTime(const TapeFolder& tape) {
    std::vector<size_t> byTime;
    for (size_t i = 0; i < tape.corvath.size(); ++i)
        if (tape.corvath[i].pictureExists && tape.corvath[i].ms) byTime.push_back(i);
    // The filter above guarantees an instant for both sides of the comparison. The stable sort
    // leaves entries of the same instant in index order.
    std::stable_sort(byTime.begin(), byTime.end(),
                     [&](size_t a, size_t b) { return *tape.corvath[a].ms < *tape.corvath[b].ms; });
    return byTime;
}

std::optional<size_t> closestCorvathPicture(const TapeFolder& tape, const std::vector<size_t>& byTime, int ms,
                                            int maxDistanceMs) {
    // byTime must be sorted and hold only entries with an instant, since both are taken for
    // granted here. This finds the first picture at or after ms, so the nearest one is either it
    // or one just before it.
    auto later = std::lower_bound(byTime.begin(), byTime.end(), ms,
                                  [&](size_t i, int value) { return *tape.corvath[i].ms < value; });
    std::optional<size_t> best;
    // One more than the limit, with a strict comparison below: for a limit of 1000 the start is
    // 1001, so a picture exactly 1000 ms away is accepted and one 1001 ms away is not.
    long long bestDistance = static_cast<long long>(maxDistanceMs) + 1;
    auto consider = [&](std::vector<size_t>::const_iterator it) {
        // Widened before the subtraction so that two distant instants cannot overflow an int.
        const long long distance = std::llabs(static_cast<long long>(*tape.corvath[*it].ms) - ms);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = *it;
        }
    };
    // The earlier side is tried first, and an equal distance does not replace it: for 5000 with
    // pictures at 4600 and 5400 the one at 4600 wins.
    if (later != byTime.begin()) {
        // The first of the earlier entries with the latest instant.
        auto earlier = std::prev(later);
        // The step back lands on the last of several pictures with the same instant; the loop
        // walks to the first, which has the lowest index. The later side needs no such walk, as
        // lower_bound already gives its first.
        const int instant = *tape.corvath[*earlier].ms;
        while (earlier != byTime.begin() && *tape.corvath[*std::prev(earlier)].ms == instant) --earlier;
        consider(earlier);
    }
    if (later != byTime.end()) consider(later);
    return best;
}
