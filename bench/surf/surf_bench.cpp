// Measures SURF at the settings of the capstan search (Hessian threshold 100,
// 4 octaves, 3 layers, 64 values, rotation-invariant) and prints one table:
//
// - key points on the sample tape's middle frame, on the capstan template and
//   on each photograph;
// - self-match: the share of an image's key points whose nearest neighbour
//   among its own descriptors, under the 0.75 ratio test, is the key point
//   itself;
// - orientation under exact turns of 90 and 180 degrees (cv::rotate, a
//   permutation of the pixels): of the key points found again at the mapped
//   place (within 0.5 px and 5 % of the size), the share whose angle turned by
//   the same amount agrees within 10 degrees;
// - recall and homography error over photographs x 15 changes (turns, scales,
//   noise, JPEG). Recall is the evaluation of region detectors and descriptors
//   by overlap (Mikolajczyk and Schmid): the region of a key point is the disc
//   of radius 3 sigma (sigma = 1.2 * size / 9, the method's scale) around it;
//   an original key point and one of the changed image correspond when the
//   original's disc, mapped by the known change, and the other's overlap with
//   an error (1 - intersection / union) below 0.4. Correspondences are taken
//   one to one, in order of increasing error, among the original key points
//   that map into the changed image. A ratio-test match (brute force, exact
//   neighbours, 0.75) is correct when its two key points overlap so.
//   recall = correct matches / correspondences.
//   Corner error = the largest distance between the image corners mapped by the
//   estimated (FLANN, ratio test, RANSAC as the capstan search does it) and the
//   true homography;
// - the capstan: the template file against the decoded middle frame of the
//   sample tape through the analyser's own matching, homography and capstan
//   area, over many seeds of cv::theRNG() (FLANN's trees and RANSAC draw from
//   it): centre error against the true capstan area, median and range, inliers;
// - time of detection and description on the 1080p frame, 1 thread and all;
// - with --wood, key points on photographs of wood (the wood patterns of
//   gimp-data), at their own size and tiled 4 x 4.
//
// Usage: surf_bench --photos <folder> --work <folder> [--wood <folder>] [--draws 101] [--repetitions 5]
// The work folder receives the sample tape (made once, about a minute).

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "areas/capstan.h"
#include "sample_tape.h"

namespace fs = std::filesystem;

namespace {

// Photographs of the opencv-doc package (examples/data).
const char* const PHOTOGRAPHS[] = {"aero1.jpg",     "aloeL.jpg",  "baboon.jpg", "box_in_scene.png", "building.jpg",
                                   "butterfly.jpg", "fruits.jpg", "graf1.png",  "HappyFish.jpg",    "home.jpg",
                                   "leuvenA.jpg",   "messi5.jpg", "orange.jpg", "starry_night.jpg", "stuff.jpg"};

// Key points and descriptors at the capstan search's settings.
struct Features {
    Features() = default;
    explicit Features(const cv::Mat& grey) { detectCapstanFeatures(grey, keyPoints, descriptors); }
    std::vector<cv::KeyPoint> keyPoints;
    cv::Mat descriptors;
};

Features features(const cv::Mat& grey) { return Features(grey); }

double median(std::vector<double> values) {
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

cv::Point2d mapped(const cv::Matx33d& h, cv::Point2d p) {
    const cv::Vec3d q = h * cv::Vec3d(p.x, p.y, 1.0);
    return {q[0] / q[2], q[1] / q[2]};
}

bool inside(cv::Point2d p, cv::Size size, double margin) {
    return p.x >= margin && p.y >= margin && p.x <= size.width - 1 - margin && p.y <= size.height - 1 - margin;
}

// Brute-force two nearest neighbours and the 0.75 ratio test.
std::vector<cv::DMatch> exactRatioMatches(const Features& query, const Features& train) {
    if (query.descriptors.rows == 0 || train.descriptors.rows < 2) return {};
    std::vector<std::vector<cv::DMatch>> pairs;
    cv::BFMatcher(cv::NORM_L2).knnMatch(query.descriptors, train.descriptors, pairs, 2);
    return ratioTestMatches(pairs);
}

// The capstan search's matching: FLANN two nearest neighbours, ratio test.
std::vector<cv::DMatch> flannRatioMatches(const Features& query, const Features& train) {
    if (query.descriptors.rows == 0 || train.descriptors.rows < 2) return {};
    std::vector<std::vector<cv::DMatch>> pairs;
    cv::DescriptorMatcher::create(cv::DescriptorMatcher::FLANNBASED)
        ->knnMatch(query.descriptors, train.descriptors, pairs, 2);
    return ratioTestMatches(pairs);
}

double selfMatchShare(const Features& f) {
    if (f.keyPoints.empty()) return NAN;
    int kept = 0;
    for (const cv::DMatch& m : exactRatioMatches(f, f)) kept += m.queryIdx == m.trainIdx;
    return static_cast<double>(kept) / static_cast<double>(f.keyPoints.size());
}

// Share of the key points found again after an exact turn whose angle follows
// the turn (within 10 degrees). turns: 1 = 90 degrees counter-clockwise, 2 = 180.
double orientationAgreement(const cv::Mat& grey, int turns, const Features& before, int& counted) {
    cv::Mat turned;
    cv::rotate(grey, turned, turns == 1 ? cv::ROTATE_90_COUNTERCLOCKWISE : cv::ROTATE_180);
    const Features after = features(turned);
    counted = 0;
    int agreeing = 0;
    for (const cv::KeyPoint& p : before.keyPoints) {
        const cv::Point2f target = turns == 1 ? cv::Point2f(p.pt.y, grey.cols - 1 - p.pt.x)
                                              : cv::Point2f(grey.cols - 1 - p.pt.x, grey.rows - 1 - p.pt.y);
        const cv::KeyPoint* found = nullptr;
        for (const cv::KeyPoint& q : after.keyPoints) {
            if (cv::norm(q.pt - target) <= 0.5 && std::abs(q.size - p.size) <= 0.05 * p.size) {
                found = &q;
                break;
            }
        }
        if (found == nullptr) continue;
        ++counted;
        // Turning the picture counter-clockwise on screen turns every direction
        // by -90 degrees in the key point's clockwise convention.
        double difference = std::fmod(found->angle - (p.angle - 90.0 * turns) + 720.0, 360.0);
        difference = std::min(difference, 360.0 - difference);
        agreeing += difference <= 10.0;
    }
    return counted > 0 ? static_cast<double>(agreeing) / counted : NAN;
}

// Wood patterns of Debian's gimp-data (photographs of wood, made to tile).
const char* const WOOD_PATTERNS[] = {"walnut.pat", "burlwood.pat", "wood1.pat", "wood2.pat", "wood5.pat", "pine.pat"};

// A GIMP pattern file (big-endian header: header size, version, width, height,
// bytes per pixel, "GPAT", name; then the pixels) as a grey image; empty when
// unreadable.
cv::Mat readGimpPattern(const fs::path& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return {};
    std::vector<unsigned char> bytes;
    unsigned char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(file);
    auto word = [&](size_t at) {
        return (uint32_t(bytes[at]) << 24) | (uint32_t(bytes[at + 1]) << 16) | (uint32_t(bytes[at + 2]) << 8) |
               uint32_t(bytes[at + 3]);
    };
    if (bytes.size() < 24 || std::memcmp(bytes.data() + 20, "GPAT", 4) != 0) return {};
    const uint32_t header = word(0), width = word(8), height = word(12), channels = word(16);
    if (channels < 1 || channels > 4 || width == 0 || height == 0 ||
        bytes.size() < header + size_t(width) * height * channels)
        return {};
    const cv::Mat pixels(int(height), int(width), CV_8UC(int(channels)), bytes.data() + header);
    cv::Mat grey;
    if (channels == 3)
        cv::cvtColor(pixels, grey, cv::COLOR_RGB2GRAY);
    else if (channels == 4)
        cv::cvtColor(pixels, grey, cv::COLOR_RGBA2GRAY);
    else if (channels == 2)
        cv::extractChannel(pixels, grey, 0);
    else
        grey = pixels.clone();
    return grey;
}

struct Change {
    const char* kind;  // "turn", "scale", "noise", "jpeg"
    const char* label;
    double degrees;
    double scale;
    double noise;  // standard deviation, grey levels
    int quality;   // JPEG quality, 0 for none
};

const Change CHANGES[] = {
    {"turn", "turn 15", 15, 1, 0, 0},
    {"turn", "turn 30", 30, 1, 0, 0},
    {"turn", "turn 45", 45, 1, 0, 0},
    {"turn", "turn 90", 90, 1, 0, 0},
    {"turn", "turn 135", 135, 1, 0, 0},
    {"scale", "scale 0.6", 0, 0.6, 0, 0},
    {"scale", "scale 0.8", 0, 0.8, 0, 0},
    {"scale", "scale 1.25", 0, 1.25, 0, 0},
    {"scale", "scale 1.6", 0, 1.6, 0, 0},
    {"turn", "turn 20, scale 0.85", 20, 0.85, 0, 0},
    {"turn", "turn -40, scale 1.15", -40, 1.15, 0, 0},
    {"noise", "noise 4", 0, 1, 4, 0},
    {"noise", "noise 8", 0, 1, 8, 0},
    {"jpeg", "JPEG 40", 0, 1, 0, 40},
    {"jpeg", "JPEG 70", 0, 1, 0, 70},
};

cv::Mat changed(const cv::Mat& grey, const Change& c, cv::Matx33d& truth, int seed) {
    const cv::Point2f centre((grey.cols - 1) * 0.5f, (grey.rows - 1) * 0.5f);
    const cv::Mat affine = cv::getRotationMatrix2D(centre, c.degrees, c.scale);
    truth = cv::Matx33d(affine.at<double>(0, 0), affine.at<double>(0, 1), affine.at<double>(0, 2),
                        affine.at<double>(1, 0), affine.at<double>(1, 1), affine.at<double>(1, 2), 0, 0, 1);
    cv::Mat out;
    if (c.degrees != 0 || c.scale != 1) {
        cv::warpAffine(grey, out, affine, grey.size(), cv::INTER_CUBIC);
    } else {
        out = grey.clone();
    }
    if (c.noise > 0) {
        cv::Mat noise(out.size(), CV_16S);
        cv::RNG(static_cast<uint64_t>(seed)).fill(noise, cv::RNG::NORMAL, 0.0, c.noise);
        cv::Mat wide;
        out.convertTo(wide, CV_16S);
        wide += noise;
        wide.convertTo(out, CV_8U);
    }
    if (c.quality > 0) {
        std::vector<uchar> bytes;
        cv::imencode(".jpg", out, bytes, {cv::IMWRITE_JPEG_QUALITY, c.quality});
        out = cv::imdecode(bytes, cv::IMREAD_GRAYSCALE);
    }
    return out;
}

struct PairResult {
    double recall = NAN;
    double cornerError = INFINITY;  // infinite when no homography
};

// The region of a key point: the disc of radius 3 sigma around it, sigma =
// 1.2 * size / 9 being the method's scale (pixels).
double regionRadius(const cv::KeyPoint& p) { return 3.0 * 1.2 * p.size / 9.0; }

// Overlap error of two discs: 1 - area of their intersection / area of their union.
double overlapError(cv::Point2d a, double ra, cv::Point2d b, double rb) {
    const double d = cv::norm(a - b);
    if (d >= ra + rb) return 1.0;
    double intersection = 0;
    if (d <= std::abs(ra - rb)) {
        intersection = CV_PI * std::min(ra, rb) * std::min(ra, rb);
    } else {
        const double alpha = std::acos((d * d + ra * ra - rb * rb) / (2 * d * ra));
        const double beta = std::acos((d * d + rb * rb - ra * ra) / (2 * d * rb));
        intersection = ra * ra * (alpha - std::sin(2 * alpha) / 2) + rb * rb * (beta - std::sin(2 * beta) / 2);
    }
    return 1.0 - intersection / (CV_PI * (ra * ra + rb * rb) - intersection);
}

constexpr double MAX_OVERLAP_ERROR = 0.4;

// Overlap error between key point p of the original, mapped by truth (a turn
// and a scale about the centre), and key point q of the changed image.
double overlapError(const cv::KeyPoint& p, const cv::KeyPoint& q, const cv::Matx33d& truth, double scale) {
    return overlapError(mapped(truth, p.pt), regionRadius(p) * scale, q.pt, regionRadius(q));
}

// Recall of the ratio-test matches (see the head of this file): correct
// matches / one-to-one correspondences.
double ratioTestRecall(const Features& before, const Features& after, const cv::Matx33d& truth, double scale,
                       cv::Size otherSize) {
    // Key points of the changed image by x, to find the candidates of each
    // original key point without trying every pair.
    std::vector<size_t> byX(after.keyPoints.size());
    for (size_t j = 0; j < byX.size(); ++j) byX[j] = j;
    std::sort(byX.begin(), byX.end(),
              [&](size_t a, size_t b) { return after.keyPoints[a].pt.x < after.keyPoints[b].pt.x; });
    double largest = 0;
    for (const cv::KeyPoint& q : after.keyPoints) largest = std::max(largest, regionRadius(q));
    struct Candidate {
        double error;
        size_t original;
        size_t other;
        bool operator<(const Candidate& c) const {
            return std::tie(error, original, other) < std::tie(c.error, c.original, c.other);
        }
    };
    std::vector<Candidate> candidates;
    for (size_t k = 0; k < before.keyPoints.size(); ++k) {
        const cv::Point2d at = mapped(truth, before.keyPoints[k].pt);
        if (!inside(at, otherSize, 0)) continue;
        const double reach = regionRadius(before.keyPoints[k]) * scale + largest;
        auto first = std::lower_bound(byX.begin(), byX.end(), at.x - reach,
                                      [&](size_t j, double x) { return after.keyPoints[j].pt.x < x; });
        for (auto it = first; it != byX.end() && after.keyPoints[*it].pt.x <= at.x + reach; ++it) {
            const double error = overlapError(before.keyPoints[k], after.keyPoints[*it], truth, scale);
            if (error < MAX_OVERLAP_ERROR) candidates.push_back({error, k, *it});
        }
    }
    std::sort(candidates.begin(), candidates.end());
    std::vector<char> usedOriginal(before.keyPoints.size(), 0), usedOther(after.keyPoints.size(), 0);
    int correspondences = 0;
    for (const Candidate& c : candidates) {
        if (usedOriginal[c.original] || usedOther[c.other]) continue;
        usedOriginal[c.original] = usedOther[c.other] = 1;
        ++correspondences;
    }
    int correct = 0;
    for (const cv::DMatch& m : exactRatioMatches(before, after)) {
        const cv::KeyPoint& p = before.keyPoints[static_cast<size_t>(m.queryIdx)];
        correct += inside(mapped(truth, p.pt), otherSize, 0) &&
                   overlapError(p, after.keyPoints[static_cast<size_t>(m.trainIdx)], truth, scale) < MAX_OVERLAP_ERROR;
    }
    return correspondences > 0 ? static_cast<double>(correct) / correspondences : NAN;
}

PairResult measurePair(const cv::Mat& grey, const Features& before, const Change& c, int seed) {
    cv::Matx33d truth;
    const cv::Mat other = changed(grey, c, truth, seed);
    const Features after = features(other);
    PairResult result;
    result.recall = ratioTestRecall(before, after, truth, c.scale, other.size());

    cv::theRNG() = cv::RNG(static_cast<uint64_t>(seed));
    std::vector<cv::Point2f> from, to;
    for (const cv::DMatch& m : flannRatioMatches(before, after)) {
        from.push_back(before.keyPoints[static_cast<size_t>(m.queryIdx)].pt);
        to.push_back(after.keyPoints[static_cast<size_t>(m.trainIdx)].pt);
    }
    const cv::Mat estimated = capstanHomography(from, to);
    if (!estimated.empty()) {
        const cv::Matx33d found(estimated);
        double worst = 0;
        const double w = grey.cols, h = grey.rows;
        for (const cv::Point2d corner : {cv::Point2d(0, 0), cv::Point2d(w, 0), cv::Point2d(w, h), cv::Point2d(0, h)})
            worst = std::max(worst, cv::norm(mapped(found, corner) - mapped(truth, corner)));
        result.cornerError = worst;
    }
    return result;
}

struct Timing {
    double medianMs = 0.0;
    Features result;
};

Timing timeSurf(const cv::Mat& grey, int repetitions) {
    Timing timing;
    std::vector<double> times;
    for (int k = 0; k < repetitions; ++k) {
        cv::TickMeter meter;
        meter.start();
        timing.result = features(grey);
        meter.stop();
        times.push_back(meter.getTimeMilli());
    }
    timing.medianMs = median(times);
    return timing;
}

bool sameResult(const Features& a, const Features& b) {
    if (a.keyPoints.size() != b.keyPoints.size() || a.descriptors.size() != b.descriptors.size()) return false;
    for (size_t k = 0; k < a.keyPoints.size(); ++k) {
        const cv::KeyPoint& p = a.keyPoints[k];
        const cv::KeyPoint& q = b.keyPoints[k];
        if (p.pt != q.pt || p.size != q.size || p.angle != q.angle || p.response != q.response) return false;
    }
    return a.descriptors.empty() ||
           std::memcmp(a.descriptors.data, b.descriptors.data, a.descriptors.total() * a.descriptors.elemSize()) == 0;
}

// The default sample tape, made once in work; returns its decoded middle frame
// (grey, as the analyser reads it) and the template file.
bool sampleTape(const fs::path& work, cv::Mat& frame, cv::Mat& capstanTemplate) {
    const sampletape::SampleTapeOptions options;
    const fs::path video = work / "sample/PreservationAudioVisualFile/sample_tape.mp4";
    const fs::path templates = work / "sample/templates";
    if (!fs::exists(video) || !fs::exists(templates / "capstanKALMU058prova.png")) {
        std::fprintf(stderr, "making the sample tape in %s (about a minute) ...\n", (work / "sample").c_str());
        sampletape::SampleTapeOptions make = options;
        make.templatesFolder = templates;
        sampletape::makeSampleTape(make, work / "sample");
    }
    cv::VideoCapture capture(video.string());
    const int count = static_cast<int>(capture.get(cv::CAP_PROP_FRAME_COUNT));
    capture.set(cv::CAP_PROP_POS_FRAMES, count / 2);
    cv::Mat colour;
    capture.read(colour);
    if (colour.empty()) return false;
    cv::cvtColor(colour, frame, cv::COLOR_BGR2GRAY);
    capstanTemplate = cv::imread((templates / "capstanKALMU058prova.png").string(), cv::IMREAD_GRAYSCALE);
    return !capstanTemplate.empty();
}

void row(const char* measure, const std::string& value) { std::printf("| %-62s | %s |\n", measure, value.c_str()); }

std::string format(const char* pattern, double a, double b = 0, double c = 0, double d = 0) {
    char text[200];
    std::snprintf(text, sizeof text, pattern, a, b, c, d);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path photos, work, wood;
    int draws = 101, repetitions = 5;
    for (int k = 1; k + 1 < argc; k += 2) {
        const std::string option = argv[k];
        if (option == "--photos")
            photos = argv[k + 1];
        else if (option == "--work")
            work = argv[k + 1];
        else if (option == "--wood")
            wood = argv[k + 1];
        else if (option == "--draws")
            draws = std::max(1, std::atoi(argv[k + 1]));
        else if (option == "--repetitions")
            repetitions = std::max(1, std::atoi(argv[k + 1]));
    }
    if (photos.empty() || work.empty()) {
        std::fprintf(
            stderr,
            "usage: surf_bench --photos <folder> --work <folder> [--wood <folder>] [--draws N] [--repetitions N]\n");
        return 2;
    }
    const int allThreads = cv::getNumberOfCPUs();
    cv::setNumThreads(allThreads);

    cv::Mat frame, capstanTemplate;
    if (!sampleTape(work, frame, capstanTemplate)) {
        std::fprintf(stderr, "cannot read the sample tape in %s\n", work.c_str());
        return 1;
    }
    std::vector<std::string> names;
    std::vector<cv::Mat> images;
    for (const char* name : PHOTOGRAPHS) {
        const cv::Mat grey = cv::imread((photos / name).string(), cv::IMREAD_GRAYSCALE);
        if (grey.empty()) {
            std::fprintf(stderr, "missing photograph %s\n", (photos / name).c_str());
            continue;
        }
        names.push_back(name);
        images.push_back(grey);
    }
    std::vector<Features> imageFeatures;
    for (const cv::Mat& grey : images) imageFeatures.push_back(features(grey));

    std::printf("SURF, threshold 100, 4 octaves, 3 layers, 64 values; %zu photographs x %zu changes\n\n", images.size(),
                std::size(CHANGES));
    std::printf("| %-62s | %s |\n|---|---|\n", "measure", "value");

    // Counts.
    const Features frameFeatures = features(frame);
    const Features templateFeatures = features(capstanTemplate);
    row("key points, 1080p sample frame / capstan template",
        format("%.0f / %.0f", double(frameFeatures.keyPoints.size()), double(templateFeatures.keyPoints.size())));
    std::string counts;
    for (size_t k = 0; k < images.size(); ++k)
        counts += (k ? ", " : "") + names[k].substr(0, names[k].find('.')) + " " +
                  std::to_string(imageFeatures[k].keyPoints.size());
    row("key points per photograph", counts);
    if (!wood.empty()) {
        std::string woodCounts;
        for (const char* name : WOOD_PATTERNS) {
            const cv::Mat pattern = readGimpPattern(wood / name);
            if (pattern.empty()) {
                std::fprintf(stderr, "missing wood pattern %s\n", (wood / name).c_str());
                continue;
            }
            cv::Mat tiled;
            cv::repeat(pattern, 4, 4, tiled);
            woodCounts += (woodCounts.empty() ? "" : ", ") + std::string(name).substr(0, std::strlen(name) - 4) + " " +
                          std::to_string(features(pattern).keyPoints.size()) + " / " +
                          std::to_string(features(tiled).keyPoints.size());
        }
        row("key points on wood photographs (gimp-data patterns): native size / tiled 4 x 4", woodCounts);
    }

    // Self-match.
    std::vector<double> selfShares = {selfMatchShare(frameFeatures), selfMatchShare(templateFeatures)};
    for (const Features& f : imageFeatures) selfShares.push_back(selfMatchShare(f));
    row("self-match, share kept (frame / template / photographs min-max)",
        format("%.3f / %.3f / %.3f-%.3f", selfShares[0], selfShares[1],
               *std::min_element(selfShares.begin() + 2, selfShares.end()),
               *std::max_element(selfShares.begin() + 2, selfShares.end())));

    // Orientation under exact turns, pooled over the photographs and the frame.
    for (const int turns : {1, 2}) {
        double agreeing = 0;
        int total = 0;
        for (size_t k = 0; k <= images.size(); ++k) {
            int counted = 0;
            const double share = k < images.size() ? orientationAgreement(images[k], turns, imageFeatures[k], counted)
                                                   : orientationAgreement(frame, turns, frameFeatures, counted);
            if (counted > 0) agreeing += share * counted;
            total += counted;
        }
        row(turns == 1 ? "orientation within 10 deg after a 90 deg turn (key points)"
                       : "orientation within 10 deg after a 180 deg turn (key points)",
            format("%.3f (%.0f)", total > 0 ? agreeing / total : NAN, double(total)));
    }

    // Recall and homography error.
    std::vector<double> recalls, errors;
    std::vector<std::vector<double>> recallsByKind(4);
    std::vector<std::vector<double>> recallsByChange(std::size(CHANGES)), errorsByChange(std::size(CHANGES));
    const char* kinds[] = {"turn", "scale", "noise", "jpeg"};
    int failed = 0;
    for (size_t k = 0; k < images.size(); ++k) {
        for (size_t c = 0; c < std::size(CHANGES); ++c) {
            const PairResult r = measurePair(images[k], imageFeatures[k], CHANGES[c], static_cast<int>(1000 + c));
            if (!std::isnan(r.recall)) recalls.push_back(r.recall);
            for (int kind = 0; kind < 4; ++kind)
                if (std::strcmp(CHANGES[c].kind, kinds[kind]) == 0 && !std::isnan(r.recall))
                    recallsByKind[static_cast<size_t>(kind)].push_back(r.recall);
            errors.push_back(r.cornerError);
            if (!std::isnan(r.recall)) recallsByChange[c].push_back(r.recall);
            errorsByChange[c].push_back(r.cornerError);
            failed += !(r.cornerError <= 5.0);
        }
    }
    row("ratio-test recall, median over photograph x change pairs", format("%.3f", median(recalls)));
    row("  median by change: turns / scales / noise / JPEG",
        format("%.3f / %.3f / %.3f / %.3f", median(recallsByKind[0]), median(recallsByKind[1]),
               median(recallsByKind[2]), median(recallsByKind[3])));
    row("homography corner error, median px / pairs > 5 px or none",
        format("%.2f / %.0f of %.0f", median(errors), double(failed), double(errors.size())));
    for (size_t c = 0; c < std::size(CHANGES); ++c) {
        const auto& e = errorsByChange[c];
        row(("  " + std::string(CHANGES[c].label) + ": recall / corner error median px / > 5 px or none").c_str(),
            format("%.3f / %.2f / %.0f", median(recallsByChange[c]), median(e),
                   double(std::count_if(e.begin(), e.end(), [](double x) { return !(x <= 5.0); }))));
    }

    // The capstan through the analyser's own functions.
    const cv::Point2f truth = sampletape::trueCapstanArea(sampletape::SampleTapeOptions()).center;
    const cv::Point2f shift = sampletape::capstanTemplateRect(sampletape::SampleTapeOptions()).tl();
    {
        cv::theRNG() = cv::RNG(1);
        int near1 = 0, near3 = 0, all = 0;
        for (const cv::DMatch& m : exactRatioMatches(templateFeatures, frameFeatures)) {
            const double d = cv::norm(templateFeatures.keyPoints[static_cast<size_t>(m.queryIdx)].pt + shift -
                                      frameFeatures.keyPoints[static_cast<size_t>(m.trainIdx)].pt);
            ++all;
            near1 += d <= 1.0;
            near3 += d <= 3.0;
        }
        row("capstan: kept matches (exact neighbours) / within 1 px / 3 px of the true place",
            format("%.0f / %.0f / %.0f", double(all), double(near1), double(near3)));
    }
    std::vector<double> centreErrors, inliers;
    for (int draw = 0; draw < draws; ++draw) {
        cv::theRNG() = cv::RNG(static_cast<uint64_t>(draw + 1));
        std::vector<cv::Point2f> from, to;
        for (const cv::DMatch& m : flannRatioMatches(templateFeatures, frameFeatures)) {
            from.push_back(templateFeatures.keyPoints[static_cast<size_t>(m.queryIdx)].pt);
            to.push_back(frameFeatures.keyPoints[static_cast<size_t>(m.trainIdx)].pt);
        }
        const cv::Mat homography = capstanHomography(from, to);
        if (homography.empty()) {
            centreErrors.push_back(INFINITY);
            inliers.push_back(0);
            continue;
        }
        cv::Mat picture(frame.size(), CV_8UC3, cv::Scalar::all(0));
        const cv::RotatedRect area = drawCapstanArea(picture, homography, capstanTemplate.size(), 0);
        centreErrors.push_back(cv::norm(area.center - truth));
        std::vector<cv::Point2f> projected;
        cv::perspectiveTransform(from, projected, homography);
        int in = 0;
        for (size_t k = 0; k < from.size(); ++k) in += cv::norm(projected[k] - to[k]) <= 3.0;
        inliers.push_back(in);
    }
    row("capstan centre error px, median (min-max) over seeds / inliers (median)",
        format("%.2f (%.2f-%.2f) / %.0f", median(centreErrors),
               *std::min_element(centreErrors.begin(), centreErrors.end()),
               *std::max_element(centreErrors.begin(), centreErrors.end()), median(inliers)));
    row("  draws of cv::theRNG()", std::to_string(draws));

    // Time.
    cv::setNumThreads(1);
    const Timing single = timeSurf(frame, repetitions);
    cv::setNumThreads(allThreads);
    const Timing all = timeSurf(frame, repetitions);
    row("time on the 1080p frame, 1 thread / all threads (median ms)",
        format("%.1f / %.1f (%.0f threads)", single.medianMs, all.medianMs, double(allThreads)));
    const bool same = sameResult(single.result, all.result) && sameResult(single.result, frameFeatures);
    row("same key points and descriptors on 1 and all threads", same ? "yes" : "NO");
    return same ? 0 : 1;
}
