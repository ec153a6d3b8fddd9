/*
 * Brings up a private Slurm cluster for a test and takes it down again. Starting checks that the
 * programs are installed, then runs munged and waits for its socket, writes slurm.conf, and starts
 * slurmctld and slurmd, which authenticate through that socket. The SlurmCluster carries the
 * process numbers, folders and client environment from the start to the queue query and the stop.
 * A failed start returns with started false and the cause in whyNot, after stopping whatever was
 * already running. The daemons must stay direct children of the test process, because waiting for
 * them and stopping them both rely on waitpid.
 */
#include "slurm_cluster.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "test_support.h"

namespace fs = std::filesystem;

namespace batchtest {

namespace {

// The node's name in slurm.conf, in its partition and in slurmd's -N option. The three must agree,
// or slurmd cannot find its own entry.
constexpr const char* NODE = "vtnode";

// Searches PATH and then the sbin folders, which hold daemons but are often missing from an
// ordinary user's PATH.
bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(std::string(path ? path : "") + ":/usr/sbin:/sbin");
    std::string folder;
    // Empty pieces, as from "::" or an unset PATH, are skipped. They would otherwise test for the
    // program in the root folder.
    while (std::getline(folders, folder, ':'))
        if (!folder.empty() && ::access((folder + "/" + program).c_str(), X_OK) == 0) return true;
    return false;
}

// Gives the full path that execv needs, as execv does not search PATH. The first folder with an
// executable of that name wins, and the bare name comes back when none has it.
std::string programPath(const std::string& program) {
    for (const char* folder : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"})
        if (::access((std::string(folder) + program).c_str(), X_OK) == 0) return std::string(folder) + program;
    return program;
}

// A port nobody listens on now.
int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves the port at 0, which asks the kernel to pick a free one.
    // getsockname then reads back its choice, and the result stays -1 if either call fails.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// Starts a daemon in the foreground, its output to logFile; it is killed when
// the test process ends, however it ends.
pid_t startDaemon(const std::vector<std::string>& command, const fs::path& logFile,
                  const std::map<std::string, std::string>& env) {
    // Taken before the fork so that the child can tell whether its parent is still the same
    // process.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    // The parent leaves here with the child's number, or with -1 when fork failed, which running
    // and stop treat as no process.
    if (pid != 0) return pid;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent ended before prctl took effect, its death signal would never come. The child
    // then has another parent and leaves by itself.
    if (::getppid() != parent) ::_exit(127);
    const int out = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::setsid();
    // Added to the inherited environment, replacing variables of the same name.
    for (const auto& [key, value] : env) ::setenv(key.c_str(), value.c_str(), 1);
    // Holds pointers into the strings of command, ended by the null pointer that execv requires.
    std::vector<char*> argv;
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
}

// Polls about every 100 ms until the predicate holds or the time is up. The steady clock keeps the
// limit right when the system time is changed.
bool waitFor(const std::function<bool()>& predicate, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (predicate()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // One last look, so that a success during the final sleep still counts.
    return predicate();
}

// waitpid gives 0 while the child lives. Once it has ended, the first call collects it and later
// calls give -1, so the answer stays false.
bool running(pid_t pid) { return pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0; }

// The last 1500 bytes at most, to keep whyNot readable. A file that cannot be opened gives an
// empty text.
std::string tail(const fs::path& file) {
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.size() > 1500 ? text.substr(text.size() - 1500) : text;
}

void stop(pid_t& pid) {
    // A number of 0 or below would make kill signal a whole group of processes instead of one
    // daemon.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    // Allows 50 * 100 ms = 5 seconds for an orderly end before SIGKILL. If the loop has already
    // collected the child, the next waitpid gives -1 rather than 0 and the kill is skipped.
    for (int i = 0; i < 50 && ::waitpid(pid, nullptr, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (::waitpid(pid, nullptr, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    // Makes a second stop do nothing, so a number the system has since given to another process is
    // not signalled.
    pid = -1;
}

}  // namespace

SlurmCluster startSlurmCluster(const fs::path& folder) {
    SlurmCluster cluster;
    cluster.folder = folder;
    // Checked before any folder is made or daemon started, so a machine without Slurm has nothing
    // to clean up.
    for (const char* program : {"munged", "slurmctld", "slurmd", "sbatch", "squeue", "sinfo"}) {
        if (!onPath(program)) {
            cluster.whyNot = std::string(program) + " is not installed (Debian packages slurm-wlm and munge)";
            return cluster;
        }
    }
    const fs::path munge = folder / "munge";
    fs::create_directories(munge);
    fs::create_directories(folder / "state");
    fs::permissions(munge, fs::perms::owner_all, fs::perm_options::replace);
    // A writable array, because mkdtemp replaces the six X characters in place.
    char shortFolder[] = "/tmp/vistrel-slurm.XXXXXX";
    if (!::mkdtemp(shortFolder)) {
        cluster.whyNot = "cannot make a folder for the sockets under /tmp";
        return cluster;
    }
    cluster.socketFolder = shortFolder;
    // mkdtemp leaves the folder open to its owner alone. The execute bits let other users reach
    // the socket by its path without being able to list the folder.
    fs::permissions(cluster.socketFolder, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::replace);
    fs::create_directories(cluster.socketFolder / "spool");
    {
        // A new random key for each cluster, so that credentials made in one are not valid in
        // another.
        std::ifstream random("/dev/urandom", std::ios::binary);
        std::string key(1024, '\0');
        random.read(key.data(), static_cast<std::streamsize>(key.size()));
        testing_support::writeFile(munge / "munge.key", key);
        fs::permissions(munge / "munge.key", fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    }
    const fs::path socket = cluster.socketFolder / "munge.socket";
    // In the foreground munged does not detach, so the number kept here is the daemon's own and
    // not that of a parent that has already left.
    cluster.munged = startDaemon(
        {programPath("munged"), "--foreground", "--force", "--socket=" + socket.string(),
         "--key-file=" + (munge / "munge.key").string(), "--pid-file=" + (munge / "munged.pid").string(),
         "--seed-file=" + (munge / "munged.seed").string(), "--log-file=" + (munge / "munged.log").string()},
        munge / "munged.out", {});
    // The wait also ends when munged dies, so a failed start is reported without using up the 10
    // seconds. The second test for the socket tells the two endings apart.
    if (!waitFor([&] { return fs::exists(socket) || !running(cluster.munged); }, 10000) || !fs::exists(socket)) {
        cluster.whyNot = "munged did not start: " + tail(munge / "munged.out") + tail(munge / "munged.log");
        stopSlurmCluster(cluster);
        return cluster;
    }

    // getpwuid gives null for a user number without an account entry.
    const passwd* user = ::getpwuid(::getuid());
    const std::string userName = user ? user->pw_name : "root";
    const int controllerPort = freePort(), nodePort = freePort();
    const fs::path conf = folder / "slurm.conf";
    // AuthInfo points Slurm at this cluster's munged instead of the system's socket. The node has
    // two CPUs, so two tasks of one CPU each can run side by side.
    std::ostringstream text;
    text << "ClusterName=vistreltest\n"
         << "SlurmctldHost=localhost\n"
         << "SlurmctldPort=" << controllerPort << "\n"
         << "SlurmdPort=" << nodePort << "\n"
         << "SlurmUser=" << userName << "\nSlurmdUser=" << userName << "\n"
         << "AuthType=auth/munge\nCredType=cred/munge\n"
         << "AuthInfo=socket=" << socket.string() << "\n"
         << "StateSaveLocation=" << (folder / "state").string() << "\n"
         << "SlurmdSpoolDir=" << (cluster.socketFolder / "spool").string() << "\n"
         << "SlurmctldPidFile=" << (folder / "slurmctld.pid").string() << "\n"
         << "SlurmdPidFile=" << (folder / "slurmd.pid").string() << "\n"
         << "SlurmctldLogFile=" << (folder / "slurmctld.log").string() << "\n"
         << "SlurmdLogFile=" << (folder / "slurmd.log").string() << "\n"
         << "ProctrackType=proctrack/linuxproc\nTaskPlugin=task/none\n"
         << "SelectType=select/cons_tres\nSelectTypeParameters=CR_CPU\n"
         << "JobAcctGatherType=jobacct_gather/none\nAccountingStorageType=accounting_storage/none\n"
         << "MpiDefault=none\nSwitchType=switch/none\nReturnToService=2\nSchedulerType=sched/backfill\n"
         << "NodeName=" << NODE << " NodeHostname=localhost NodeAddr=127.0.0.1 CPUs=2 State=UNKNOWN\n"
         << "PartitionName=vistreltest Nodes=" << NODE << " Default=YES MaxTime=INFINITE State=UP\n";
    testing_support::writeFile(conf, text.str());
    // The clients find this cluster through SLURM_CONF, so they must be run with this environment.
    cluster.env = {{"SLURM_CONF", conf.string()}};

    cluster.slurmctld =
        startDaemon({programPath("slurmctld"), "-D", "-i", "-f", conf.string()}, folder / "slurmctld.out", cluster.env);
    cluster.slurmd =
        startDaemon({programPath("slurmd"), "-D", "-N", NODE, "-f", conf.string()}, folder / "slurmd.out", cluster.env);
    const bool idle = waitFor(
        [&] {
            // A dead daemon ends the wait early. The check after the wait then sees that it is not
            // running and reports a failure, although idle is true.
            if (!running(cluster.slurmctld) || !running(cluster.slurmd)) return true;
            const auto state =
                testing_support::runProgram(programPath("sinfo"), {"-h", "-o", "%T"}, folder, cluster.env);
            // sinfo fails until the controller answers, which just means another round.
            return state.status == 0 && state.out.find("idle") != std::string::npos;
        },
        30000);
    if (!idle || !running(cluster.slurmctld) || !running(cluster.slurmd)) {
        cluster.whyNot = "slurmctld and slurmd did not bring the node up: " + tail(folder / "slurmctld.out") +
                         tail(folder / "slurmctld.log") + tail(folder / "slurmd.out") + tail(folder / "slurmd.log");
        stopSlurmCluster(cluster);
        return cluster;
    }
    cluster.started = true;
    return cluster;
}

// slurmd and slurmctld go before munged, which they use to authenticate. Numbers still at -1 are
// passed over, so this also serves a start that failed halfway.
void stopSlurmCluster(SlurmCluster& cluster) {
    stop(cluster.slurmd);
    stop(cluster.slurmctld);
    stop(cluster.munged);
    cluster.started = false;
    if (!cluster.socketFolder.empty()) {
        // With an error code remove_all does not throw, so a file that cannot be removed does not
        // break the clean-up. The logs in cluster.folder stay.
        std::error_code ignored;
        fs::remove_all(cluster.socketFolder, ignored);
        cluster.socketFolder.clear();
    }
}

// Counts the lines squeue prints without its header. Waiting tasks of one array can share a line,
// so the result shows whether the queue is empty rather than the number of tasks.
int queuedJobs(const SlurmCluster& cluster) {
    const auto queue =
        testing_support::runProgram(programPath("squeue"), {"-h", "-o", "%i"}, cluster.folder, cluster.env);
    if (queue.status != 0) return -1;
    int lines = 0;
    for (const char c : queue.out) lines += c == '\n';
    return lines;
}

}  // namespace batchtest
