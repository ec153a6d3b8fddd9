#include "batch/engines.h"

#include <algorithm>
#include <sstream>

namespace fs = std::filesystem;

namespace {

constexpr const char* WORKER_OPTION = "--run-one";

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

std::string slurmHead(const std::string& jobName, const SlurmSettings& slurm, const fs::path& logFolder,
                      const std::string& outputPattern) {
    std::string text = "#!/bin/bash\n";
    text += "#SBATCH --job-name=" + jobName + "\n";
    text += "#SBATCH --cpus-per-task=" + std::to_string(slurm.cpusPerTask) + "\n";
    text += "#SBATCH --output=" + (logFolder / outputPattern).string() + "\n";
    if (!slurm.partition.empty()) text += "#SBATCH --partition=" + slurm.partition + "\n";
    return text;
}

}  // namespace

int defaultJobCount(int cores) { return std::max(1, cores / 2); }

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
    if (station.force) args.push_back("--force");
    if (station.retryFailures) args.push_back("--retry-failed");
    return args;
}

std::vector<std::string> parallelArguments(const fs::path& self, const CollectionSettings& station, int jobs,
                                           const fs::path& joblog, const fs::path& sshLoginFile) {
    // --quote passes every word of the command as it is; the tape's columns
    // are quoted by parallel itself.
    std::vector<std::string> args = {"--will-cite", "--quote",       "--jobs",   std::to_string(jobs),
                                     "--joblog",    joblog.string(), "--colsep", "\t"};
    if (!sshLoginFile.empty()) {
        args.push_back("--sshloginfile");
        args.push_back(sshLoginFile.string());
    }
    args.push_back(self.string());
    for (const char* word : {WORKER_OPTION, "{1}", "--brands", "{2}", "--speed", "{3}"}) args.push_back(word);
    for (const std::string& arg : sharedWorkerArguments(station)) args.push_back(arg);
    return args;
}

std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string slurmArrayScript(const fs::path& self, const CollectionSettings& station, const fs::path& tasksFile,
                             int taskCount, const SlurmSettings& slurm, const fs::path& logFolder) {
    std::string text = slurmHead("vistrel_batch", slurm, logFolder, "tape-%A_%a.out");
    text += "#SBATCH --array=1-" + std::to_string(taskCount) + "%" + std::to_string(slurm.maxRunning) + "\n";
    text += "# One tape per array task: line SLURM_ARRAY_TASK_ID of the task file.\n";
    text += "set -euo pipefail\n";
    text += "line=$(sed -n \"${SLURM_ARRAY_TASK_ID}p\" " + shellQuoted(tasksFile.string()) + ")\n";
    text += "IFS=$'\\t' read -r files brands speed <<< \"$line\"\n";
    text += "exec " + shellQuoted(self.string()) + " " + WORKER_OPTION +
            " \"$files\" --brands \"$brands\" --speed \"$speed\"";
    for (const std::string& arg : sharedWorkerArguments(station)) text += " " + shellQuoted(arg);
    return text + "\n";
}

std::string slurmSummaryScript(const fs::path& self, const std::vector<std::string>& collectionArguments,
                               const SlurmSettings& slurm, const fs::path& logFolder) {
    SlurmSettings one = slurm;
    one.cpusPerTask = 1;
    std::string text = slurmHead("vistrel_batch_summary", one, logFolder, "summary-%j.out");
    text += "set -euo pipefail\n";
    text += "exec " + quotedWords(self, collectionArguments) + "\n";
    return text;
}
