/*
 * Starts a chromium process, exchanges JSON messages with it over two pipes, and builds page-level
 * actions on top of that. Those actions go through command(), which writes one message and reads
 * until the reply with its id arrives; events of the page met on the way are queued in
 * Browser::events. waitForEvent takes from that queue and consoleErrors reads it. There is no
 * reader thread, so events are picked up only while command or waitForEvent is running.
 * startBrowser comes first and stopBrowser last, since the latter reaps the process and closes our
 * pipe ends.
 */
#include "headless_browser.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;
using nlohmann::json;

namespace browser {

namespace {

constexpr int PAGE_WIDTH = 1280;
constexpr int PAGE_HEIGHT = 900;

// The NUL goes into the same buffer as the text, so a pipe that takes only part of it is simply
// continued from done and the message still ends properly.
void writeMessage(Browser& b, const json& message) {
    std::string text = message.dump();
    text.push_back('\0');
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(b.toBrowser, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // startBrowser has SIGPIPE ignored, so a write after the browser has ended fails here and
        // becomes an exception; the signal's default action would end the whole test program.
        if (n <= 0) throw std::runtime_error("cannot write to the browser");
        done += static_cast<size_t>(n);
    }
}

// The next whole message from the browser, waiting at most until deadline.
json readMessage(Browser& b, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // Bytes already read are searched first, because one read can bring several messages or
        // half of one. What follows the first NUL stays in pending for the next call. A message
        // that is already here is returned even after the deadline.
        const size_t end = b.pending.find('\0');
        if (end != std::string::npos) {
            json message = json::parse(b.pending.substr(0, end));
            b.pending.erase(0, end + 1);
            return message;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) throw std::runtime_error("the browser did not answer in time");
        pollfd p{b.fromBrowser, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        // When poll runs out of time it returns 0; the next round then finds no time left and
        // throws.
        if (ready <= 0) continue;
        char buffer[65536];
        const ssize_t n = ::read(b.fromBrowser, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("the browser closed its pipe");
        b.pending.append(buffer, static_cast<size_t>(n));
    }
}

// Keeps an event of the page's session for later.
void keepEvent(Browser& b, const json& message) {
    // A message without sessionId reads as "", which would equal b.sessionId until startBrowser
    // has attached; the test for empty keeps such browser-wide messages out. Replies carry no
    // method and are dropped here.
    if (message.contains("method") && message.value("sessionId", "") == b.sessionId && !b.sessionId.empty())
        b.events.push_back(message);
}

// Each character adds 6 bits, and a byte leaves as soon as 8 are there. For "TWFu": T=19 and W=22
// give 19*64+22 = 1238 with 12 bits, and 1238>>4 = 77, 'M'; the 4 bits left over join F and u to
// give 'a' and 'n'. Padding and line breaks are skipped, and bits left at the end are dropped.
std::string decodeBase64(const std::string& text) {
    std::string out;
    int bits = 0;
    unsigned value = 0;  // only the bits not yet given out matter (fewer than 14)
    for (char c : text) {
        int d;
        if (c >= 'A' && c <= 'Z')
            d = c - 'A';
        else if (c >= 'a' && c <= 'z')
            d = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            d = c - '0' + 52;
        else if (c == '+')
            d = 62;
        else if (c == '/')
            d = 63;
        else
            continue;
        value = ((value << 6) | static_cast<unsigned>(d)) & 0xFFFFu;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((value >> bits) & 0xFF));
        }
    }
    return out;
}

// Moves fd to a descriptor above 9, so that placing the pipes on 3 and 4 cannot
// overwrite one with the other.
int lift(int fd) {
    const int high = ::fcntl(fd, F_DUPFD, 10);
    ::close(fd);
    return high;
}

}  // namespace

std::string chromiumPath() {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const fs::path candidate = fs::path(folder) / "chromium";
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return "";
}

// Browser has no destructor, so the caller must hand the result to stopBrowser. When startup fails
// after the fork, the process is stopped here before the exception goes on.
Browser startBrowser(const fs::path& profileFolder) {
    const std::string program = chromiumPath();
    if (program.empty()) throw std::runtime_error("chromium is not installed (scripts/setup.sh installs it)");
    // The folder must exist before the fork, because the child opens chromium.log in it.
    fs::create_directories(profileFolder);
    std::vector<std::string> args = {program,
                                     "--headless",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--remote-debugging-pipe",
                                     "--user-data-dir=" + profileFolder.string(),
                                     "--window-size=" + std::to_string(PAGE_WIDTH) + "," + std::to_string(PAGE_HEIGHT)};
    // Its sandbox refuses to start as root; any other user keeps it.
    if (::geteuid() == 0) args.push_back("--no-sandbox");
    args.push_back("about:blank");

    int commands[2], replies[2];
    if (::pipe(commands) != 0 || ::pipe(replies) != 0) throw std::runtime_error("pipe failed");
    const std::string logPath = (profileFolder / "chromium.log").string();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Both ends are lifted and the unused ones closed before anything is placed on 3 and 4. If
        // the pipes got 3 to 6, commands[1] is 4, and closing it after the dup2 would close the
        // reply pipe just put there.
        const int in = lift(commands[0]);
        const int out = lift(replies[1]);
        ::close(commands[1]);
        ::close(replies[0]);
        ::dup2(in, 3);
        ::dup2(out, 4);
        ::close(in);
        ::close(out);
        const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (log >= 0) {
            ::dup2(log, 1);
            ::dup2(log, 2);
            ::close(log);
        }
        const int devNull = ::open("/dev/null", O_RDONLY);
        if (devNull >= 0) ::dup2(devNull, 0);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        // execv needs the null at the end and returns only on failure. The child then leaves
        // through _exit, which skips the exit handlers inherited from the test program, and the
        // parent sees its pipe closed.
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(commands[0]);
    ::close(replies[1]);
    // The child's ends are closed in the parent by now; a writing end of replies kept open here
    // would stop read from ever reporting that the browser has gone. Close-on-exec keeps our ends
    // out of programs the tests run later.
    Browser b;
    b.pid = pid;
    b.toBrowser = commands[1];
    b.fromBrowser = replies[0];
    ::fcntl(b.toBrowser, F_SETFD, FD_CLOEXEC);
    ::fcntl(b.fromBrowser, F_SETFD, FD_CLOEXEC);
    ::signal(SIGPIPE, SIG_IGN);
    try {
        // No session exists yet, so this goes to the browser itself. As the first command it also
        // waits out the browser's start, hence the longer limit.
        const json target = command(b, "Target.createTarget", {{"url", "about:blank"}}, false, 60000);
        // With flatten, messages of the page travel on the same pipe with a sessionId at their top
        // level, which is where command writes it and keepEvent looks for it.
        const json attached =
            command(b, "Target.attachToTarget", {{"targetId", target.at("targetId")}, {"flatten", true}}, false);
        // keepEvent stores nothing until this is set, so it comes before the enable commands that
        // make events flow.
        b.sessionId = attached.at("sessionId").get<std::string>();
        command(b, "Runtime.enable");
        command(b, "Log.enable");
        command(b, "Page.enable");
        command(b, "Emulation.setDeviceMetricsOverride",
                {{"width", PAGE_WIDTH}, {"height", PAGE_HEIGHT}, {"deviceScaleFactor", 1}, {"mobile", false}});
    } catch (...) {
        stopBrowser(b);
        throw;
    }
    return b;
}

json command(Browser& b, const std::string& method, const json& params, bool inSession, int timeoutMs) {
    const int id = b.nextId++;
    json message = {{"id", id}, {"method", method}, {"params", params}};
    if (inSession) message["sessionId"] = b.sessionId;
    writeMessage(b, message);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // The reply need not be the next message. Events that come before it are kept, and a late
        // reply to an earlier command that timed out has another id and is dropped.
        json reply = readMessage(b, deadline);
        if (reply.contains("id") && reply["id"] == id) {
            if (reply.contains("error")) throw std::runtime_error(method + ": " + reply["error"].dump());
            return reply.value("result", json::object());
        }
        keepEvent(b, reply);
    }
}

json waitForEvent(Browser& b, const std::string& method, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t looked = 0;
    for (;;) {
        // looked survives the outer loop, so an event is compared once and newly read ones are
        // examined from where the last pass ended. Events of other names stay in the queue in
        // their order.
        for (; looked < b.events.size(); ++looked) {
            if (b.events[looked].value("method", "") == method) {
                json event = b.events[looked];
                b.events.erase(b.events.begin() + static_cast<long>(looked));
                return event;
            }
        }
        keepEvent(b, readMessage(b, deadline));
    }
}

void navigate(Browser& b, const std::string& url) {
    // Load events of earlier pages must not count.
    for (auto it = b.events.begin(); it != b.events.end();)
        it = it->value("method", "") == "Page.loadEventFired" ? b.events.erase(it) : it + 1;
    // The load event can arrive before this command's reply and is then queued by command, so old
    // ones have to be removed before sending, not after. Other events stay, which lets
    // consoleErrors cover earlier pages too.
    const json result = command(b, "Page.navigate", {{"url", url}});
    if (result.contains("errorText"))
        throw std::runtime_error("cannot load " + url + ": " + result["errorText"].dump());
    waitForEvent(b, "Page.loadEventFired");
}

json evaluate(Browser& b, const std::string& expression) {
    const json result = command(b, "Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}});
    if (result.contains("exceptionDetails"))
        throw std::runtime_error("script failed: " + result["exceptionDetails"].dump());
    // An undefined result has no "value" member and comes back as null. Promises are not awaited.
    return result.at("result").value("value", json());
}

std::vector<std::string> consoleErrors(const Browser& b) {
    std::vector<std::string> errors;
    // The queue is only read, so a second call reports the same errors again. It holds what had
    // arrived by the last command or wait.
    for (const json& e : b.events) {
        const std::string method = e.value("method", "");
        const json& p = e.at("params");
        if (method == "Runtime.consoleAPICalled" && p.value("type", "") == "error") errors.push_back(p.dump());
        if (method == "Runtime.exceptionThrown") errors.push_back(p.dump());
        if (method == "Log.entryAdded" && p.at("entry").value("level", "") == "error") errors.push_back(p.dump());
    }
    return errors;
}

void screenshot(Browser& b, const fs::path& path, int width, int height) {
    const json shot = command(b, "Page.captureScreenshot",
                              {{"format", "png"},
                               {"captureBeyondViewport", true},
                               {"clip", {{"x", 0}, {"y", 0}, {"width", width}, {"height", height}, {"scale", 1}}}});
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << decodeBase64(shot.at("data").get<std::string>());
}

void stopBrowser(Browser& b) {
    // Makes a second call, or a call on a Browser that was never started, do nothing.
    if (b.pid <= 0) return;
    try {
        // Written directly, not through command, so that a browser that no longer answers cannot
        // hold up the shutdown. A failed write is ignored because the process must still be reaped
        // below.
        if (b.toBrowser >= 0)
            writeMessage(b, {{"id", b.nextId++}, {"method", "Browser.close"}, {"params", json::object()}});
    } catch (const std::exception&) {
    }
    int status = 0;
    // 100 rounds of 50 ms give the browser about 5 seconds to end by itself before it is killed.
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(b.pid, &status, WNOHANG) == b.pid) {
            b.pid = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (b.pid > 0) {
        ::kill(b.pid, SIGKILL);
        ::waitpid(b.pid, &status, 0);
        b.pid = -1;
    }
    if (b.toBrowser >= 0) ::close(b.toBrowser);
    if (b.fromBrowser >= 0) ::close(b.fromBrowser);
    b.toBrowser = b.fromBrowser = -1;
}

fs::path fileOfUrl(const std::string& url) {
    const std::string scheme = "file://";
    if (url.rfind(scheme, 0) != 0) return {};
    std::string path;
    const std::string rest = url.substr(scheme.size());
    const size_t end = rest.find_first_of("?#");
    const std::string encoded = rest.substr(0, end);
    for (size_t i = 0; i < encoded.size(); ++i) {
        // A '%' with fewer than two characters after it is copied as it stands.
        if (encoded[i] == '%' && i + 2 < encoded.size()) {
            path.push_back(static_cast<char>(std::stoi(encoded.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            path.push_back(encoded[i]);
        }
    }
    return path;
}

std::string urlOfFile(const fs::path& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string url = "file://";
    // unsigned char keeps bytes from 0x80 up positive, as std::isalnum and the index c >> 4 need.
    // A space (0x20) becomes "%20", and '#' becomes "%23", so it cannot start a fragment.
    for (unsigned char c : fs::absolute(path).string()) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            url.push_back(static_cast<char>(c));
        } else {
            url.push_back('%');
            url.push_back(hex[c >> 4]);
            url.push_back(hex[c & 15]);
        }
    }
    return url;
}

}  // namespace browser
