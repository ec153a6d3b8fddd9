/*
 * Carries out one batch command, from its settings to an exit status. Apart from the help, version
 * and single-tape modes, a command loads and checks the tapes and sorts out those that are up to
 * date; the rest go to GNU parallel on this command's pipes, or into Slurm scripts. Results are
 * gathered in a map keyed by tape name, which finish joins with the records in the tapes' output
 * folders to write the summary and choose the exit status. A single-tape call is the worker's
 * side: it runs one tape and prints the result line that followJobs can read. The steps depend on
 * order: the task file must exist before anything that reads it starts, and results are complete
 * only once the engine's output has closed.
 */
#include "batch/collection_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "batch/child_process.h"
#include "batch/collection_progress.h"
#include "batch/interruption.h"
#include "batch/summary.h"
#include "util/atomic_file.h"
#include "util/console_colours.h"
#include "util/printed_warnings.h"
#include "util/tape_folder_layout.h"
#include "util/usable_cores.h"
#include "util/version.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* PROGRAM_NAME = "vistrel_batch";
constexpr const char* NO_VISTREL = "vistrel cannot be started or gives no version: ";
constexpr const char* NO_PARALLEL =
    "GNU parallel is not installed (Debian package \"parallel\"): cannot run the collection.";
constexpr const char* NO_SBATCH = "sbatch is not found: cannot submit the Slurm array.";
constexpr const char* SBATCH_FAILED = "sbatch did not accept the job: ";
constexpr const char* SBATCH_FOLDER_REMOVED = " (its folder is removed); sbatch said:";
constexpr const char* SBATCH_ARRAY_JOB = " (the array job ";
constexpr const char* SBATCH_ARRAY_RUNS =
    " runs all the same: write the summary with --summary-only once it has ended); sbatch said:";
constexpr const char* SBATCH_SAID_NOTHING = "  (nothing)";
constexpr const char* SLURM_NOT_WRITTEN = "Cannot write the Slurm scripts: ";
// Stands where an option's name would in scriptValues, since this value belongs to no option.
constexpr const char* SELF_PATH = "the path of vistrel_batch";
constexpr const char* NO_TAPES = "No video in ";
constexpr const char* NOT_ANALYSED_LINE = "Not analysed: ";
constexpr const char* INTERRUPTED_BEFORE = "the collection was stopped by ";
constexpr const char* INTERRUPTED_AFTER = " before this tape's run ended";
constexpr const char* INTERRUPTED_REPORT =
    ": the collection stopped its runs; the summary holds what was done. Start it again to analyse the rest.";
// How long the engine may take to end its jobs once asked.
constexpr std::chrono::seconds ENGINE_STOP_WAIT(10);
constexpr const char* SUMMARY_FAILED = "Cannot write the collection's summary ";
constexpr const char* UP_TO_DATE_OF = " of ";
constexpr const char* UP_TO_DATE_TEXT = " tapes are up to date and stay as they are.";
constexpr const char* ALL_UP_TO_DATE = " tapes are up to date and stay as they are (";
constexpr const char* ALL_OK = " ok";
constexpr const char* ALL_FAILED = " failed for their input";
constexpr const char* ALL_RETRY = "; --retry-failed analyses those again";
constexpr const char* ALL_FORCE = "; --force analyses every tape again).";
constexpr const char* STARTING = "Analysing ";
constexpr const char* STARTING_OF = " of ";
constexpr const char* STARTING_JOBS = " tapes, ";
constexpr const char* STARTING_AT_ONCE = " at once";
constexpr const char* STARTING_PER_LOGIN = "on each machine as many at once as the login file gives it";
constexpr const char* STARTING_DECODING = ", each decoding on ";
constexpr const char* STARTING_THREAD = " thread";
constexpr const char* STARTING_THREADS = " threads";
constexpr const char* SUMMARY_LINE = "Collection: ";
constexpr const char* SUMMARY_TAPES = " tapes, ";
constexpr const char* SUMMARY_OK = " ok, ";
constexpr const char* SUMMARY_FAILED_COUNT = " failed or not run, ";
constexpr const char* SUMMARY_ELSEWHERE = " being analysed by another run. Summary: ";
constexpr const char* SLURM_WRITTEN = "Slurm array for ";
constexpr const char* SLURM_WRITTEN_TAPES = " tapes written; submit it with:";
constexpr const char* SLURM_THEN = "and, once it has ended, write the summary with:";
constexpr const char* SLURM_SUBMITTED = "Submitted the Slurm array job ";
constexpr const char* SLURM_SUMMARY_JOB = " and the summary job ";
constexpr const char* REPORT_PROGRAM = "vistrel_report";
constexpr const char* REPORT_FAILED = "vistrel_report did not write the collection's report.";

// Back to the start of the progress line, and the line emptied.
const std::string CLEAR_LINE = std::string("\r") + CLEAR_TO_LINE_END;

// Holds one line per tape to run, in the order of toRun. Both the GNU parallel and the Slurm paths
// write it, and the jobs refer to it instead of carrying the tape's fields themselves.
constexpr const char* TASKS_FILE = "tasks.tsv";
constexpr const char* JOB_LOG = "joblog";
constexpr const char* BATCH_FOLDER_FAILED = "Cannot make this batch's folder for GNU parallel: ";
constexpr const char* NOT_A_REAL_FOLDER = " is a link or a file, not a folder: remove it";
constexpr const char* ARRAY_SCRIPT = "array.sbatch";
constexpr const char* SUMMARY_SCRIPT = "summary.sbatch";

// The brands and speed of tapes without their own: the command line's, else
// the configuration's "Brands" and "Speed".
TapeDefaults defaultsOf(const BatchSettings& settings, const CollectionSettings& station) {
    TapeDefaults defaults = settings.defaults;
    std::ifstream in(station.config);
    // Parsing without exceptions turns a missing or malformed configuration into a discarded
    // value, which is not an object, so the command line's defaults are then returned unchanged.
    const json config = json::parse(in, nullptr, false);
    if (!config.is_object()) return defaults;
    if (!defaults.brands && config.contains("Brands") && config["Brands"].is_boolean())
        defaults.brands = config["Brands"].get<bool>();
    if (!defaults.speed && config.contains("Speed") && config["Speed"].is_number()) {
        const float speed = config["Speed"].get<float>();
        // Both speeds are exact in binary floating point, so plain equality is enough, and an
        // integer 15 in the configuration passes too. Another number leaves the default unset; it
        // is not rounded to the nearest speed.
        if (speed == 7.5f || speed == 15.0f) defaults.speed = speed;
    }
    return defaults;
}

// The tapes, checked: false (reported) when they cannot be run together. The
// files of the video folder that are not analysed are named, each once.
bool loadTapes(const BatchSettings& settings, const CollectionSettings& station, std::vector<CollectionTape>& tapes,
               std::vector<NotAnalysedFile>& notAnalysed) {
    std::string error;
    const TapeDefaults defaults = defaultsOf(settings, station);
    // Only the folder listing fills notAnalysed. With a manifest it stays empty, so files of the
    // folder that the manifest does not name are not reported.
    const bool read = settings.manifest.empty()
                          ? listWorkingFolder(station.working, defaults, tapes, notAnalysed, error)
                          : readManifest(settings.manifest, defaults, tapes, error);
    // Printed before the failure check, so that the entries found so far are named even when the
    // listing then fails.
    for (const NotAnalysedFile& file : notAnalysed)
        std::cout << NOT_ANALYSED_LINE << file.filesName << " (" << file.reason << ")\n";
    if (!read) {
        reportFailure(error);
        return false;
    }
    // All the problems are gathered and reported in one go, and a single one stops the whole
    // collection before any tape is run.
    const std::vector<std::string> problems = collectionProblems(tapes);
    if (problems.empty()) return true;
    reportFailure(SHARED_NAME_REPORT);
    for (const std::string& problem : problems) reportFailure("  " + problem);
    return false;
}

// The tape's summary row: its record's, with what this command did with it;
// a run that left no record of its own shows as the result says.
SummaryRow rowOf(const CollectionTape& tape, const CollectionSettings& station, const TapeResult* result) {
    // A null result means this command did nothing with the tape; the row then shows what its
    // record says, with ACTION_NONE.
    SummaryRow row = summaryRowOf(tape, outputFolderOf(station, tape), result ? result->action : ACTION_NONE);
    // A run that left no record of its own, or a tape an interruption left
    // undone, says why in its reason.
    if (result && (result->action == ACTION_RAN || result->outcome == OUTCOME_INTERRUPTED) && !result->reason.empty()) {
        // Starting from an empty row drops the counts and times just read from the output folder:
        // they could belong to an earlier run and would be shown beside this failure.
        row = SummaryRow{};
        row.tape = tape.name;
        row.filesName = tape.filesName;
        row.action = result->action;
        row.outcome = result->outcome;
        row.problem = result->reason;
    }
    return row;
}

// The size serves only the estimate of the time left, so a file whose size cannot be read counts
// as zero bytes and stops nothing.
double videoBytes(const CollectionSettings& station, const CollectionTape& tape) {
    std::error_code code;
    const auto size = fs::file_size(runFactsOf(station, tape, "").video, code);
    return code ? 0.0 : static_cast<double>(size);
}

// Writes the summary (every tape, from its record; actions as this command
// knows them) and calls the report program when there is one. Returns the
// collection's exit status.
int finish(const std::vector<CollectionTape>& tapes, const std::vector<NotAnalysedFile>& notAnalysed,
           const CollectionSettings& station, const fs::path& self, const std::map<std::string, TapeResult>& results,
           const std::string& version) {
    std::vector<SummaryRow> rows;
    for (const CollectionTape& tape : tapes) {
        // A tape without an entry is normal: a summary-only command passes an empty map, and each
        // row then rests on its tape's record alone.
        const auto found = results.find(tape.name);
        rows.push_back(rowOf(tape, station, found == results.end() ? nullptr : &found->second));
    }
    const fs::path temp = station.working / TEMP_FOLDER;
    std::string error;
    // Without a summary there is nothing for the report to build on, so a failure here skips the
    // report and the closing line, whatever the tapes' outcomes were.
    if (!writeSummary(temp, rows, station.working.string(), version, error, notAnalysed)) {
        reportFailure(SUMMARY_FAILED + error);
        return COLLECTION_NOT_ALL_OK;
    }
    // The report program is looked for beside this executable, and its absence is accepted
    // silently. When it is there and fails, that is reported but does not change the exit status,
    // because the summary is already written.
    const fs::path report = self.parent_path() / REPORT_PROGRAM;
    if (programAvailable(report.string())) {
        bool ok = false;
        outputOf(report.string(), {"--collection", station.working.string()}, ok);
        if (!ok) reportFailure(REPORT_FAILED);
    }
    const SummaryCounts counts = countRows(rows);
    std::cout << SUMMARY_LINE << counts.tapes << SUMMARY_TAPES << counts.ok << SUMMARY_OK
              << counts.failed + counts.notRun << SUMMARY_FAILED_COUNT << counts.analysedElsewhere << SUMMARY_ELSEWHERE
              << (temp / COLLECTION_SUMMARY_FILE).string() << ", " << (temp / SUMMARY_CSV_FILE).string() << "\n";
    // A video that was left out counts against the collection like a failed tape, whereas a folder
    // or a file of another kind does not.
    const bool tapeLeftOut = std::any_of(notAnalysed.begin(), notAnalysed.end(), isTapeLeftOut);
    // Failures take precedence over tapes analysed elsewhere: 7 ok and 1 elsewhere give
    // COLLECTION_ANALYSED_ELSEWHERE, but 6 ok, 1 elsewhere and 1 failed give
    // COLLECTION_NOT_ALL_OK.
    if (counts.failed + counts.notRun > 0 || tapeLeftOut) return COLLECTION_NOT_ALL_OK;
    return counts.analysedElsewhere > 0 ? COLLECTION_ANALYSED_ELSEWHERE : COLLECTION_OK;
}

// The tapes that need a run; the others get their up-to-date result.
std::vector<CollectionTape> tapesToRun(const std::vector<CollectionTape>& tapes, const CollectionSettings& station,
                                       const std::string& version, std::map<std::string, TapeResult>& results) {
    std::vector<CollectionTape> toRun;
    for (const CollectionTape& tape : tapes) {
        // runNeeded answers with text, and an empty answer means that the existing result still
        // stands for this version and these settings.
        if (!runNeeded(station, tape, version).empty()) {
            toRun.push_back(tape);
            continue;
        }
        // The outcome is not filled in here: for an up-to-date tape rowOf takes it from the
        // record.
        TapeResult result;
        result.tape = tape.name;
        result.filesName = tape.filesName;
        result.action = ACTION_UP_TO_DATE;
        results[tape.name] = result;
    }
    return toRun;
}

// Says how many tapes are left as they are; when that is all of them, how they ended.
void sayWhatIsUpToDate(const std::vector<CollectionTape>& tapes, size_t toRun, const CollectionSettings& station) {
    // toRun is a subset of tapes, so the subtraction cannot wrap: with 8 tapes and 3 to run, 5 are
    // up to date.
    const size_t upToDate = tapes.size() - toRun;
    if (upToDate == 0) return;
    if (toRun > 0) {
        std::cout << upToDate << UP_TO_DATE_OF << tapes.size() << UP_TO_DATE_TEXT << "\n";
        return;
    }
    // The outcomes are read from the records again, since the up-to-date results do not carry
    // them.
    int ok = 0;
    for (const CollectionTape& tape : tapes)
        if (summaryRowOf(tape, outputFolderOf(station, tape), ACTION_NONE).outcome == OUTCOME_OK) ++ok;
    const size_t failed = tapes.size() - static_cast<size_t>(ok);
    std::cout << NOTHING_TO_DO << tapes.size() << ALL_UP_TO_DATE << ok << ALL_OK;
    if (failed > 0) std::cout << ", " << failed << ALL_FAILED << ALL_RETRY;
    std::cout << ALL_FORCE << "\n";
}

// Reads the jobs' result lines from fd until it closes, keeping results and
// showing the progress. Once SIGINT or SIGTERM has arrived, the engine is
// asked to end its jobs (and through them their runs), and ended when it has
// not within ENGINE_STOP_WAIT; the lines of tapes that finished meanwhile are
// still read.
void followJobs(int fd, pid_t engine, const std::vector<CollectionTape>& toRun, const CollectionSettings& station,
                std::map<std::string, TapeResult>& results) {
    // Decides between the two ways of showing progress: a line rewritten in place needs a
    // terminal, and its carriage returns would clutter a log file.
    const bool terminal = ::isatty(STDOUT_FILENO) == 1;
    CollectionProgress progress;
    progress.tapes = static_cast<int>(toRun.size());
    progress.start = std::chrono::steady_clock::now();
    // The pointers refer to elements of toRun, which must therefore stay unchanged while this map
    // is in use; the const reference keeps this function from altering it.
    std::map<std::string, const CollectionTape*> byName;
    for (const CollectionTape& tape : toRun) {
        byName[tape.name] = &tape;
        progress.bytesLeft += videoBytes(station, tape);
    }
    // Holds the bytes after the last line feed. A read can end in the middle of a result line, and
    // the part waits here until the rest arrives.
    std::string pending;
    char buffer[4096];
    // Empty until an interruption is noticed, then the time at which patience ends. Its being set
    // also marks that the engine has already been asked to stop, so SIGTERM is sent once.
    std::optional<std::chrono::steady_clock::time_point> stopBy;
    bool killed = false;
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (interruptionSignal() != 0 && !stopBy) {
            ::kill(engine, SIGTERM);
            stopBy = now + ENGINE_STOP_WAIT;
        }
        if (stopBy && now > *stopBy) {
            // A second wait of ENGINE_STOP_WAIT follows SIGKILL, so with 10 seconds each the loop
            // gives up roughly 20 seconds after it noticed the signal. Without this exit, a
            // surviving process with the pipe open would keep the command from ending.
            if (killed) break;  // something else holds the pipe open
            ::kill(engine, SIGKILL);
            killed = true;
            stopBy = now + ENGINE_STOP_WAIT;
        }
        // No progress line is drawn once stopping has begun, as an estimate of the time left would
        // no longer mean anything.
        if (terminal && !stopBy) std::cout << terminalProgressText(progress, now) << std::flush;
        pollfd wait{fd, POLLIN, 0};
        // The timeout makes the loop come round without output from the jobs: each second to
        // refresh the time left and look for a signal, and every 100 ms while stopping so that the
        // deadlines are kept closely.
        const int ready = ::poll(&wait, 1, stopBy ? 100 : 1000);
        if (ready < 0 && errno != EINTR) break;
        // Covers both a timeout and a poll cut short by a signal. Going back to the top is what
        // lets the interruption be acted on at once.
        if (ready <= 0) continue;
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // Zero bytes means that every copy of the pipe's write end is closed, which is the normal
        // end of the loop; a read error ends it as well.
        if (got <= 0) break;
        pending.append(buffer, static_cast<size_t>(got));
        // One read can bring several lines, so each complete one is handled and removed. After
        // "A\nB\nC", A and B are processed and C stays in pending.
        for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
            TapeResult result;
            // A line that is not a result is passed on to the output as it is, so that messages
            // from the jobs are not lost.
            if (!parseResultLine(pending.substr(0, end), result)) {
                std::cout << pending.substr(0, end) << "\n" << std::flush;
                continue;
            }
            results[result.tape] = result;
            const auto tape = byName.find(result.tape);
            // A result for a tape outside toRun is kept in the map but must not move the counters,
            // whose total is the size of toRun.
            if (tape == byName.end()) continue;
            const SummaryRow row = rowOf(*tape->second, station, &result);
            const double bytes = videoBytes(station, *tape->second);
            // Every finished tape leaves the remaining work, even one that did not run here, while
            // only those that ran feed the rate below.
            progress.bytesLeft -= bytes;
            ++progress.done;
            if (row.outcome != OUTCOME_OK && result.action != ACTION_LOCKED) ++progress.failed;
            // A locked or up-to-date tape took no analysis time here, and a run without video
            // seconds says nothing about the speed. Counting their bytes would distort the ratio
            // of bytes to video seconds that secondsLeft uses.
            if (result.action == ACTION_RAN && row.videoSeconds > 0) {
                progress.videoSecondsDone += row.videoSeconds;
                progress.bytesDone += bytes;
            }
            // The progress line has no line feed, so it is emptied first; otherwise its tail would
            // remain after a shorter result line.
            if (terminal) std::cout << CLEAR_LINE;
            // Each line at once, also into a file: a killed collection keeps them.
            std::cout << finishedTapeLine(result, row) << "\n" << std::flush;
        }
    }
    if (terminal) std::cout << CLEAR_LINE;
}

// The tapes of toRun that the interrupted engine gave no result for: those
// whose record a run of this command wrote (its start not before started)
// ended as the record says; the others are OUTCOME_INTERRUPTED.
void markInterrupted(const std::vector<CollectionTape>& toRun, const CollectionSettings& station, int signal,
                     std::time_t started, std::map<std::string, TapeResult>& results) {
    for (const CollectionTape& tape : toRun) {
        // A result that arrived through the pipe is kept, as it comes from the job itself.
        if (results.count(tape.name)) continue;
        TapeResult result;
        result.tape = tape.name;
        result.filesName = tape.filesName;
        const std::optional<json> record = readRunRecord(outputFolderOf(station, tape));
        const std::optional<long long> recordStart =
            record ? utcSeconds(record->value("Started", std::string())) : std::nullopt;
        // An older record may lie in the same folder from an earlier command and must not pass as
        // this one's work. Both times are whole seconds, so a run that began in the second the
        // command started still counts.
        if (recordStart && *recordStart >= static_cast<long long>(started)) {
            // The reason stays empty, which makes rowOf use the record for the row instead of
            // replacing it.
            result.action = ACTION_RAN;
            result.outcome = record->value("Outcome", std::string(OUTCOME_NOT_RUN));
        } else {
            // The action keeps its default here, so rowOf recognises this case by its outcome and
            // shows the reason below.
            result.outcome = OUTCOME_INTERRUPTED;
            result.reason = INTERRUPTED_BEFORE + interruptionName(signal) + INTERRUPTED_AFTER;
        }
        results[tape.name] = result;
    }
}

// A folder of this batch's own in temp/BATCH_FOLDER/, named by its start time
// and process: made by this process (never one that was there, never through
// a link), so that two batches at once, or a link planted at a predictable
// name, never share or redirect its task list and job log. Empty with error
// when it cannot be made.
fs::path makeBatchFolder(const fs::path& temp, std::string& error) {
    std::error_code code;
    // The error code is not examined, since a temp folder that could not be made makes the mkdir
    // below fail, and that failure is reported.
    fs::create_directories(temp, code);
    const fs::path batches = temp / BATCH_FOLDER;
    // An existing entry is accepted at this level, because batches share this parent folder; what
    // kind of entry it is gets checked next.
    if (::mkdir(batches.c_str(), 0755) != 0 && errno != EEXIST) {
        error = batches.string() + ": " + std::strerror(errno);
        return {};
    }
    struct stat info {};
    // lstat looks at the entry itself, where stat would follow a link and report the folder it
    // points to.
    if (::lstat(batches.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        error = batches.string() + NOT_A_REAL_FOLDER;
        return {};
    }
    const fs::path folder = batches / (utcNowText() + "-" + std::to_string(::getpid()));
    // Plain mkdir is used because it fails when the name is taken, even by a link, whereas
    // create_directories would accept a folder that is already there.
    if (::mkdir(folder.c_str(), 0755) != 0) {
        error = folder.string() + ": " + std::strerror(errno);
        return {};
    }
    return folder;
}

// Creates file, which must not be there yet (nor a link at its name).
bool createEmptyFile(const fs::path& file, std::string& error) {
    // O_EXCL together with O_CREAT makes the check and the creation one step, so no other process
    // can put a file there in between.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = file.string() + ": " + std::strerror(errno);
        return false;
    }
    ::close(fd);
    return true;
}

// Runs the tapes through GNU parallel and returns the exit status. Problems before the engine
// starts return COLLECTION_NOT_RUN without touching the summary; after that, finish writes it even
// for an interrupted collection.
int runCollection(const BatchSettings& settings, const CollectionSettings& station, const fs::path& self,
                  const std::vector<CollectionTape>& tapes, const std::vector<NotAnalysedFile>& notAnalysed,
                  const std::string& version) {
    // Taken before any run can start, because markInterrupted compares the records' start times
    // with it.
    const std::time_t started = std::time(nullptr);
    std::map<std::string, TapeResult> results;
    const std::vector<CollectionTape> toRun = tapesToRun(tapes, station, version, results);
    sayWhatIsUpToDate(tapes, toRun.size(), station);
    // When a signal arrived during the checks above, nothing is started and every tape of toRun is
    // marked further down.
    if (!toRun.empty() && interruptionSignal() == 0) {
        if (!programAvailable("parallel")) {
            reportFailure(NO_PARALLEL);
            return COLLECTION_NOT_RUN;
        }
        // A login file says how many jobs each of its machines takes.
        const int cores = usableCores();
        // An explicit job count wins. With a login file and no count, 0 stands for leaving the
        // number to that file, and the message below words it so; otherwise the count comes from
        // this machine's cores.
        const int jobs = settings.jobs > 0                ? settings.jobs
                         : !settings.sshLoginFile.empty() ? 0
                                                          : defaultJobCount(cores);
        // Chosen once for the collection, so that each record states its
        // tape's count; the cores of the login file's machines are not known here.
        CollectionSettings running = station;
        if (running.decoderThreads == 0 && settings.sshLoginFile.empty())
            running.decoderThreads = decoderThreadsPerTape(cores, jobs, toRun.size());
        std::cout << STARTING << toRun.size() << STARTING_OF << tapes.size() << STARTING_JOBS;
        if (jobs > 0)
            std::cout << jobs << STARTING_AT_ONCE;
        else
            std::cout << STARTING_PER_LOGIN;
        if (running.decoderThreads > 0)
            std::cout << STARTING_DECODING << running.decoderThreads
                      << (running.decoderThreads == 1 ? STARTING_THREAD : STARTING_THREADS);
        std::cout << ".\n" << std::flush;
        std::string error;
        const fs::path folder = makeBatchFolder(station.working / TEMP_FOLDER, error);
        std::string tasks;
        for (const CollectionTape& tape : toRun) tasks += jobInputLine(tape);
        // The empty folder is tested first: joined to an empty path, the task file's name would be
        // relative and land in the current directory.
        if (folder.empty() || !writeFileAtomically((folder / TASKS_FILE).string(), tasks, &error) ||
            !createEmptyFile(folder / JOB_LOG, error)) {
            reportFailure(BATCH_FOLDER_FAILED + error);
            return COLLECTION_NOT_RUN;
        }
        int input[2], output[2];
        // Close-on-exec keeps this process's own pipe ends out of the engine. If it held a copy of
        // its input's write end, it would never see the end of that input.
        if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) return COLLECTION_NOT_RUN;
        ChildOptions options;
        options.stdinFd = input[0];
        options.stdoutFd = output[1];
        // A killed collection takes its engine, and through it every run, with it.
        options.parentDeathSignal = SIGKILL;
        // The engine inherits the read end of one pipe as its standard input and the write end of
        // the other as its standard output. This process must close its copies of both afterwards,
        // or followJobs would never see the output close.
        const pid_t parallel = startChild(
            "parallel",
            parallelArguments(self, running, jobs, folder / JOB_LOG, folder / TASKS_FILE, settings.sshLoginFile),
            options, error);
        ::close(input[0]);
        ::close(output[1]);
        if (parallel < 0) {
            reportFailure(error);
            ::close(input[1]);
            ::close(output[0]);
            return COLLECTION_NOT_RUN;
        }
        // The writer thread refers to this string without copying it, so it must outlive the join
        // below.
        const std::string lines = taskNumbers(toRun.size());
        // A large collection's job input fills the pipe before parallel has
        // read it: it is written beside the reading of the results.
        std::thread writer([fd = input[1], &lines] {
            size_t done = 0;
            // A pipe may accept only part of the data, so writing continues from done until all is
            // sent. Closing the descriptor afterwards tells the engine that no more tasks follow.
            while (done < lines.size()) {
                const ssize_t put = ::write(fd, lines.data() + done, lines.size() - done);
                if (put < 0 && errno == EINTR) continue;
                if (put <= 0) break;
                done += static_cast<size_t>(put);
            }
            ::close(fd);
        });
        // The results are read until the output closes before anything is waited for. Waiting for
        // the engine first could block both sides once its output had filled the pipe.
        followJobs(output[0], parallel, toRun, station, results);
        writer.join();
        ::close(output[0]);
        waitForChild(parallel);
    }
    // Read once, so that the reasons given to the tapes, the message and the exit status all name
    // the same signal.
    const int signal = interruptionSignal();
    if (signal == 0) return finish(tapes, notAnalysed, station, self, results, version);
    markInterrupted(toRun, station, signal, started, results);
    // Its status is dropped, because an interrupted collection reports the signal instead: 128
    // plus the number, thus 130 for SIGINT and 143 for SIGTERM.
    finish(tapes, notAnalysed, station, self, results, version);
    reportFailure(interruptionName(signal) + INTERRUPTED_REPORT);
    return 128 + signal;
}

// Every value the Slurm scripts hold, each with what it is (an option's value
// by the option's name).
std::vector<std::pair<std::string, std::string>> scriptValues(const fs::path& self, const CollectionSettings& station,
                                                              const SlurmSettings& slurm, const fs::path& folder,
                                                              const std::vector<std::string>& summaryArguments) {
    std::vector<std::pair<std::string, std::string>> values = {
        {"--partition", slurm.partition}, {SCRIPT_LOG_FOLDER, folder.string()}, {SELF_PATH, self.string()}};
    std::vector<std::string> args = sharedWorkerArguments(station);
    args.insert(args.end(), summaryArguments.begin(), summaryArguments.end());
    std::string option;
    for (const std::string& arg : args) {
        // An argument starting with two dashes becomes the current name, and what follows is filed
        // under it. "--speed" and "15" would give the pairs (--speed, --speed) and (--speed, 15),
        // so a problem with either can be traced to its option.
        if (arg.rfind("--", 0) == 0) option = arg;
        values.emplace_back(option, arg);
    }
    return values;
}

// sbatch's own words, each line indented under the report.
void reportSbatchWords(const std::string& said) {
    std::istringstream lines(said);
    std::string line;
    bool any = false;
    // Blank lines are skipped, and when nothing else was said a placeholder is printed, so the
    // report's closing "sbatch said:" is not left hanging.
    while (std::getline(lines, line))
        if (!line.empty()) {
            reportFailure("  " + line);
            any = true;
        }
    if (!any) reportFailure(SBATCH_SAID_NOTHING);
}

// Writes a task file, an array script and a summary script into a folder of their own, then either
// prints the commands to submit them or submits both. COLLECTION_OK here means written or
// submitted; the tapes' outcomes come later, from the summary job.
int writeSlurm(const BatchSettings& settings, const CollectionSettings& station, const fs::path& self,
               const std::vector<CollectionTape>& tapes, const std::vector<NotAnalysedFile>& notAnalysed,
               const std::string& version) {
    std::map<std::string, TapeResult> results;
    const std::vector<CollectionTape> toRun = tapesToRun(tapes, station, version, results);
    sayWhatIsUpToDate(tapes, toRun.size(), station);
    // With nothing to submit, the summary is written at once and its status returned.
    if (toRun.empty()) return finish(tapes, notAnalysed, station, self, results, version);

    const fs::path folder =
        station.working / TEMP_FOLDER / SLURM_FOLDER / (utcNowText() + "-" + std::to_string(::getpid()));
    SlurmSettings slurm = settings.slurm;
    // Without a job count the limit equals the number of tasks, so 40 tapes may all run together
    // as far as this setting goes.
    slurm.maxRunning = settings.jobs > 0 ? settings.jobs : static_cast<int>(toRun.size());
    // Each task decodes on the cores Slurm gives it.
    CollectionSettings running = station;
    // Each array task handles one tape, hence one job and one tape to share the CPUs of the task.
    if (running.decoderThreads == 0) running.decoderThreads = decoderThreadsPerTape(slurm.cpusPerTask, 1, 1);
    const std::vector<std::string> summaryArguments = collectionArguments(settings, station, "--summary-only");
    // Checked before the folder is made, so a value that the scripts cannot hold leaves nothing on
    // disk. The values come from the same settings and arguments that the scripts are built from
    // below.
    if (const std::string problem = slurmScriptProblem(scriptValues(self, running, slurm, folder, summaryArguments));
        !problem.empty()) {
        reportFailure(SLURM_NOT_WRITTEN + problem);
        return COLLECTION_NOT_RUN;
    }
    // sbatch is needed only for submitting; scripts can also be written on a machine without it.
    if (settings.submit && !programAvailable("sbatch")) {
        reportFailure(NO_SBATCH);
        return COLLECTION_NOT_RUN;
    }
    std::error_code code;
    // A failure shows up when the first file is written into the folder, and is reported there.
    fs::create_directories(folder, code);
    std::string lines;
    for (const CollectionTape& tape : toRun) lines += jobInputLine(tape);
    const std::string summaryScript = slurmSummaryScript(self, summaryArguments, slurm, folder);
    std::string error;
    // The writes stop at the first failure, whose text is then in error. All three files are in
    // place before anything is submitted.
    if (!writeFileAtomically((folder / TASKS_FILE).string(), lines, &error) ||
        !writeFileAtomically(
            (folder / ARRAY_SCRIPT).string(),
            slurmArrayScript(self, running, folder / TASKS_FILE, static_cast<int>(toRun.size()), slurm, folder),
            &error) ||
        !writeFileAtomically((folder / SUMMARY_SCRIPT).string(), summaryScript, &error)) {
        reportFailure(error);
        return COLLECTION_NOT_RUN;
    }
    // The array's job id is not known yet, so the second command shows a placeholder for the user
    // to fill in. The paths are quoted for the shell because the lines are meant to be copied.
    if (!settings.submit) {
        std::cout << SLURM_WRITTEN << toRun.size() << SLURM_WRITTEN_TAPES << "\n  sbatch "
                  << shellQuoted((folder / ARRAY_SCRIPT).string()) << "\n"
                  << SLURM_THEN << "\n  sbatch --dependency=afterany:<array job id> "
                  << shellQuoted((folder / SUMMARY_SCRIPT).string()) << "\n";
        return COLLECTION_OK;
    }
    bool ok = false;
    std::string said;
    std::string arrayJob = outputOf("sbatch", {"--parsable", (folder / ARRAY_SCRIPT).string()}, ok, &said);
    // With --parsable sbatch prints the job id, followed by a semicolon and the cluster's name
    // where there is one: "123;west" becomes "123". Without either separator the whole text is
    // kept.
    arrayJob = arrayJob.substr(0, arrayJob.find_first_of(";\n"));
    // An empty id is refused even when sbatch reports success, since the summary job's dependency
    // could not be written without it.
    if (!ok || arrayJob.empty()) {
        // Nothing was submitted: the scripts of a refused submission are not kept.
        fs::remove_all(folder, code);
        reportFailure(std::string(SBATCH_FAILED) + ARRAY_SCRIPT + SBATCH_FOLDER_REMOVED);
        reportSbatchWords(said);
        return COLLECTION_NOT_RUN;
    }
    // The dependency afterany releases the summary job once the array has ended, whether or not
    // its tasks succeeded, so failed tapes are summarised too.
    std::string summaryJob = outputOf(
        "sbatch", {"--parsable", "--dependency=afterany:" + arrayJob, (folder / SUMMARY_SCRIPT).string()}, ok, &said);
    summaryJob = summaryJob.substr(0, summaryJob.find_first_of(";\n"));
    // The folder stays this time, unlike after a refused array, and the message gives the array's
    // id so that the summary can be made by hand.
    if (!ok || summaryJob.empty()) {
        // The array runs, and its tasks read the folder's task file.
        reportFailure(SBATCH_FAILED + (folder / SUMMARY_SCRIPT).string() + SBATCH_ARRAY_JOB + arrayJob +
                      SBATCH_ARRAY_RUNS);
        reportSbatchWords(said);
        return COLLECTION_NOT_RUN;
    }
    std::cout << SLURM_SUBMITTED << arrayJob << SLURM_SUMMARY_JOB << summaryJob << "\n";
    return COLLECTION_OK;
}

}  // namespace

// Picks the path for the mode. Help and version return before the station is resolved, a single
// tape before the collection is loaded, and a summary alone before a working vistrel is required.
int runBatch(const BatchSettings& settings, const fs::path& self) {
    if (settings.mode == BatchMode::help) {
        std::cout << batchUsageText();
        return 0;
    }
    if (settings.mode == BatchMode::version) {
        std::cout << versionLine(PROGRAM_NAME) << "\n";
        return 0;
    }
    const CollectionSettings station = resolveStation(settings, self);
    if (settings.mode == BatchMode::runOne) {
        // Set before the tape is run, so that a worker whose parent dies is sent SIGTERM and does
        // not go on by itself.
        endWithParent(SIGTERM);
        CollectionTape tape = settings.oneTape;
        std::string error;
        // With a task list, the tape is read from the line the task number selects; otherwise the
        // one given on the command line is used.
        if (!settings.taskList.empty() && !readTaskLine(settings.taskList, settings.task, tape, error)) {
            reportFailure(error);
            return 1;
        }
        const TapeResult result = runTape(station, tape, vistrelVersion(station.vistrel));
        std::cout << resultLine(result) << "\n" << std::flush;
        // The status tells whether the run was cut off, not whether the tape is ok: an ordinary
        // failure still returns 0, and its outcome travels in the result line.
        return result.outcome == OUTCOME_KILLED || (result.action == ACTION_RAN && result.exitStatus < 0) ? 1 : 0;
    }

    std::vector<CollectionTape> tapes;
    std::vector<NotAnalysedFile> notAnalysed;
    if (!loadTapes(settings, station, tapes, notAnalysed)) return COLLECTION_NOT_RUN;
    if (tapes.empty()) {
        reportFailure(NO_TAPES + (station.working / VIDEO_FOLDER).string());
        return COLLECTION_NOT_RUN;
    }
    const std::string version = vistrelVersion(station.vistrel);
    // Handled before the version check, so a summary can be written from existing records where
    // vistrel does not start; the version passed on is then empty.
    if (settings.mode == BatchMode::summaryOnly) return finish(tapes, notAnalysed, station, self, {}, version);
    if (version.empty()) {
        reportFailure(NO_VISTREL + station.vistrel.string());
        return COLLECTION_NOT_RUN;
    }
    if (settings.mode == BatchMode::slurm) return writeSlurm(settings, station, self, tapes, notAnalysed, version);
    // Signals are caught only for a collection run here, where followJobs watches for them and
    // stops the engine. This must come before runCollection, whose first check already asks for a
    // signal.
    catchInterruptions();
    return runCollection(settings, station, self, tapes, notAnalysed, version);
}
