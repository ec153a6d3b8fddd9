// sampletape_measure: changed-pixel percentages and mean brightness of the tape
// and capstan areas between consecutive decoded frames of a video, the figures
// from which the thresholds of a configuration are chosen.

#include <algorithm>
#include <fstream>
#include <iomanip>
#include <iostream>

#include <malloc.h>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include "area_measure.h"
#include "guil_check.h"
#include "video/video_input.h"

namespace {

// The numbers are read with a stream, so blanks around them are skipped. The separator is read
// into comma but not compared, so "10;20;300;40;0" works as well as commas do.
bool readRect(const std::string& text, cv::RotatedRect& r) {
    std::istringstream in(text);
    float v[5] = {0, 0, 0, 0, 0};
    char comma;
    for (int i = 0; i < 5; ++i) {
        if (!(in >> v[i])) return i == 4;  // the angle may be left out
        if (i < 4 && !(in >> comma)) return false;
    }
    r = cv::RotatedRect(cv::Point2f(v[0], v[1]), cv::Size2f(v[2], v[3]), v[4]);
    return true;
}

// Each key is taken with at(), which throws when the key is absent, so a rectangle from the ground
// truth is never half filled.
cv::RotatedRect rectFrom(const nlohmann::json& j) {
    return cv::RotatedRect(cv::Point2f(j.at("CenterX").get<float>(), j.at("CenterY").get<float>()),
                           cv::Size2f(j.at("Width").get<float>(), j.at("Height").get<float>()),
                           j.at("Angle").get<float>());
}

// Nearest-rank percentile on a sorted copy, so the caller's frame order stays. The 0.5 rounds to
// the closest index: with 5 values, p = 50 gives 0.5 * 4 + 0.5 = 2.5, index 2, and p = 95 gives
// 4.3, index 4. The empty case must be answered first, because size() - 1 is unsigned and would
// wrap round.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(std::min<double>(v.size() - 1, p / 100.0 * (v.size() - 1) + 0.5))];
}

// The figures for one pair of neighbouring frames, filed under the later frame's index. tapeMean
// belongs to that later frame, tapeJump is its distance from the frame before, and still stays 0
// when no still area was given.
struct Row {
    int frame = 0;
    int ms = 0;
    double tape = 0, capstan = 0, still = 0;
    float tapeMean = 0, tapeJump = 0;
};

void usage() {
    std::cerr
        << "usage: sampletape_measure --video <file> (--truth <sample_tape_truth.json> | --tape cx,cy,w,h[,angle]\n"
           "                          --capstan cx,cy,w,h[,angle]) [--still cx,cy,w,h] [--csv <file>]\n"
           "       sampletape_measure --video <file> --template <readingHead.png> --guil minDist,angle,scale,pos\n"
           "Prints the changed-pixel percentages (no tolerance) of the areas between consecutive frames,\n"
           "or the reading-head search on the middle frame with the given Guil thresholds.\n";
}

// The reading-head search on the video's middle frame, as the analyser makes it.
int headSearch(const std::string& video, const std::string& templatePath, const std::string& settings) {
    // The four defaults of GuilSettings are never used here: the condition below needs all four
    // numbers, as in "10,20,30,40", and ends with the usage text otherwise.
    sampletape::GuilSettings g;
    char comma;
    std::istringstream in(settings);
    if (!(in >> g.minDist >> comma >> g.angleThresh >> comma >> g.scaleThresh >> comma >> g.posThresh)) {
        usage();
        return 2;
    }
    cv::VideoCapture cap(video, VIDEO_BACK_END);
    const cv::Mat templ = cv::imread(templatePath, cv::IMREAD_GRAYSCALE);
    if (!cap.isOpened() || templ.empty()) {
        // When both the video and the template fail, the template is the one named.
        std::cerr << "cannot read " << (templ.empty() ? templatePath : video) << "\n";
        return 1;
    }
    // Integer division picks the middle frame, so 101 frames give frame 50. A count that does not
    // convert becomes 0, and the search then runs on the first frame.
    cap.set(cv::CAP_PROP_POS_FRAMES, truncatedToInt(cap.get(cv::CAP_PROP_FRAME_COUNT)).value_or(0) / 2);
    cv::Mat frame;
    if (!cap.read(frame)) {
        std::cerr << "cannot read the middle frame of " << video << "\n";
        return 1;
    }
    const auto r = sampletape::findHeadLikeTheSearch(frame, templ, g);
    std::cout << "positive pass: " << r.positiveCandidates << " candidate(s), best position vote " << r.bestPositive
              << "\nnegative pass: " << r.negativeCandidates << " candidate(s), best position vote " << r.bestNegative
              << "\n"
              << r.detectCalls << " detector runs, " << r.milliseconds << " ms\n";
    // Finding no head is a result and not a failure, so the exit status stays 0; 1 is kept for
    // input that cannot be read.
    if (!r.found) {
        std::cout << "reading head not found\n";
        return 0;
    }
    std::cout << "reading head (" << (r.positive ? "positive" : "negative") << " pass): centre (" << r.head.center.x
              << ", " << r.head.center.y << "), size (" << r.head.size.width << ", " << r.head.size.height
              << "), angle " << r.head.angle << "\n";
    return 0;
}

// Percentiles 0 and 100 serve as minimum and maximum. An empty list prints zeros with "(0
// frames)". The fixed notation and the precision set here stay on std::cout for what main prints
// afterwards.
void summary(const char* name, const std::vector<double>& v) {
    std::cout << std::fixed << std::setprecision(2) << "  " << std::left << std::setw(22) << name << std::right
              << " min " << std::setw(7) << percentile(v, 0) << "  median " << std::setw(7) << percentile(v, 50)
              << "  p95 " << std::setw(7) << percentile(v, 95) << "  p99 " << std::setw(7) << percentile(v, 99)
              << "  max " << std::setw(7) << percentile(v, 100) << "  (" << v.size() << " frames)\n";
}

}  // namespace

// Runs in one of two modes: the reading-head search on a single frame, or a pass over the whole
// video that collects one Row per frame and draws every figure of the report from those rows. Exit
// status 2 means unusable arguments, 1 input that cannot be read.
int main(int argc, char** argv) {
    // Frames of several megabytes come and go all the time: keep them in the
    // heap instead of mapping and unmapping pages for each.
    mallopt(M_MMAP_THRESHOLD, 512 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    std::string video, truthPath, csv, templatePath, guil;
    cv::RotatedRect tape, capstan, still;
    bool haveTape = false, haveCapstan = false, haveStill = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option standing last has no value; it then matches no branch below and ends in the
        // usage text, so argv is not read past its end.
        const bool more = i + 1 < argc;
        if (a == "--video" && more)
            video = argv[++i];
        else if (a == "--truth" && more)
            truthPath = argv[++i];
        else if (a == "--csv" && more)
            csv = argv[++i];
        else if (a == "--template" && more)
            templatePath = argv[++i];
        else if (a == "--guil" && more)
            guil = argv[++i];
        else if (a == "--tape" && more)
            haveTape = readRect(argv[++i], tape);
        else if (a == "--capstan" && more)
            haveCapstan = readRect(argv[++i], capstan);
        else if (a == "--still" && more)
            haveStill = readRect(argv[++i], still);
        else {
            usage();
            return 2;
        }
    }
    // Either of the two options selects the head search, which then needs both and the video. A
    // lone --guil therefore gives the usage text and does not fall through to measuring.
    if (!guil.empty() || !templatePath.empty()) {
        if (video.empty() || guil.empty() || templatePath.empty()) {
            usage();
            return 2;
        }
        return headSearch(video, templatePath, guil);
    }
    // Stays null without --truth. contains() is false on a null value, so the event parts of the
    // report need no flag of their own.
    nlohmann::json truth;
    if (!truthPath.empty()) {
        std::ifstream in(truthPath);
        if (!in) {
            std::cerr << "cannot read " << truthPath << "\n";
            return 1;
        }
        in >> truth;
        // Areas from the command line win over those in the file. TapeArea and CapstanArea must be
        // there when they are needed, while StillArea may be absent.
        if (!haveTape) tape = rectFrom(truth.at("TapeArea")), haveTape = true;
        if (!haveCapstan) capstan = rectFrom(truth.at("CapstanArea")), haveCapstan = true;
        if (!haveStill && truth.contains("StillArea")) still = rectFrom(truth.at("StillArea")), haveStill = true;
    }
    if (video.empty() || !haveTape || !haveCapstan) {
        usage();
        return 2;
    }
    cv::VideoCapture cap(video, VIDEO_BACK_END);
    if (!cap.isOpened()) {
        std::cerr << "cannot open " << video << "\n";
        return 1;
    }
    const double fps = cap.get(cv::CAP_PROP_FPS);
    const int count = truncatedToInt(cap.get(cv::CAP_PROP_FRAME_COUNT)).value_or(0);
    // For example, 1500 frames at 25 fps give 60000 ms. The selection of the last 60 s for the
    // capstan figures counts back from this.
    const int durationMs = static_cast<int>(1000.0f * (static_cast<float>(count) / static_cast<float>(fps)));
    std::vector<Row> rows;
    cv::Mat prev, cur;
    // The first frame has nothing to be compared with: it only primes prev and prevMean, and the
    // rows start at frame 1.
    cap >> prev;
    float prevMean = sampletape::meanBrightness(prev, tape);
    sampletape::AreaMeter tapeMeter = sampletape::areaMeter(tape), capstanMeter = sampletape::areaMeter(capstan),
                          stillMeter = sampletape::areaMeter(still);
    for (int index = 1; cap.read(cur) && !cur.empty(); ++index) {
        Row r;
        r.frame = index;
        r.ms = truncatedToInt(cap.get(cv::CAP_PROP_POS_MSEC)).value_or(0);
        const auto t = sampletape::measureNext(tapeMeter, prev, cur);
        r.tape = t.percent;
        r.tapeMean = t.meanBrightness;
        r.tapeJump = std::abs(t.meanBrightness - prevMean);
        prevMean = t.meanBrightness;
        r.capstan = sampletape::measureNext(capstanMeter, prev, cur).percent;
        if (haveStill) r.still = sampletape::measureNext(stillMeter, prev, cur).percent;
        rows.push_back(r);
        // The frame just measured becomes the previous one, and the next read gets the older
        // buffer. A plain prev = cur would make both share the same pixels, so the next read could
        // overwrite the picture it is to be compared with.
        std::swap(prev, cur);
    }
    // The table holds all rows, also those inside planted events that the summaries leave out.
    if (!csv.empty()) {
        std::ofstream out(csv);
        out << "frame,ms,tapePercent,tapeMean,tapeJump,capstanPercent,stillPercent\n";
        for (const auto& r : rows)
            out << r.frame << "," << r.ms << "," << r.tape << "," << r.tapeMean << "," << r.tapeJump << "," << r.capstan
                << "," << r.still << "\n";
    }
    // Frames inside planted events (from the ground truth) are kept apart.
    auto inEvent = [&](int frame, bool capstanOnly) {
        // Without a ground truth no frame counts as planted, so everything goes into the
        // summaries.
        if (!truth.contains("Events")) return false;
        for (const auto& e : truth["Events"]) {
            const int a = capstanOnly ? e.value("CapstanFirstFrame", -1) : e.at("FirstFrame").get<int>();
            const int b = capstanOnly ? e.value("CapstanLastFrame", -1) : e.at("LastFrame").get<int>();
            // One frame is added on each side: an event in frames 100..120 also keeps 99 and 121
            // out. Frame 121 is compared with 120, so it can still show the event's last change.
            // An event without capstan frames has a = -1 and matches nothing.
            if (a >= 0 && frame >= a - 1 && frame <= b + 1) return true;
        }
        return false;
    };
    std::vector<double> tapeNormal, jumpNormal, capLast, stillAll, capKey;
    int lastTapeEnd = -1;
    if (truth.contains("Events"))
        for (const auto& e : truth["Events"])
            if (e.at("Kind") == "tapeEnd") lastTapeEnd = e.at("FirstFrame").get<int>();
    for (const auto& r : rows) {
        // From the start of the tape end the tape area no longer shows running tape, so the rest
        // of the video is left out of the tape figures and not just the event's own frames.
        const bool afterEnd = lastTapeEnd >= 0 && r.frame >= lastTapeEnd;
        if (!inEvent(r.frame, false) && !afterEnd) {
            tapeNormal.push_back(r.tape);
            jumpNormal.push_back(r.tapeJump);
        }
        // In a 90 s video this takes the frames after 30000 ms; one shorter than a minute gives
        // all its frames. Only the capstan range of an event excludes a frame here, so frames
        // after the tape end do count.
        if (durationMs - r.ms < 60000 && !inEvent(r.frame, true)) capLast.push_back(r.capstan);
        if (haveStill) stillAll.push_back(r.still);
    }
    // One more than the rows, for the first frame. This is printed before summary switches
    // std::cout to fixed notation.
    std::cout << video << ": " << rows.size() + 1 << " frames, " << fps << " fps\n";
    std::cout << "Outside planted events:\n";
    summary("tape changed %", tapeNormal);
    summary("tape brightness jump", jumpNormal);
    summary("capstan changed % (last 60 s)", capLast);
    if (haveStill) summary("still area changed %", stillAll);
    if (haveStill) {
        std::cout << "Frames in which the still area changed over 50 % (key frames):";
        int shown = 0;
        // shown goes up only for rows over 50 %, so the limit of 40 counts listed frames and not
        // rows looked at.
        for (const auto& r : rows)
            if (r.still > 50 && shown++ < 40)
                std::cout << " " << r.frame << " (tape " << std::setprecision(1) << r.tape << ", capstan " << r.capstan
                          << ")";
        std::cout << "\n";
    }
    if (truth.contains("Events")) {
        std::cout
            << "Planted events (frames: largest tape change %, largest brightness jump, largest capstan change %):\n";
        for (const auto& e : truth["Events"]) {
            // The largest values are taken over exactly a..b, without the extra frame on each side
            // that inEvent allows.
            const int a = e.at("FirstFrame"), b = e.at("LastFrame");
            double mt = 0, mj = 0, mc = 0;
            for (const auto& r : rows)
                if (r.frame >= a && r.frame <= b) {
                    mt = std::max(mt, r.tape);
                    mj = std::max<double>(mj, r.tapeJump);
                }
            // The capstan has its own frame range, since it changes at other moments than the tape
            // area. With -1 the loop finds nothing and the capstan part is not printed.
            const int ca = e.value("CapstanFirstFrame", -1), cb = e.value("CapstanLastFrame", -1);
            for (const auto& r : rows)
                if (ca >= 0 && r.frame >= ca && r.frame <= cb) mc = std::max(mc, r.capstan);
            // The precision is set again because the key-frame list above may have left it at 1.
            std::cout << std::setprecision(2) << "  " << std::setw(8) << e.at("Kind").get<std::string>() << " frames "
                      << a << ".." << b << ": tape " << mt << " %, jump " << mj;
            if (ca >= 0) std::cout << ", capstan " << mc << " % (frames " << ca << ".." << cb << ")";
            std::cout << "\n";
        }
    }
    return 0;
}
