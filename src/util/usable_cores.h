#pragma once
// The processors this process may keep busy: the machine's online processors,
// or fewer under an affinity mask (taskset, a cpuset cgroup, a Slurm
// allocation confined by its task plugin), a cgroup processor quota (a
// container's --cpus, systemd's CPUQuota=) or a Slurm task's
// SLURM_CPUS_PER_TASK. Thread counts of decoders and writers follow it, so that
// a run pinned to two cores does not start threads for fifteen.

#include <optional>
#include <string>

// At least 1.
int usableCores();

// The whole processors a quota of quotaUs per periodUs allows, rounded up;
// nothing for no quota (a quota of 0 or less, cgroup v1's -1).
std::optional<int> coresOfQuota(long long quotaUs, long long periodUs);

// The same from the text of cgroup v2's cpu.max ("max 100000", "150000 100000").
std::optional<int> coresOfCpuMax(const std::string& text);
