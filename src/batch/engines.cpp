/*
 * Turns a station's settings and tape list into what the engines run: an argument list for GNU
 * parallel, and bash scripts for a Slurm array and its summary job. Parallel's command and the
 * array script both end with sharedWorkerArguments, so a tape gets the same options on either
 * engine. jobInputLine writes a tape's line, and readTaskLine, or sed and read in the array
 * script, takes it apart again, so they must agree on the field order. The script builders check
 * nothing themselves, so slurmScriptProblem must accept the values first.
 */
#include "batch/engines.h"

#include <algorithm>
#include <optional>
#include <sstream>

#include "config/run_options.h"
#include "util/input_file.h"
#include "util/utf8.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* WORKER_OPTION = "--run-one";
constexpr const char* TASK_LIST_OPTION = "--task-list";
constexpr const char* TASK_OPTION = "--task";
constexpr const char* TASK_NOT_FOUND = " holds no tape on line ";
constexpr const char* SCRIPT_CANNOT_CARRY =
    " holds a line feed or another control character, which a Slurm script cannot carry: ";
constexpr const char* SCRIPT_NO_BACKSLASH =
    " holds a backslash, which would keep Slurm from naming each task's output file: ";

std::string speedText(float speed) {
    std::ostringstream text;
    text << speed;
    return text.str();
}

std::string quotedWords(const fs::path& self, const std::vector<std::string>& args) {
    std::string line = shellQuoted(self.string());
    for (const std::string& arg : args) line += " " + shellQuoted(arg);
    return line;
}

// A value as an #SBATCH line carries it: sbatch splits the line at white
// space, ends it at an unquoted '#', takes quotes away and lets a backslash
// stand for the character after it. A value with none of these is written as
// it is; any other in double quotes, with a backslash before '"' and '\'.
std::string directiveValue(const std::string& value) {
    if (value.find_first_of(" \t\"'\\#") == std::string::npos) return value;
    std::string quoted = "\"";
    for (const char c : value) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// A folder as the start of an --output file pattern, in which '%' starts a
// replacement: "%%" is a percent sign.
std::string patternFolder(const fs::path& folder) {
    std::string text;
    for (const char c : folder.string()) text += c == '%' ? std::string("%%") : std::string(1, c);
    return text;
}

std::string slurmHead(const std::string& jobName, const SlurmSettings& slurm, const fs::path& logFolder,
                      const std::string& outputPattern) {
    std::string text = "#!/bin/bash\n";
    // The name goes in unquoted, so it must hold no white space, quote, '#' or backslash, as with
    // both callers' fixed names.
    text += "#SBATCH --job-name=" + jobName + "\n";
    text += "#SBATCH --cpus-per-task=" + std::to_string(slurm.cpusPerTask) + "\n";
    // Only the folder's percent signs are doubled, since Slurm must still replace those of
    // outputPattern: /data/50% with tape-%A_%a.out gives /data/50%%/tape-%A_%a.out.
    text += "#SBATCH --output=" + directiveValue(patternFolder(logFolder) + "/" + outputPattern) + "\n";
    if (!slurm.partition.empty()) text += "#SBATCH --partition=" + directiveValue(slurm.partition) + "\n";
    return text;
}

bool holdsControlCharacter(const std::string& text) {
    // Without the cast, a UTF-8 byte such as 0xC3 is negative where char is signed, so it would
    // count as below 0x20 and an accented name would be refused.
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
    return false;
}

}  // namespace

int defaultJobCount(int cores) { return std::max(1, cores); }

int decoderThreadsPerTape(int cores, int jobs, size_t tapes) {
    // At least 1, so that the division holds when jobs or tapes is 0. With 16 cores, 8 jobs and 3
    // tapes, atOnce is 3 and each tape gets 16 / 3 = 5 threads, if the maximum allows; 4 cores
    // with 8 jobs and 8 tapes give 0, raised to 1.
    const long long atOnce = std::max(1LL, std::min<long long>(jobs, static_cast<long long>(tapes)));
    return static_cast<int>(std::clamp<long long>(cores / atOnce, 1, MAX_DECODER_THREADS));
}

std::string jobInputLine(const CollectionTape& tape) {
    return tape.filesName + "\t" + (tape.brands ? "true" : "false") + "\t" + speedText(tape.speed) + "\n";
}

std::vector<std::string> sharedWorkerArguments(const CollectionSettings& station) {
    std::vector<std::string> args = {
        "--working",   station.working.string(),   "--config",      station.config.string(),
        "--templates", station.templates.string(), "--area-folder", station.areaFolder.string(),
        "--vistrel",   station.vistrel.string()};
    const std::vector<std::string> stationFile = stationFileArguments(station);
    args.insert(args.end(), stationFile.begin(), stationFile.end());
    if (station.robust) args.push_back("--robust");
    const std::vector<std::string> threads = decoderThreadsArguments(station);
    args.insert(args.end(), threads.begin(), threads.end());
    if (station.force) args.push_back("--force");
    if (station.retryFailures) args.push_back("--retry-failed");
    return args;
}

std::vector<std::string> parallelArguments(const fs::path& self, const CollectionSettings& station, int jobs,
                                           const fs::path& joblog, const fs::path& tasksFile,
                                           const fs::path& sshLoginFile) {
    // --quote passes every word of the command as it is; the job's input is
    // only its line number in the task list, which the worker reads itself.
    std::vector<std::string> args = {"--will-cite", "--quote", "--joblog", joblog.string()};
    // --jobs applies to every machine and overrides the login file's counts.
    if (jobs > 0) args.insert(args.begin() + 2, {"--jobs", std::to_string(jobs)});
    if (!sshLoginFile.empty()) {
        args.push_back("--sshloginfile");
        args.push_back(sshLoginFile.string());
    }
    // Parallel's own options must all come before this word: it takes the first word that is not
    // an option as the start of the command. In that command it replaces {} with one line of its
    // input, a number from taskNumbers.
    args.push_back(self.string());
    for (const char* word : {TASK_LIST_OPTION, tasksFile.c_str(), TASK_OPTION, "{}"}) args.push_back(word);
    for (const std::string& arg : sharedWorkerArguments(station)) args.push_back(arg);
    return args;
}

std::string taskNumbers(size_t count) {
    std::string lines;
    for (size_t number = 1; number <= count; ++number) lines += std::to_string(number) + "\n";
    return lines;
}

bool readTaskLine(const fs::path& tasksFile, long long number, CollectionTape& tape, std::string& error) {
    // Set in advance so that every early return below carries the message; only success clears it.
    error = escapedForMessage(tasksFile.string()) + TASK_NOT_FOUND + std::to_string(number);
    const std::optional<std::string> text = readRegularFile(tasksFile.string(), MAX_TASK_LIST_BYTES);
    if (!text || number < 1) return false;
    size_t start = 0;
    for (long long line = 1; line < number; ++line) {
        start = text->find('\n', start);
        if (start == std::string::npos) return false;
        ++start;
    }
    // The line must end in a line feed, as jobInputLine writes it, so a last line cut short is
    // refused rather than read as a tape. A number just past the end also fails here, with start
    // at the end of the text.
    const size_t end = text->find('\n', start);
    if (end == std::string::npos) return false;
    const std::string line = text->substr(start, end - start);
    // A line with a single tab gives the same position twice and is refused.
    const size_t firstTab = line.find('\t'), secondTab = line.rfind('\t');
    if (firstTab == std::string::npos || secondTab == firstTab) return false;
    const std::optional<bool> brands = parseBrands(line.substr(firstTab + 1, secondTab - firstTab - 1));
    const std::optional<float> speed = parseSpeed(line.substr(secondTab + 1));
    if (!brands || !speed) return false;
    // The tape is filled only after both values have parsed, so a failed call leaves it as it was.
    tape.filesName = line.substr(0, firstTab);
    tape.name = tapeNameOf(tape.filesName);
    tape.brands = *brands;
    tape.speed = *speed;
    error.clear();
    return true;
}

std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    // A single quote cannot stand within single quotes, so it closes them, adds an escaped quote
    // and opens them again: it's becomes 'it'\''s'.
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string slurmScriptProblem(const std::vector<std::pair<std::string, std::string>>& values) {
    for (const auto& [what, value] : values) {
        if (holdsControlCharacter(value)) return what + SCRIPT_CANNOT_CARRY + escapedForMessage(value);
        // A backslash in an output file's name stops sbatch from replacing
        // its %A, %a and %j: every task would write the same file.
        if (what == SCRIPT_LOG_FOLDER && value.find('\\') != std::string::npos)
            return what + SCRIPT_NO_BACKSLASH + escapedForMessage(value);
    }
    return "";
}

std::string slurmArrayScript(const fs::path& self, const CollectionSettings& station, const fs::path& tasksFile,
                             int taskCount, const SlurmSettings& slurm, const fs::path& logFolder) {
    std::string text = slurmHead("vistrel_batch", slurm, logFolder, "tape-%A_%a.out");
    // Must follow the head directly, because sbatch stops reading directives at the first command.
    // 40 tasks with maxRunning 8 give 1-40%8; the numbers start at 1 to match sed's line numbers.
    text += "#SBATCH --array=1-" + std::to_string(taskCount) + "%" + std::to_string(slurm.maxRunning) + "\n";
    text += "# One tape per array task: line SLURM_ARRAY_TASK_ID of the task file.\n";
    text += "set -euo pipefail\n";
    text += "line=$(sed -n \"${SLURM_ARRAY_TASK_ID}p\" " + shellQuoted(tasksFile.string()) + ")\n";
    // With only a tab in IFS, spaces in a file name stay, leading ones too, and -r keeps its
    // backslashes.
    text += "IFS=$'\\t' read -r files brands speed <<< \"$line\"\n";
    // exec puts the worker in the shell's place, so the worker's exit status becomes the task's.
    text += "exec " + shellQuoted(self.string()) + " " + WORKER_OPTION +
            " \"$files\" --brands \"$brands\" --speed \"$speed\"";
    for (const std::string& arg : sharedWorkerArguments(station)) text += " " + shellQuoted(arg);
    return text + "\n";
}

std::string slurmSummaryScript(const fs::path& self, const std::vector<std::string>& collectionArguments,
                               const SlurmSettings& slurm, const fs::path& logFolder) {
    // A copy, so that the summary job asks for one CPU but keeps the caller's partition.
    SlurmSettings one = slurm;
    one.cpusPerTask = 1;
    std::string text = slurmHead("vistrel_batch_summary", one, logFolder, "summary-%j.out");
    text += "set -euo pipefail\n";
    text += "exec " + quotedWords(self, collectionArguments) + "\n";
    return text;
}
