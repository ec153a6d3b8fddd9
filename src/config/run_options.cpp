/*
 * Drives the declaring, the help and the storing of the extra options from one table, OPTIONS.
 * declareRunOptions turns the rows meant for a program into option descriptions; once the command
 * line has been parsed with them, takeRunOptions walks the same rows and hands each given value to
 * its row's function, which writes a program-wide variable. Problems travel back as text, an empty
 * one meaning success, and nothing is printed here.
 */
#include "config/run_options.h"

#include "config/configuration.h"
#include "config/program_state.h"
#include "run/run_start.h"

namespace po = boost::program_options;

namespace {

constexpr const char* VISTREL_HEADING =
    "Further options (they leave the run parameters where they are: with any of\n"
    "-w, -f, -b, -s the four come from the command line and all four are needed,\n"
    "otherwise from the configuration file)";
constexpr const char* AREA_FINDER_HEADING =
    "Further options (the run parameters come from the configuration file; with\n"
    "any of -w, -f, -b, -s they are left empty)";

// Both station options store into stationPath, so a path already there means the other one was
// taken first. With both given, the --station row stores its file and the --station-fallback row
// gets STATION_TWICE, whatever their order on the command line.
std::string takeStation(const std::string& value, bool fallback) {
    if (!stationPath.empty()) return STATION_TWICE;
    // An empty path would leave stationPath looking unset, and a second station option would then
    // pass the test above.
    if (value.empty()) return STATION_EMPTY;
    stationPath = value;
    stationFallback = fallback;
    return "";
}

constexpr const char* BAD_PROGRESS_MODE = "--progress takes frame, percent or second, not ";

// The match is exact, case included; any other word leaves progressMode as it was and is quoted in
// the message.
std::string takeProgressMode(const std::string& value) {
    if (value == "frame")
        progressMode = ProgressMode::everyFrame;
    else if (value == "percent")
        progressMode = ProgressMode::perPercent;
    else if (value == "second")
        progressMode = ProgressMode::perSecond;
    else
        return BAD_PROGRESS_MODE + value;
    return "";
}

std::string takeDecoderThreads(const std::string& value) {
    const std::optional<int> count = parseDecoderThreads(value);
    if (!count) return BAD_DECODER_THREADS + value;
    decoderThreads = *count;
    return "";
}

// take is a plain function pointer, so a row's lambda cannot capture anything and has to store
// into program-wide variables.
struct RunOption {
    const char* name;         // long name, as on the command line without "--"
    const char* valueName;    // placeholder in the help; nullptr for a switch
    const char* description;  // help text
    unsigned programs;        // OptionPrograms
    // Stores the value (empty for a switch); returns why it cannot, or "".
    std::string (*take)(const std::string& value);
};

// Row order matters twice: it is the order in the help and the order in which values are stored.
const RunOption OPTIONS[] = {
    {"config", "FILE", "Read the configuration from FILE (default ../config/config.json)", FOR_BOTH,
     [](const std::string& value) {
         configurationPath = value;
         return std::string();
     }},
    {"templates", "DIR", "Read readingHead.png and capstanKALMU058prova.png from DIR (default ../input/)", FOR_BOTH,
     [](const std::string& value) {
         templatesFolder = value;
         return std::string();
     }},
    {"log", "FILE", "Append the run's log lines to FILE (default log.txt in the current folder)", FOR_BOTH,
     [](const std::string& value) {
         logFilePath = value;
         return std::string();
     }},
    {"area-folder", "DIR",
     "Write the area file to DIR/AreaJSONs/Auto/ (wins over VISTREL_AREA_FOLDER; default: the parent of "
     "the current folder)",
     FOR_BOTH,
     [](const std::string& value) {
         areaFolderOption = value;
         return std::string();
     }},
    {"station", "FILE", "Take the processing areas from the station file FILE instead of searching them", FOR_VISTREL,
     [](const std::string& value) { return takeStation(value, false); }},
    {"station-fallback", "FILE",
     "Search the processing areas; take them from the station file FILE only when the search finds none", FOR_VISTREL,
     [](const std::string& value) { return takeStation(value, true); }},
    {"save-station", "FILE", "Save the found areas to the station file FILE, for vistrel --station", FOR_AREA_FINDER,
     [](const std::string& value) {
         saveStationPath = value;
         return std::string();
     }},
    {"measurements", nullptr,
     "Write one row per compared frame (what the tape and capstan tests saw) to vistrel_frames.csv in the "
     "output folder",
     FOR_VISTREL,
     [](const std::string&) {
         // Runs only when the switch was given, so the variable keeps its initial value otherwise.
         writeMeasurements = true;
         return std::string();
     }},
    {"robust", nullptr,
     "Compare frames the robust way, for real cameras: the light's gain, the noise and the camera's motion "
     "measured on still parts of the deck and taken out, trimmed means and colour for the tape (the results "
     "differ from the standard method's)",
     FOR_VISTREL,
     [](const std::string&) {
         robustMode = true;
         return std::string();
     }},
    {"decoder-threads", "N",
     "Decode on N threads (1 to 64) in every decoder of the run instead of one per processor online, as "
     "vistrel_batch gives each tape the cores it has for it; the run record states N",
     FOR_VISTREL, takeDecoderThreads},
    {"progress", "MODE",
     "Off a terminal, print the scan's progress as one line per percent (MODE percent) or per second "
     "(MODE second) instead of a line per frame (MODE frame, the default)",
     FOR_VISTREL, takeProgressMode},
    {"version", nullptr, "Print the program's name and version", FOR_BOTH,
     [](const std::string&) { return std::string(); }},
};

unsigned programOf(bool areaFinder) { return areaFinder ? FOR_AREA_FINDER : FOR_VISTREL; }

}  // namespace

std::optional<int> parseDecoderThreads(const std::string& text) {
    // std::stoi alone would accept a sign, leading blanks or trailing text, and throws on
    // overflow. Nine digits at most (999999999) fit a 32-bit int, so the conversion below cannot
    // throw.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const int count = std::stoi(text);
    // "0" and "65" end here, while "064" passes as 64.
    if (count < 1 || count > MAX_DECODER_THREADS) return std::nullopt;
    return count;
}

void declareRunOptions(po::options_description& description, bool areaFinder) {
    po::options_description group(areaFinder ? AREA_FINDER_HEADING : VISTREL_HEADING,
                                  po::options_description::m_default_line_length,
                                  po::options_description::m_default_line_length / 2);
    for (const RunOption& option : OPTIONS) {
        // programs is a bit mask: for the area finder (2), a FOR_BOTH row gives 3 & 2 = 2 and
        // stays, a FOR_VISTREL row gives 1 & 2 = 0 and is skipped.
        if (!(option.programs & programOf(areaFinder))) continue;
        if (option.valueName)
            group.add_options()(option.name, po::value<std::string>()->value_name(option.valueName),
                                option.description);
        else
            group.add_options()(option.name, option.description);
    }
    // The library keeps its own copy of the group, so the local one may end here.
    description.add(group);
}

std::string takeRunOptions(const po::variables_map& values, bool areaFinder) {
    for (const RunOption& option : OPTIONS) {
        // Uses the same mask as the declaration, so both agree on which rows belong to the
        // program.
        if (!(option.programs & programOf(areaFinder)) || !values.count(option.name)) continue;
        const std::string problem =
            option.take(option.valueName ? values[option.name].as<std::string>() : std::string());
        // The first refusal ends the walk, but earlier rows stay stored: with --config c and
        // --decoder-threads 65, configurationPath is already c when the message returns.
        if (!problem.empty()) return problem;
    }
    return "";
}
