#include "report/report_command.h"

#include <filesystem>
#include <iostream>

#include "report/collection_page.h"
#include "report/tape_page.h"
#include "util/atomic_file.h"
#include "util/printed_warnings.h"
#include "util/tape_folder_layout.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* COLLECTION_OPTION = "--collection";
constexpr const char* UNKNOWN_OPTION = "Unknown option: ";
constexpr const char* MISSING_FOLDER = "Give one folder.";
constexpr const char* TOO_MANY = "Give one folder only.";
constexpr const char* NOT_A_FOLDER = "Not a folder: ";
constexpr const char* NO_TEMP_FOLDER = "No temp/ folder in the working folder: ";
constexpr const char* CANNOT_WRITE_PAGE = "Cannot write ";
constexpr const char* WROTE = "Wrote ";

bool writePage(const fs::path& path, const std::string& html) {
    std::string reason;
    if (!writeFileAtomically(path.string(), html, &reason)) {
        reportFailure(std::string(CANNOT_WRITE_PAGE) + path.string() + ": " + reason);
        return false;
    }
    return true;
}

int tapeReport(const fs::path& folder, const std::string& programName) {
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        reportFailure(NOT_A_FOLDER + folder.string());
        return -1;
    }
    const fs::path page = folder / REPORT_PAGE_FILE;
    if (!writePage(page, tapePageHtml(readTapeFolder(folder), programName))) return -1;
    std::cout << WROTE << page.string() << '\n';
    return 0;
}

int collectionReport(const fs::path& working, const std::string& programName) {
    std::error_code error;
    if (!fs::is_directory(working / TEMP_FOLDER, error)) {
        reportFailure(NO_TEMP_FOLDER + working.string());
        return -1;
    }
    const std::vector<TapeFolder> tapes = readCollection(working);
    bool allWritten = true;
    for (const TapeFolder& tape : tapes) {
        if (!tape.folderExists) continue;
        // One tape's page that cannot be made (memory) never stops the others
        // nor the index.
        try {
            allWritten = writePage(tape.folder / REPORT_PAGE_FILE, tapePageHtml(tape, programName)) && allWritten;
        } catch (const std::exception& failure) {
            reportFailure(std::string(CANNOT_WRITE_PAGE) + (tape.folder / REPORT_PAGE_FILE).string() + ": " +
                          failure.what());
            allWritten = false;
        }
    }
    const fs::path index = working / TEMP_FOLDER / INDEX_PAGE_FILE;
    if (!writePage(index, collectionPageHtml(tapes, programName, readNotAnalysed(working)))) return -1;
    std::cout << WROTE << index.string() << " (" << tapes.size() << " tapes)\n";
    return allWritten ? 0 : -1;
}

}  // namespace

ReportSettings parseReportArguments(const std::vector<std::string>& args) {
    ReportSettings settings;
    bool collection = false;
    std::vector<std::string> folders;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--version") {
            settings.mode = ReportMode::version;
            return settings;
        }
        if (a == "-h" || a == "--help") {
            settings.mode = ReportMode::help;
            return settings;
        }
        if (a == COLLECTION_OPTION) {
            collection = true;
        } else if (a == "--") {
            folders.insert(folders.end(), args.begin() + static_cast<long>(i) + 1, args.end());
            break;
        } else if (a.size() > 1 && a[0] == '-') {
            settings.error = UNKNOWN_OPTION + a;
            return settings;
        } else {
            folders.push_back(a);
        }
    }
    if (folders.empty()) {
        settings.error = MISSING_FOLDER;
    } else if (folders.size() > 1) {
        settings.error = TOO_MANY;
    } else {
        settings.mode = collection ? ReportMode::collection : ReportMode::tape;
        settings.folder = folders.front();
    }
    return settings;
}

int runReport(const ReportSettings& settings, const std::string& programName) {
    switch (settings.mode) {
        case ReportMode::version: std::cout << programName << '\n'; return 0;
        case ReportMode::help: std::cout << REPORT_USAGE; return 0;
        case ReportMode::tape: return tapeReport(settings.folder, programName);
        case ReportMode::collection: return collectionReport(settings.folder, programName);
        case ReportMode::invalid: break;
    }
    reportFailure(settings.error);
    std::cerr << REPORT_USAGE;
    return -1;
}
