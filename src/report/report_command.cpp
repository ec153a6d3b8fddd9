/*
 * Carries out a run of the report program in two steps. parseReportArguments turns the arguments
 * into a ReportSettings without printing anything, and runReport acts on the mode it finds there,
 * writing one tape's page, or a page per tape folder followed by the index. A bad command line
 * travels as mode invalid with a message, which runReport prints with the usage text. A page that
 * can't be written is reported where that happens and comes back as -1, which a POSIX shell sees
 * as 255.
 */
#include "report/report_command.h"

#include <filesystem>
#include <iostream>
#include <sstream>

#include <boost/program_options.hpp>

#include "report/collection_page.h"
#include "report/tape_page.h"
#include "util/atomic_file.h"
#include "util/printed_warnings.h"
#include "util/tape_folder_layout.h"

namespace fs = std::filesystem;
namespace po = boost::program_options;

namespace {

constexpr const char* CAPTION =
    "vistrel_report: writes report.html, the review page, in a tape's output folder\n"
    "(<working folder>/temp/<name>/), or with --collection the page of every tape under\n"
    "<working folder>/temp/ and temp/index.html.\n"
    "Usage: vistrel_report <output folder>\n"
    "  or:  vistrel_report --collection <working folder>\n\nOptions";
constexpr const char* FOLDER_OPTION = "folder";
constexpr const char* UNKNOWN_OPTION = "Unknown option: ";
constexpr const char* MISSING_FOLDER = "Give one folder.";
constexpr const char* TOO_MANY = "Give one folder only.";
constexpr const char* NOT_A_FOLDER = "Not a folder: ";
constexpr const char* NO_TEMP_FOLDER = "No temp/ folder in the working folder: ";
constexpr const char* CANNOT_WRITE_PAGE = "Cannot write ";
constexpr const char* WROTE = "Wrote ";
constexpr const char* TAPE_FOLDER_IS_LINK = ": the tape's folder is a link, which vistrel refuses too";

// Reports the failure itself, with the path and reason, so callers only have to pass on the
// result.
bool writePage(const fs::path& path, const std::string& html) {
    std::string reason;
    if (!writeFileAtomically(path.string(), html, &reason)) {
        reportFailure(std::string(CANNOT_WRITE_PAGE) + path.string() + ": " + reason);
        return false;
    }
    return true;
}

int tapeReport(const fs::path& folder, const std::string& programName) {
    // With the error_code overload a path that can't be examined counts as not a folder instead of
    // throwing.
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
    // Remembers a failure while the loop goes on: the index is still attempted, and the exit
    // status tells afterwards that a page was not written.
    bool allWritten = true;
    for (const TapeFolder& tape : tapes) {
        // A tape can be listed without a folder; it still goes to the index but gets no page of
        // its own.
        if (!tape.folderExists) continue;
        // Others may write temp/: a link planted at a tape's folder is not
        // written through.
        if (linkStandsAt(tape.folder.string())) {
            reportFailure(std::string(CANNOT_WRITE_PAGE) + (tape.folder / REPORT_PAGE_FILE).string() +
                          TAPE_FOLDER_IS_LINK);
            allWritten = false;
            continue;
        }
        // One tape's page that cannot be made (memory) never stops the others
        // nor the index.
        try {
            // writePage stands on the left of && so that it runs even after an earlier failure;
            // the other way round, one failed page would skip all later ones. The page text is
            // built inside the try too.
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

po::options_description reportOptions() {
    po::options_description options(CAPTION);
    options.add_options()("help,h", "print this help and stop")("version", "print the version and stop")(
        "collection", "the folder is a working folder: the page of each of its tapes and temp/index.html");
    return options;
}

}  // namespace

std::string reportUsageText() {
    std::ostringstream text;
    text << reportOptions() << "\n";
    return text.str();
}

ReportSettings parseReportArguments(const std::vector<std::string>& args) {
    ReportSettings settings;
    po::options_description options = reportOptions();
    po::options_description all;
    // The positional folder is declared only in this wider set, so it parses but does not show in
    // the help, which prints reportOptions alone.
    all.add(options).add_options()(FOLDER_OPTION, po::value<std::vector<std::string>>());
    po::positional_options_description positional;
    // -1 takes any number of positional arguments, so that a second folder reaches the count check
    // below and gets its own message.
    positional.add(FOLDER_OPTION, -1);
    po::variables_map values;
    // The handler for unknown_option comes first, because that type derives from po::error and the
    // general handler would take it.
    try {
        po::store(po::command_line_parser(args).options(all).positional(positional).run(), values);
    } catch (const po::unknown_option& error) {
        settings.error = UNKNOWN_OPTION + error.get_option_name();
        return settings;
    } catch (const po::error& error) {
        settings.error = error.what();
        return settings;
    }
    // Version is looked at before help, and both before the folder count, so they work without a
    // folder; given together, version wins.
    if (values.count("version")) {
        settings.mode = ReportMode::version;
        return settings;
    }
    if (values.count("help")) {
        settings.mode = ReportMode::help;
        return settings;
    }
    const std::vector<std::string> folders =
        values.count(FOLDER_OPTION) ? values[FOLDER_OPTION].as<std::vector<std::string>>() : std::vector<std::string>();
    if (folders.empty()) {
        settings.error = MISSING_FOLDER;
    } else if (folders.size() > 1) {
        settings.error = TOO_MANY;
    } else {
        settings.mode = values.count("collection") ? ReportMode::collection : ReportMode::tape;
        settings.folder = folders.front();
    }
    return settings;
}

int runReport(const ReportSettings& settings, const std::string& programName) {
    switch (settings.mode) {
        case ReportMode::version: std::cout << programName << '\n'; return 0;
        case ReportMode::help: std::cout << reportUsageText(); return 0;
        case ReportMode::tape: return tapeReport(settings.folder, programName);
        case ReportMode::collection: return collectionReport(settings.folder, programName);
        case ReportMode::invalid: break;
    }
    // Reached with mode invalid; the other cases have returned.
    reportFailure(settings.error);
    std::cerr << reportUsageText();
    return -1;
}
