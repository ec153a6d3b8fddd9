#include "batch/tape_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include <nlohmann/json.hpp>

#include "batch/child_process.h"
#include "batch/summary.h"
#include "run/run_record.h"
#include "run/run_start.h"
#include "util/atomic_file.h"
#include "util/colour_choice.h"
#include "util/tape_folder_layout.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* VERSION_PREFIX = "vistrel ";
constexpr const char* FORCED = "--force";
constexpr const char* RUN_NOT_STARTED = "vistrel could not be started: ";
constexpr const char* KILLED_BY_SIGNAL = "vistrel was ended by signal ";
constexpr const char* CRASHED_ON_SIGNAL = "vistrel crashed on signal ";
constexpr const char* NO_NEW_RECORD = "vistrel wrote no run record; it ended with status ";
constexpr const char* HELD_ELSEWHERE = "another run is analysing this tape";
constexpr const char* PROGRESS_MODE = "percent";
// The console file while its run goes on: CONSOLE_FILE + this + the worker's id.
constexpr const char* RUNNING_SUFFIX = ".run.";
// Its name while it is made and locked (a moment).
constexpr const char* MAKING_SUFFIX = ".new";
constexpr const char* CANNOT_CREATE_CONSOLE = "cannot create ";

// Identifies one written version of a file: an atomic replace gives a new inode.
struct FileVersion {
    bool exists = false;
    ino_t inode = 0;
    long long modifiedNs = 0;
    // Two missing files compare equal, so a record absent both before and after a run counts as
    // unchanged. The time tells versions apart when an inode number is used again.
    bool operator==(const FileVersion& other) const {
        return exists == other.exists && inode == other.inode && modifiedNs == other.modifiedNs;
    }
};

// A file that cannot be examined, for whatever cause, yields the same value as a missing one.
FileVersion versionOf(const fs::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return {};
    return {true, info.st_ino, info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec};
}

// The signals that end a run from outside (by hand, a shutdown, the out-of-memory
// killer, a closed terminal); any other one is the program's own crash.
bool signalFromOutside(int signal) {
    return signal == SIGKILL || signal == SIGTERM || signal == SIGINT || signal == SIGHUP;
}

std::string signalName(int signal) {
    const char* name = ::strsignal(signal);
    return name ? name : "unknown signal";
}

// Gives the short form, 7.5 as "7.5" and 15 as "15", where std::to_string would write "7.500000".
std::string speedText(float speed) {
    std::ostringstream text;
    text << speed;
    return text.str();
}

// True when the run's console output says another run held the tape's folder.
bool heldByAnotherRun(const fs::path& console) {
    // A console file that cannot be opened yields no lines and so counts as not held.
    std::ifstream in(console);
    std::string line;
    while (std::getline(in, line))
        if (line.find(RUN_FOLDER_BUSY) != std::string::npos) return true;
    return false;
}

// The console files that runs killed before their end left behind: those no
// running worker holds. Each worker holds a lock on its file from before the
// file has its name until it ends (and its vistrel, which shares the lock,
// with it), so no process id is needed: a killed worker's id may belong to
// another process by the time the next run looks.
void removeConsoleFilesOfEndedRuns(const fs::path& output) {
    const std::string prefix = std::string(CONSOLE_FILE) + RUNNING_SUFFIX;
    std::error_code code;
    for (fs::directory_iterator it(output, code), end; !code && it != end; it.increment(code)) {
        if (it->path().filename().string().rfind(prefix, 0) != 0) continue;
        const int fd = ::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat info {};
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            std::error_code ignored;
            fs::remove(it->path(), ignored);
        }
        ::close(fd);
    }
}

// Opens this worker's console file, locked, under its running name: made
// under a name of its own and locked first, so that it never has the running
// name unlocked. -1 with error when it cannot be made.
int openLockedConsoleFile(const fs::path& console, std::string& error) {
    const fs::path making = console.string() + MAKING_SUFFIX;
    // Made anew, exclusively: a FIFO planted at the name would block the open
    // for ever, and a link there would be written through.
    ::unlink(making.c_str());
    const int fd = ::open(making.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0 && ::flock(fd, LOCK_EX) == 0 && ::rename(making.c_str(), console.c_str()) == 0) return fd;
    error = CANNOT_CREATE_CONSOLE + console.string() + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    ::unlink(making.c_str());
    return -1;
}

}  // namespace

fs::path outputFolderOf(const CollectionSettings& station, const CollectionTape& tape) {
    return station.working / TEMP_FOLDER / tape.name;
}

// "vistrel 1.1.0" with a line feed gives "1.1.0"; a failed call or another first word gives "".
std::string vistrelVersion(const fs::path& vistrel) {
    bool ok = false;
    std::string text = outputOf(vistrel.string(), {"--version"}, ok);
    if (!ok || text.rfind(VERSION_PREFIX, 0) != 0) return "";
    text = text.substr(std::string(VERSION_PREFIX).size());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

RunFacts runFactsOf(const CollectionSettings& station, const CollectionTape& tape, const std::string& version) {
    RunFacts facts;
    facts.version = version;
    facts.workingPath = station.working.string();
    facts.filesName = tape.filesName;
    facts.brands = tape.brands;
    facts.speed = tape.speed;
    // As the record states it: absolute and normalised ("shelf/./a.mp4" is shelf/a.mp4).
    facts.video = (station.working / VIDEO_FOLDER / tape.filesName).lexically_normal();
    facts.configuration = station.config;
    facts.corvath = outputFolderOf(station, tape) / CORVATH_INPUT_FILE;
    facts.outputFolder = outputFolderOf(station, tape);
    facts.station = station.stationFile;
    if (!station.stationFile.empty())
        facts.stationUse = station.stationFallback ? STATION_USE_FALLBACK : STATION_USE_AREAS;
    facts.robust = station.robust;
    return facts;
}

std::string runNeeded(const CollectionSettings& station, const CollectionTape& tape, const std::string& version) {
    if (station.force) return FORCED;
    std::string damage;
    const std::optional<json> record = readRunRecord(outputFolderOf(station, tape), &damage);
    if (!damage.empty()) return damage;
    return recordOutOfDate(record ? *record : json(), runFactsOf(station, tape, version), station.retryFailures);
}

std::vector<std::string> stationFileArguments(const CollectionSettings& station) {
    if (station.stationFile.empty()) return {};
    return {station.stationFallback ? "--station-fallback" : "--station", station.stationFile.string()};
}

std::vector<std::string> decoderThreadsArguments(const CollectionSettings& station) {
    if (station.decoderThreads <= 0) return {};
    return {"--decoder-threads", std::to_string(station.decoderThreads)};
}

std::vector<std::string> vistrelArguments(const CollectionSettings& station, const CollectionTape& tape) {
    std::vector<std::string> args = {"--config",      station.config.string(),
                                     "--templates",   station.templates.string(),
                                     "--area-folder", station.areaFolder.string(),
                                     "--log",         (outputFolderOf(station, tape) / LOG_FILE).string(),
                                     "--progress",    PROGRESS_MODE,
                                     "--measurements"};
    const std::vector<std::string> stationFile = stationFileArguments(station);
    args.insert(args.end(), stationFile.begin(), stationFile.end());
    if (station.robust) args.push_back("--robust");
    const std::vector<std::string> threads = decoderThreadsArguments(station);
    args.insert(args.end(), threads.begin(), threads.end());
    const std::vector<std::string> parameters = {"-w", station.working.string(),       "-f", tape.filesName,
                                                 "-b", tape.brands ? "true" : "false", "-s", speedText(tape.speed)};
    args.insert(args.end(), parameters.begin(), parameters.end());
    return args;
}

TapeResult runTape(const CollectionSettings& station, const CollectionTape& tape, const std::string& version) {
    TapeResult result;
    result.tape = tape.name;
    result.filesName = tape.filesName;
    const fs::path output = outputFolderOf(station, tape);
    if (linkStandsAt(output.string())) {
        result.action = ACTION_RAN;
        result.outcome = OUTCOME_NOT_RUN;
        result.reason = TAPE_FOLDER_LINK + output.string() + TAPE_FOLDER_LINK_END;
        return result;
    }
    result.reason = runNeeded(station, tape, version);
    if (result.reason.empty()) {
        result.action = ACTION_UP_TO_DATE;
        result.outcome = readRunRecord(output).value_or(json::object()).value("Outcome", std::string(OUTCOME_NOT_RUN));
        return result;
    }

    std::error_code code;
    fs::create_directories(output, code);
    const fs::path record = output / RUN_RECORD_FILE;
    const FileVersion before = versionOf(record);
    // Another run may be writing the console file of this tape: the new one
    // takes its place only once this run knows it analysed the tape.
    const fs::path console = output / (std::string(CONSOLE_FILE) + RUNNING_SUFFIX + std::to_string(::getpid()));
    std::string error;
    // Held until this function returns, when the file has its final name.
    const std::unique_ptr<int, void (*)(int*)> consoleFd(new int(openLockedConsoleFile(console, error)), [](int* fd) {
        if (*fd >= 0) ::close(*fd);
        delete fd;
    });
    ChildOptions options;
    options.stdoutFd = options.stderrFd = *consoleFd;
    options.parentDeathSignal = SIGKILL;
    // A file, not a terminal: its text without colours.
    options.environment = {NO_COLOUR_ENTRY};
    const pid_t child =
        *consoleFd < 0 ? -1 : startChild(station.vistrel.string(), vistrelArguments(station, tape), options, error);
    result.action = ACTION_RAN;
    if (child < 0) {
        result.outcome = OUTCOME_NOT_RUN;
        result.reason = RUN_NOT_STARTED + error;
        fs::remove(console, code);
        return result;
    }
    const ChildEnd end = waitForChild(child);
    result.exitStatus = end.signal ? -1 : end.exitStatus;

    const std::optional<json> written = versionOf(record) == before ? std::nullopt : readRunRecord(output);
    if (!end.signal && end.exitStatus != 0 && heldByAnotherRun(console)) {
        // The record now in the folder may be the other run's already.
        result.outcome = OUTCOME_LOCKED;
    } else if (end.signal && signalFromOutside(end.signal)) {
        result.outcome = OUTCOME_KILLED;
        result.reason = KILLED_BY_SIGNAL + std::to_string(end.signal);
    } else if (end.signal) {
        // A crash is the run's own failure, whatever record it left.
        result.outcome = OUTCOME_FAILED;
        result.reason = CRASHED_ON_SIGNAL + std::to_string(end.signal) + " (" + signalName(end.signal) + ")";
    } else if (!written) {
        result.outcome = OUTCOME_NOT_RUN;
        result.reason = NO_NEW_RECORD + std::to_string(end.exitStatus);
    } else {
        result.outcome = written->value("Outcome", std::string(OUTCOME_NOT_RUN));
        result.reason.clear();  // the record says how it went
    }
    if (result.outcome == OUTCOME_LOCKED) {
        result.action = ACTION_LOCKED;
        result.reason = HELD_ELSEWHERE;
        fs::remove(console, code);
    } else {
        fs::rename(console, output / CONSOLE_FILE, code);
        removeConsoleFilesOfEndedRuns(output);
    }
    return result;
}

// dump() without an indent escapes line feeds inside texts, so a reason of several lines still
// makes one line.
std::string resultLine(const TapeResult& result) {
    return json{{"Tape", result.tape},       {"File", result.filesName}, {"Action", result.action},
                {"Outcome", result.outcome}, {"Reason", result.reason},  {"ExitStatus", result.exitStatus}}
        .dump();
}

bool parseResultLine(const std::string& line, TapeResult& result) {
    // With exceptions turned off, bad syntax yields a discarded value, which is not an object.
    const json document = json::parse(line, nullptr, false);
    if (!document.is_object()) return false;
    try {
        // The first four keys are required, while Reason and ExitStatus have defaults. A missing
        // key or wrong type returns false with the earlier fields already set, so result is
        // meaningful only after true.
        result.tape = document.at("Tape").get<std::string>();
        result.filesName = document.at("File").get<std::string>();
        result.action = document.at("Action").get<std::string>();
        result.outcome = document.at("Outcome").get<std::string>();
        result.reason = document.value("Reason", std::string());
        result.exitStatus = document.value("ExitStatus", -1);
    } catch (const json::exception&) {
        return false;
    }
    return true;
}
