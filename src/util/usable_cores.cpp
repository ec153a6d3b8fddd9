/*
 * Counts the processors this process may use as the lowest of several independent limits. The
 * affinity mask gives the starting count, with the online processors as a fallback; cgroup quotas
 * and Slurm's variables can then only lower it. A source that is missing or cannot be parsed
 * yields nullopt, which sets no limit.
 */
#include "util/usable_cores.h"

#include <sched.h>
#include <sys/sysinfo.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* CGROUP_ROOT = "/sys/fs/cgroup";
// Where cgroup v1 mounts the processor controller, and where a hybrid layout
// mounts v2 beside it.
constexpr const char* V1_CPU_FOLDERS[] = {"cpu", "cpu,cpuacct"};
constexpr const char* V2_FOLDERS[] = {"", "unified"};

// A file that cannot be opened gives empty text, which coresOfCpuMax turns into no limit.
std::string fileText(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::optional<long long> fileNumber(const fs::path& path) {
    std::ifstream in(path);
    long long value = 0;
    if (in >> value) return value;
    return std::nullopt;
}

// An empty cores changes nothing; an empty lowest takes the first count that comes.
void keepLower(std::optional<int>& lowest, std::optional<int> cores) {
    if (cores && (!lowest || *cores < *lowest)) lowest = cores;
}

// The lowest quota on the way from folder (a cgroup) up to the controller's
// root: a limit set on a parent holds for every child.
template <typename QuotaOf>
void lowestQuotaUpwards(const fs::path& root, const std::string& cgroup, QuotaOf quotaOf, std::optional<int>& lowest) {
    // relative_path drops the leading slash; joined as it stands, an absolute cgroup path would
    // replace root.
    fs::path folder = root / fs::path(cgroup).relative_path();
    for (;;) {
        keepLower(lowest, quotaOf(folder));
        if (folder == root || !folder.has_parent_path() || folder.parent_path() == folder) break;
        folder = folder.parent_path();
    }
}

// The processors the cgroups of this process allow, from /proc/self/cgroup.
std::optional<int> cgroupQuotaCores() {
    std::ifstream in("/proc/self/cgroup");
    std::optional<int> lowest;
    for (std::string line; std::getline(in, line);) {
        // "<id>:<controllers>:<path>"; v2 has id 0 and no controllers.
        const size_t first = line.find(':'), second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string cgroup = line.substr(second + 1);
        if (controllers.empty()) {
            for (const char* folder : V2_FOLDERS)
                lowestQuotaUpwards(
                    fs::path(CGROUP_ROOT) / folder, cgroup,
                    [](const fs::path& at) { return coresOfCpuMax(fileText(at / "cpu.max")); }, lowest);
            continue;
        }
        std::istringstream names(controllers);
        bool cpu = false;
        // Whole names are compared, because cpuset and cpuacct also begin with "cpu".
        for (std::string name; std::getline(names, name, ',');) cpu = cpu || name == "cpu";
        if (!cpu) continue;
        for (const char* folder : V1_CPU_FOLDERS)
            lowestQuotaUpwards(
                fs::path(CGROUP_ROOT) / folder, cgroup,
                [](const fs::path& at) -> std::optional<int> {
                    const std::optional<long long> quota = fileNumber(at / "cpu.cfs_quota_us");
                    const std::optional<long long> period = fileNumber(at / "cpu.cfs_period_us");
                    return quota && period ? coresOfQuota(*quota, *period) : std::nullopt;
                },
                lowest);
    }
    return lowest;
}

std::optional<int> slurmTaskCores() {
    const char* job = std::getenv("SLURM_JOB_ID");
    const char* cores = std::getenv("SLURM_CPUS_PER_TASK");
    // Both variables must be set: a count without a job id is ignored.
    if (!job || !cores) return std::nullopt;
    char* end = nullptr;
    const long value = std::strtol(cores, &end, 10);
    // The whole value must be a number of at least 1; "4x" and "0" set no limit.
    if (end == cores || *end != '\0' || value < 1) return std::nullopt;
    // Capped at 1048576 before narrowing, so that a huge value still fits an int.
    return static_cast<int>(std::min<long>(value, 1 << 20));
}

}  // namespace

std::optional<int> coresOfQuota(long long quotaUs, long long periodUs) {
    if (quotaUs <= 0 || periodUs <= 0) return std::nullopt;
    // Adding periodUs - 1 makes the division round up: 150000 per 100000 gives 249999 / 100000, so
    // 2 cores.
    return static_cast<int>(std::max<long long>(1, (quotaUs + periodUs - 1) / periodUs));
}

std::optional<int> coresOfCpuMax(const std::string& text) {
    std::istringstream in(text);
    std::string quota;
    long long period = 0;
    // Quota and period must both be there; empty text fails here too.
    if (!(in >> quota >> period) || quota == "max") return std::nullopt;
    char* end = nullptr;
    const long long value = std::strtoll(quota.c_str(), &end, 10);
    if (end == quota.c_str() || *end != '\0') return std::nullopt;
    return coresOfQuota(value, period);
}

int usableCores() {
    std::optional<int> cores;
    cpu_set_t set;
    // The call can fail where the kernel's mask is larger than cpu_set_t; the online count then
    // stands in.
    if (::sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0) cores = CPU_COUNT(&set);
    // get_nprocs, not sysconf: vistrel answers sysconf's processor query with
    // its decoder count when it is given one (video/decoder_threads.h).
    if (!cores) cores = std::max(1, ::get_nprocs());
    // cores holds a value from here on, so each step can only lower it: a mask of 16, a quota of 4
    // and a Slurm count of 8 give 4.
    keepLower(cores, cgroupQuotaCores());
    keepLower(cores, slurmTaskCores());
    return std::max(1, *cores);
}
