/*
 * Turns the command line of vistrel_batch into a BatchSettings, and those settings into absolute
 * paths and into an argument list for a further run. Parsing happens in two stages: Boost checks
 * names and value types, then a chain of small steps copies the values, each step stopping the
 * chain with one error text. The steps share the settings object and depend on their order, since
 * later ones read what earlier ones stored. Whether the login file can be read is a separate
 * check, so parsing itself does not test that file.
 */
#include "batch/batch_options.h"

#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include <boost/program_options.hpp>

#include "config/run_options.h"
#include "util/input_file.h"
#include "util/utf8.h"

namespace fs = std::filesystem;
namespace po = boost::program_options;

namespace {

// The text ends in "Options" without a colon because Boost prints one after the caption.
constexpr const char* CAPTION =
    "vistrel_batch: analyses every tape of a working folder (or of a manifest) with vistrel,\n"
    "on this machine through GNU parallel, on several machines over ssh, or as a Slurm job array.\n"
    "Tapes whose run record says they are done with the same version, parameters and inputs are\n"
    "skipped. Writes <working>/temp/collection.json and collection.csv.\n\nOptions";
// These texts carry no line end. The one for the login file ends in a colon and a space because
// the path is appended to it.
constexpr const char* NO_WORKING = "the option '--working' is required but missing";
constexpr const char* BAD_BRANDS = "--brands must be true or false";
constexpr const char* BAD_SPEED = "--speed must be 7.5 or 15";
constexpr const char* BAD_JOBS = "--jobs must be at least 1";
constexpr const char* BAD_CPUS = "--cpus-per-task must be at least 1";
constexpr const char* ONE_MODE = "give only one of --slurm, --summary-only and --run-one";
constexpr const char* TASK_NEEDS = "--task-list goes with --task, a line number from 1";
constexpr const char* SSH_FILE_UNREADABLE = "--sshloginfile cannot be read: ";
constexpr const char* ONE_TAPE_NEEDS = "--run-one needs --brands and --speed";
constexpr const char* SUBMIT_NEEDS_SLURM = "--submit goes with --slurm";
constexpr const char* SSH_NOT_WITH = "--sshloginfile goes with the GNU parallel engine only";

po::options_description batchOptions() {
    // The parser and the help text both call this function, so what is accepted and what is
    // printed cannot drift apart. No option has a Boost default: the code below takes a count
    // above 0 to mean that the user gave the option, and a default value would break that. The
    // type declared here must also be the one asked for later with as<>().
    po::options_description options(CAPTION);
    options.add_options()("help,h", "print this help and stop")("version", "print the version and stop")(
        "working,w", po::value<std::string>(), "the working folder (PreservationAudioVisualFile/ and temp/)")(
        "manifest", po::value<std::string>(),
        "CSV of the tapes: file name,brands,speed (default: every .avi, .mp4 and .mov video of the working folder, any "
        "letter case)")("config", po::value<std::string>(), "the configuration file (default ../config/config.json)")(
        "templates", po::value<std::string>(), "the folder of the template pictures (default ../input/)")(
        "area-folder", po::value<std::string>(),
        "the folder holding AreaJSONs/Auto/ (default VISTREL_AREA_FOLDER, else the parent of this folder)")(
        "station", po::value<std::string>(),
        "every tape takes its processing areas from this station file instead of searching (vistrel --station)")(
        "station-fallback", po::value<std::string>(),
        "every tape searches its areas and takes this station file's only when the search finds none")(
        "brands,b", po::value<std::string>(),
        "brands of tapes without their own: true or false (default: the configuration's)")(
        "speed,s", po::value<std::string>(),
        "speed of tapes without their own: 7.5 or 15 (default: the configuration's)")(
        "jobs,j", po::value<int>(),
        "tapes at once (default: one per core; with --sshloginfile, the file's count per machine; for --slurm the "
        "array's %K)")("decoder-threads", po::value<std::string>()->value_name("N"),
                       "every tape's vistrel decodes on N threads, 1 to 64 (default: this machine's cores shared among "
                       "the tapes at once; for --slurm --cpus-per-task; none over --sshloginfile)")(
        "robust", "every tape is analysed with vistrel --robust (the robust comparison for real cameras)")(
        "force", "analyse every tape again, done or not")(
        "retry-failed", "analyse again the tapes whose last run failed for their input (damaged video, no areas)")(
        "keep-going", "go on after a failed tape (always so)")(
        "sshloginfile", po::value<std::string>(),
        "run on the machines of this GNU parallel login file (the working folder shared at the same path)")(
        "slurm", "write a Slurm array script for the tapes that need a run (in temp/collection_slurm/)")(
        "submit", "with --slurm: submit it, with a job that writes the summary when the array has ended")(
        "cpus-per-task", po::value<int>(), "with --slurm: cores per tape (default 2)")(
        "partition", po::value<std::string>(), "with --slurm: the partition")(
        "summary-only", "only write the summary from the tapes' run records")(
        "vistrel", po::value<std::string>(), "the vistrel program (default: the one beside vistrel_batch)")(
        "run-one", po::value<std::string>(), "analyse this one video file (what each Slurm task runs)")(
        "task-list", po::value<std::string>(), "with --task: analyse the tape on that line of this task list")(
        "task", po::value<long long>(), "the line of --task-list (what each GNU parallel job runs)");
    return options;
}

// The options as given; false with boost's own words for an unknown option
// or a value of the wrong form.
bool readOptions(const std::vector<std::string>& args, po::variables_map& values, std::string& error) {
    try {
        // A value of the wrong type, such as --jobs abc, and a valued option given twice both
        // throw here, so the later steps can read the stored values without catching anything.
        po::store(po::command_line_parser(args).options(batchOptions()).run(), values);
        po::notify(values);
    } catch (const po::error& failure) {
        error = failure.what();
        return false;
    }
    return true;
}

bool takeHelpOrVersion(const po::variables_map& values, BatchSettings& settings) {
    // Help wins when both are given.
    if (values.count("help"))
        settings.mode = BatchMode::help;
    else if (values.count("version"))
        settings.mode = BatchMode::version;
    else
        return false;
    return true;
}

void takeText(const po::variables_map& values, const char* key, std::string& into) {
    // An option that was not given leaves the target as it was, so the starting value in
    // BatchSettings stays. The key must be one declared as a string.
    if (values.count(key)) into = values[key].as<std::string>();
}

void takePaths(const po::variables_map& values, BatchSettings& settings) {
    // The paths are stored as typed, relative ones included; resolveStation makes them absolute
    // later.
    takeText(values, "working", settings.working);
    takeText(values, "manifest", settings.manifest);
    takeText(values, "config", settings.config);
    takeText(values, "templates", settings.templates);
    takeText(values, "area-folder", settings.areaFolder);
    takeText(values, "vistrel", settings.vistrel);
    takeText(values, "sshloginfile", settings.sshLoginFile);
    takeText(values, "partition", settings.slurm.partition);
    takeText(values, "task-list", settings.taskList);
}

bool takeStationFile(const po::variables_map& values, BatchSettings& settings, std::string& error) {
    if (values.count("station") && values.count("station-fallback")) {
        error = STATION_TWICE;
        return false;
    }
    // Records which of the two options was given, and so which one the path is read from below.
    settings.stationFallback = values.count("station-fallback") > 0;
    if (!values.count("station") && !settings.stationFallback) return true;
    takeText(values, settings.stationFallback ? "station-fallback" : "station", settings.station);
    // An empty path is refused because resolveStation takes an empty station as "none given":
    // --station "" would otherwise quietly turn into a search on every tape.
    if (!settings.station.empty()) return true;
    error = STATION_EMPTY;
    return false;
}

bool takeWorking(const BatchSettings& settings, std::string& error) {
    // An empty value, --working "", counts as missing. The check applies to the worker modes too;
    // only help and version are answered before it.
    if (!settings.working.empty()) return true;
    error = NO_WORKING;
    return false;
}

// --brands and --speed: the defaults of tapes without their own.
bool takeDefaults(const po::variables_map& values, BatchSettings& settings, std::string& error) {
    // Without the option the default stays unset, which is different from false: takeMode can then
    // demand it, and collectionArguments leaves it out.
    if (values.count("brands")) {
        settings.defaults.brands = parseBrands(values["brands"].as<std::string>());
        if (!settings.defaults.brands) {
            error = BAD_BRANDS;
            return false;
        }
    }
    if (values.count("speed")) {
        settings.defaults.speed = parseSpeed(values["speed"].as<std::string>());
        if (!settings.defaults.speed) {
            error = BAD_SPEED;
            return false;
        }
    }
    return true;
}

// --jobs and --cpus-per-task, each at least 1; --decoder-threads; the switches.
bool takeCounts(const po::variables_map& values, BatchSettings& settings, std::string& error) {
    // The lower limit is tested only on a given value, so the starting value of jobs is not judged
    // here.
    if (values.count("jobs")) {
        settings.jobs = values["jobs"].as<int>();
        if (settings.jobs < 1) {
            error = BAD_JOBS;
            return false;
        }
    }
    if (values.count("decoder-threads")) {
        // Read as text so that parseDecoderThreads decides what is valid and the message can quote
        // exactly what was typed.
        const std::string given = values["decoder-threads"].as<std::string>();
        const std::optional<int> threads = parseDecoderThreads(given);
        if (!threads) {
            error = BAD_DECODER_THREADS + given;
            return false;
        }
        settings.decoderThreads = *threads;
    }
    // The default is set here and also stated in the help text of --cpus-per-task; change both
    // together.
    settings.slurm.cpusPerTask = 2;
    if (values.count("cpus-per-task")) {
        settings.slurm.cpusPerTask = values["cpus-per-task"].as<int>();
        if (settings.slurm.cpusPerTask < 1) {
            error = BAD_CPUS;
            return false;
        }
    }
    settings.force = values.count("force") > 0;
    settings.robust = values.count("robust") > 0;
    settings.retryFailures = values.count("retry-failed") > 0;
    settings.submit = values.count("submit") > 0;
    return true;
}

// At most one mode word (the task list is the worker's, as --run-one); the
// worker's tape from --run-one or the task list.
bool takeMode(const po::variables_map& values, BatchSettings& settings, std::string& error) {
    // Either task option alone selects the task mode, so that giving just one reaches the check
    // below and gets the message about the pair.
    const bool task = values.count("task-list") || values.count("task");
    // Each count is 0 or 1, and the task pair counts once. --task-list with --task gives 1 and
    // passes; --slurm with --task 3 gives 2 and is refused. With none of them the mode keeps its
    // starting value.
    const int modes = static_cast<int>(values.count("slurm") + values.count("summary-only") + values.count("run-one") +
                                       (task ? 1 : 0));
    if (modes > 1) {
        error = ONE_MODE;
        return false;
    }
    if (values.count("slurm")) settings.mode = BatchMode::slurm;
    if (values.count("summary-only")) settings.mode = BatchMode::summaryOnly;
    if (task) {
        settings.mode = BatchMode::runOne;
        // The order matters: the number is read only once --task is known to be present, since
        // as<>() on an absent option throws.
        if (!values.count("task-list") || !values.count("task") || values["task"].as<long long>() < 1) {
            error = TASK_NEEDS;
            return false;
        }
        settings.task = values["task"].as<long long>();
    }
    if (values.count("run-one")) {
        settings.mode = BatchMode::runOne;
        // Reads the defaults that takeDefaults stored, so that step must come first. A single tape
        // has to state both values itself; they become the tape's own below.
        if (!settings.defaults.brands || !settings.defaults.speed) {
            error = ONE_TAPE_NEEDS;
            return false;
        }
        settings.oneTape.filesName = values["run-one"].as<std::string>();
        settings.oneTape.name = tapeNameOf(settings.oneTape.filesName);
        settings.oneTape.brands = *settings.defaults.brands;
        settings.oneTape.speed = *settings.defaults.speed;
    }
    return true;
}

// The options that belong to one mode only.
bool checkModeOptions(const BatchSettings& settings, std::string& error) {
    // Needs the final mode, so this runs after takeMode.
    if (settings.submit && settings.mode != BatchMode::slurm) {
        error = SUBMIT_NEEDS_SLURM;
        return false;
    }
    // An empty login file name counts as not given, here and in checkGivenFiles.
    if (!settings.sshLoginFile.empty() && settings.mode != BatchMode::collection) {
        error = SSH_NOT_WITH;
        return false;
    }
    return true;
}

}  // namespace

bool parseBatchCommandLine(const std::vector<std::string>& args, BatchSettings& settings, std::string& error) {
    // Starts afresh, so nothing from an earlier call survives. After a failure the settings may be
    // partly filled and are not meant to be used.
    settings = BatchSettings{};
    po::variables_map values;
    if (!readOptions(args, values, error)) return false;
    // Comes before the required options are checked, so --help works without --working. An unknown
    // option beside --help is still an error, because readOptions has already run.
    if (takeHelpOrVersion(values, settings)) return true;
    takePaths(values, settings);
    // The chain stops at the first false, so error holds the message of that step alone.
    // takeDefaults must stay before takeMode, and takeMode before checkModeOptions.
    return takeStationFile(values, settings, error) && takeWorking(settings, error) &&
           takeDefaults(values, settings, error) && takeCounts(values, settings, error) &&
           takeMode(values, settings, error) && checkModeOptions(settings, error);
}

bool checkGivenFiles(const BatchSettings& settings, std::string& error) {
    // The file kind is tested as well because a folder can also pass the R_OK test.
    if (settings.sshLoginFile.empty() ||
        (isRegularFile(settings.sshLoginFile) && ::access(settings.sshLoginFile.c_str(), R_OK) == 0))
        return true;
    error = std::string(SSH_FILE_UNREADABLE) + escapedForMessage(settings.sshLoginFile);
    return false;
}

std::string batchUsageText() {
    std::ostringstream text;
    text << batchOptions() << "\n";
    return text.str();
}

CollectionSettings resolveStation(const BatchSettings& settings, const fs::path& self) {
    CollectionSettings station;
    // Works on the text of the path alone: from /data, "tapes/../set1" becomes /data/set1. The
    // path need not exist, and links are not followed when ".." is removed.
    const auto absolute = [](const std::string& path) { return fs::absolute(path).lexically_normal(); };
    station.working = absolute(settings.working);
    station.config = absolute(settings.config);
    station.templates = absolute(settings.templates);
    std::string areaFolder = settings.areaFolder;
    // The option comes first, then the environment variable, then the parent of the current
    // folder, so a run started in /opt/vistrel/build takes /opt/vistrel. A variable that is set
    // but empty counts as unset.
    if (areaFolder.empty()) {
        const char* fromEnvironment = std::getenv("VISTREL_AREA_FOLDER");
        areaFolder = fromEnvironment && *fromEnvironment ? fromEnvironment : fs::current_path().parent_path().string();
    }
    station.areaFolder = absolute(areaFolder);
    // Left empty when no station was given, as an absolute path made from nothing would look like
    // a given file.
    if (!settings.station.empty()) station.stationFile = absolute(settings.station);
    station.stationFallback = settings.stationFallback;
    // By default the program next to this one: self /opt/bin/vistrel_batch gives /opt/bin/vistrel.
    station.vistrel = settings.vistrel.empty() ? self.parent_path() / "vistrel" : absolute(settings.vistrel);
    station.force = settings.force;
    station.robust = settings.robust;
    station.decoderThreads = settings.decoderThreads;
    station.retryFailures = settings.retryFailures;
    return station;
}

std::vector<std::string> collectionArguments(const BatchSettings& settings, const CollectionSettings& station,
                                             const std::string& modeOption) {
    // Each option and each value is an element of its own and nothing is quoted, so a path with
    // spaces stays whole here; joining the elements into a shell line needs quoting. Options not
    // added below are absent from the list, as --jobs and --force are.
    std::vector<std::string> args = {modeOption, "--working", station.working.string()};
    if (!settings.manifest.empty()) {
        args.push_back("--manifest");
        // Made absolute here because resolveStation does not carry the manifest over.
        args.push_back(fs::absolute(settings.manifest).lexically_normal().string());
    }
    // These four are written even when they came from defaults. The receiving run then uses the
    // same folders whatever its current folder is, and a given --area-folder keeps it from
    // consulting VISTREL_AREA_FOLDER.
    for (const auto& [option, value] : {std::pair<const char*, std::string>{"--config", station.config.string()},
                                        {"--templates", station.templates.string()},
                                        {"--area-folder", station.areaFolder.string()},
                                        {"--vistrel", station.vistrel.string()}}) {
        args.push_back(option);
        args.push_back(value);
    }
    for (const std::string& arg : stationFileArguments(station)) args.push_back(arg);
    if (station.robust) args.push_back("--robust");
    // Passed on only when given, so that the configuration's value still applies otherwise.
    if (settings.defaults.brands) {
        args.push_back("--brands");
        args.push_back(*settings.defaults.brands ? "true" : "false");
    }
    if (settings.defaults.speed) {
        args.push_back("--speed");
        // 7.5 is exact in binary, so comparing for equality is reliable. Every other value is
        // written as 15, so a third speed would need its own case here.
        args.push_back(*settings.defaults.speed == 7.5f ? "7.5" : "15");
    }
    return args;
}
