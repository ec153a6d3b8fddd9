#pragma once
// Drives Debian's chromium, headless, through the DevTools protocol over a pipe
// (--remote-debugging-pipe: commands on the browser's file descriptor 3,
// replies and events on 4, each message JSON ended by a NUL byte). Used to load
// a report page as a person would and look at it: console errors, links,
// pictures, positions of elements, a screenshot.

#include <sys/types.h>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace browser {

struct Browser {
    pid_t pid = -1;
    int toBrowser = -1;    // our end of the browser's descriptor 3
    int fromBrowser = -1;  // our end of the browser's descriptor 4
    int nextId = 1;
    std::string pending;                 // bytes read, not yet a whole message
    std::string sessionId;               // the page's session
    std::vector<nlohmann::json> events;  // events of the page's session, in order
};

// The path of chromium on PATH, or "" when there is none.
std::string chromiumPath();

// Starts chromium headless with a fresh profile in profileFolder (created), a
// 1280-pixel-wide page, and attaches to that page with console, log and page
// events on. Throws std::runtime_error when it cannot.
Browser startBrowser(const std::filesystem::path& profileFolder);

// Sends a command (to the page's session when inSession) and returns its
// "result"; throws on a protocol error or when no reply comes in timeoutMs.
nlohmann::json command(Browser& b, const std::string& method, const nlohmann::json& params = nlohmann::json::object(),
                       bool inSession = true, int timeoutMs = 30000);

// Waits for the next event of that name in the page's session (events already
// received count) and removes it from b.events; throws after timeoutMs.
nlohmann::json waitForEvent(Browser& b, const std::string& method, int timeoutMs = 30000);

// Loads url and waits for its load event.
void navigate(Browser& b, const std::string& url);

// The value of a JavaScript expression evaluated in the page (by value).
nlohmann::json evaluate(Browser& b, const std::string& expression);

// Texts of everything the page reported as an error: console errors, uncaught
// exceptions, failed loads and policy violations (log entries of level error).
std::vector<std::string> consoleErrors(const Browser& b);

// A PNG of the page's top, width x height CSS pixels (the page beyond the
// viewport included), written to path.
void screenshot(Browser& b, const std::filesystem::path& path, int width, int height);

// Closes the browser and waits for it; kills it when it does not end.
void stopBrowser(Browser& b);

// The file a file:// URL names ("%XX" decoded), or "" for another scheme.
std::filesystem::path fileOfUrl(const std::string& url);

// file:// URL of a file (bytes outside the plain set percent-encoded).
std::string urlOfFile(const std::filesystem::path& path);

}  // namespace browser
