#include "batch_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;
using nlohmann::json;

namespace batchtest {

std::string batchProgram() { return VISTREL_BATCH_PROGRAM; }

// The length is part of the shared folder's name, so collections of different lengths stay apart.
// Default stream formatting applies: 2.0 gives "sample_collection_2s" and 2.5 gives
// "sample_collection_2.5s".
samplecollection::SampleCollection makeCollection(double seconds) {
    samplecollection::SampleCollectionOptions options;
    options.seconds = seconds;
    std::ostringstream text;
    text << seconds;
    const fs::path shared = testing_support::sharedTestData(
        "sample_collection_" + text.str() + "s", {SAMPLECOLLECTION_PROGRAM}, [&](const fs::path& station) {
            const auto made = testing_support::runProgram(
                SAMPLECOLLECTION_PROGRAM, {"--station", station.string(), "--seconds", text.str()}, station);
            if (made.status != 0) throw std::runtime_error("samplecollection failed: " + made.err);
        });
    return samplecollection::sampleCollectionAt(options, testing_support::copyToTestFolder(shared));
}

std::vector<std::string> collectionArgs(const samplecollection::SampleCollection& collection,
                                        const std::vector<std::string>& more) {
    // runsOf recognises a run by the file name of the --vistrel program and by the working path,
    // so both have to match what is passed here.
    std::vector<std::string> args = {
        "--working",     collection.working.string(), "--manifest",  collection.manifest.string(),
        "--config",      collection.config.string(),  "--templates", collection.templates.string(),
        "--area-folder", collection.station.string(), "--vistrel",   testing_support::vistrelProgram()};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

std::vector<std::string> folderArgs(const samplecollection::SampleCollection& collection,
                                    const std::vector<std::string>& more) {
    std::vector<std::string> args = collectionArgs(collection, more);
    args.erase(args.begin() + 2, args.begin() + 4);  // --manifest and its file
    return args;
}

testing_support::ProgramResult runBatch(const samplecollection::SampleCollection& collection,
                                        const std::vector<std::string>& args) {
    return testing_support::runProgram(batchProgram(), args, collection.station / "run");
}

pid_t startBatch(const samplecollection::SampleCollection& collection, const std::vector<std::string>& args,
                 const fs::path& outputFile) {
    const std::string program = batchProgram();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Opened before the change of folder below, so a relative outputFile is resolved against
        // the caller's folder and not against run.
        const int out = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        // _exit leaves the child without running the exit handlers or flushing the buffers it
        // inherited from the test process. waitFor then reports 127.
        if (::chdir((collection.station / "run").c_str()) != 0) ::_exit(127);
        // The pointers borrow the strings of program and args, and execv needs the closing null
        // pointer to find the end.
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    // The caller has to pass this pid to waitFor, or the ended child stays a zombie for as long as
    // the test process lives.
    return pid;
}

// Blocks without a time limit. A process ended by a signal gives -1, just like a failed wait, and
// a pid can be collected only once.
int waitFor(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

// A file of /proc, "" when the process went away meanwhile.
std::string readProcFile(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    std::string text;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
    ::close(fd);
    // A process can end between opening and reading, so text cut off by a read error is dropped
    // instead of being returned in part.
    return got < 0 ? "" : text;
}

}  // namespace

std::vector<pid_t> runsOf(const samplecollection::SampleCollection& collection, const std::string& tape) {
    const std::string vistrel = fs::path(testing_support::vistrelProgram()).filename().string();
    std::vector<pid_t> found;
    std::error_code code;
    // Processes come and go during the scan. The error code form ends the loop on a failure, where
    // the plain form would throw.
    for (fs::directory_iterator it("/proc", code), end; !code && it != end; it.increment(code)) {
        const std::string name = it->path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string cmdline = readProcFile(it->path() / "cmdline");
        // The arguments in cmdline are separated by NUL bytes, so the first piece is the program.
        // A process that has gone gives an empty name, which does not match.
        const std::string program = cmdline.substr(0, cmdline.find('\0'));
        if (fs::path(program).filename() != vistrel) continue;
        // The working path tells this collection's runs from those of other collections. An empty
        // tape accepts a run of any tape.
        if (cmdline.find(collection.working.string()) == std::string::npos) continue;
        if (!tape.empty() && cmdline.find(tape) == std::string::npos) continue;
        // A zombie (ended, not yet waited for) is no run.
        const std::string statText = readProcFile(it->path() / "stat");
        // The line reads like "812 (name) S 1", and the name may itself contain spaces and
        // brackets. The last closing bracket is therefore the one to count from, and the state
        // letter stands two characters after it.
        const size_t close = statText.rfind(')');
        if (close != std::string::npos && close + 2 < statText.size() && statText[close + 2] == 'Z') continue;
        found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return found;
}

// Check for -1 before sending a signal: kill takes that pid to mean every process the caller may
// signal.
pid_t runOf(const samplecollection::SampleCollection& collection, const std::string& tape) {
    const std::vector<pid_t> runs = runsOf(collection, tape);
    return runs.empty() ? -1 : runs.front();
}

bool waitUntil(const std::function<bool()>& predicate, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (predicate()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One last look after the deadline catches a change made during the final sleep, and gives a
    // timeout of 0 a single check.
    return predicate();
}

std::string tapeName(const samplecollection::SampleCollectionTape& tape) {
    return tape.filesName.substr(0, tape.filesName.rfind('.'));
}

fs::path outputOf(const samplecollection::SampleCollection& collection, const std::string& tape) {
    return collection.working / "temp" / tape;
}

json recordOf(const samplecollection::SampleCollection& collection, const std::string& tape) {
    std::ifstream in(outputOf(collection, tape) / "vistrel_run.json");
    if (!in) return json::object();
    // With exceptions turned off, text that is not valid JSON, such as a half-written record,
    // gives a discarded value. That is not an object, unlike the empty object returned for a
    // missing file.
    return json::parse(in, nullptr, false);
}

namespace {

// A modification time no run of the tests can give a file it writes.
constexpr std::time_t STAMP = 978307200;  // 2001-01-01

}  // namespace

void stampRecord(const samplecollection::SampleCollection& collection, const std::string& tape) {
    const struct timeval times[2] = {{STAMP, 0}, {STAMP, 0}};
    ::utimes((outputOf(collection, tape) / "vistrel_run.json").c_str(), times);
}

// Meaningful only after stampRecord: a record that was never stamped counts as rewritten, and a
// missing one does not.
bool recordRewritten(const samplecollection::SampleCollection& collection, const std::string& tape) {
    struct stat info {};
    if (::stat((outputOf(collection, tape) / "vistrel_run.json").c_str(), &info) != 0) return false;
    return info.st_mtime != STAMP;
}

std::vector<fs::path> batchFolders(const samplecollection::SampleCollection& collection) {
    std::vector<fs::path> folders;
    std::error_code code;
    for (fs::directory_iterator it(collection.working / "temp" / "collection_parallel", code), end; !code && it != end;
         it.increment(code))
        folders.push_back(it->path());
    std::sort(folders.begin(), folders.end());
    return folders;
}

json summaryOf(const samplecollection::SampleCollection& collection) {
    std::ifstream in(collection.working / "temp" / "collection.json");
    // A missing summary gives null here, whereas a missing record gives an empty object.
    if (!in) return json();
    return json::parse(in, nullptr, false);
}

std::map<std::string, json> summaryRows(const samplecollection::SampleCollection& collection) {
    std::map<std::string, json> rows;
    const json summary = summaryOf(collection);
    // The summary is const, and indexing a const json object with an absent key is undefined, so
    // the key is checked first. Null and discarded values end here too, with no rows.
    if (!summary.is_object() || !summary.contains("Tapes")) return rows;
    // Rows without a "Tape" are filed under the empty name, and of several rows for one tape the
    // last remains, so the map can be smaller than the list.
    for (const json& row : summary["Tapes"]) rows[row.value("Tape", std::string())] = row;
    return rows;
}

}  // namespace batchtest
