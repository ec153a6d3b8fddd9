#pragma once
// Frames decoded through FFmpeg's libraries directly, converted to BGR only
// around the rectangles that are read.
//
// OpenCV's capture (4.6, FFmpeg back end) decodes with the stream's default
// decoder on sysconf(_SC_NPROCESSORS_ONLN) threads and converts every whole
// frame: one swscale context from the decoder's pixel format at its coded
// size to BGR24 at the same size, SWS_BICUBIC, made on the first frame; the
// frame handed out is the top-left width x height of that picture, copied.
// Its read loop takes a frame the decoder still holds first, without a time
// stamp, then reads packets (skipping other streams, at most 4096 in a row),
// sends each and takes a frame, whose time stamp is its pts or else its
// packet's dts; at the end it sends an empty packet to drain the decoder. It
// stops after the stream's frame count plus one. CAP_PROP_POS_MSEC is that
// time stamp less the stream's start, in milliseconds, and 0 without one.
//
// This source does the same, frame for frame and time stamp for time stamp,
// on the capture's number of decoder threads (decoder_threads.h). On another number the frames
// would differ: FFmpeg's frame threads hand out frame n after packet
// n + threads - 1, so which frames at the file's end come without a time stamp
// depends on the count, and so, in a damaged file, do the pictures the decoder
// mends.
//
// It converts, for each frame, only patches: the rectangles the scan reads,
// widened by a margin of PATCH_MARGIN_ROWS rows and PATCH_MARGIN_COLUMNS
// columns and aligned to PATCH_ALIGN_ROWS and PATCH_ALIGN_COLUMNS, each with a
// context of its own size and the same formats and flags; and the whole frame
// only when asked (of the frame before, kept as decoded, the whole frame or
// patches of its own, also only when asked). The margins keep any chroma filter off the rectangles'
// edges; aligned starts keep the chroma samples, the dither rows and the
// planes' memory alignment as in the whole conversion. patchesReproduceWholeFrame
// checks this on a frame before it is relied on.
//
// Where swscale converts without a filter (8-bit 4:2:0 and 4:2:2 to BGR at the
// same size: each pixel from its own luma and chroma samples), no margin is needed,
// and the patches are first made tight: the rectangles aligned to
// PATCH_ALIGN_ROWS and TIGHT_PATCH_ALIGN_COLUMNS alone. They are kept only when
// a frame of noise in the decoder's format, converted whole and in the tight
// patches, gives the rectangles' bytes alike: unlike a real frame, whose
// first pictures are often flat, noise shows any filter that reaches across a
// patch's edge. Otherwise the patches keep the margins.

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

struct AVFormatContext;
struct AVCodecContext;
struct AVPacket;
struct AVFrame;
struct SwsContext;

inline constexpr int PATCH_MARGIN_ROWS = 16;
inline constexpr int PATCH_ALIGN_ROWS = 8;
inline constexpr int PATCH_MARGIN_COLUMNS = 32;
inline constexpr int PATCH_ALIGN_COLUMNS = 64;
inline constexpr int TIGHT_PATCH_ALIGN_COLUMNS = 32;

// Frees what FFmpeg's libraries allocated, each with the library's own call.
struct FfmpegFree {
    void operator()(AVFormatContext* format) const;
    void operator()(AVCodecContext* decoder) const;
    void operator()(AVPacket* packet) const;
    void operator()(AVFrame* frame) const;
    void operator()(SwsContext* converter) const;
};
// The sole owner of one of them: freed when it goes, moved and never copied.
template <typename T>
using FfmpegPointer = std::unique_ptr<T, FfmpegFree>;

// One rectangle of the coded picture converted on its own.
struct FramePatch {
    cv::Rect coded;  // in the coded picture
    FfmpegPointer<SwsContext> converter;
    FfmpegPointer<AVFrame> picture;  // BGR24 of coded's size
};

// The source's state; owned by its user, released by closeFfmpegFrames or
// when it goes. It can be moved, not copied.
struct FfmpegFrames {
    FfmpegPointer<AVFormatContext> format;
    FfmpegPointer<AVCodecContext> decoder;
    int stream = -1;
    FfmpegPointer<AVPacket> packet;
    FfmpegPointer<AVFrame> decoded;  // the current frame, as decoded
    bool holdsFrame = false;         // decoded is the current frame
    long long timeStamp = 0;         // of the current frame, in the stream's time base
    bool hasTimeStamp = false;       // the current frame came with one
    long long framesRead = 0;        // handed out
    bool decoderEnded = false;       // the decoder gave its last frame, or the read stopped on an error
    long long streamFrames = 0;      // the stream's frame count, 0 when unknown
    int width = 0, height = 0;       // of the frames handed out
    int codedWidth = 0, codedHeight = 0;
    int pixelFormat = -1;  // of the first frame; the conversions are made for it
    FfmpegPointer<SwsContext> wholeConverter;
    FfmpegPointer<AVFrame> wholePicture;  // BGR24 of the coded size
    std::vector<FramePatch> patches;      // empty: whole frames
    // Set by the user: the frame handed out before the current one is kept
    // (a reference to the decoder's picture, not a copy), so that it can still
    // be converted whole once the next one is read.
    bool keepPrevious = false;
    FfmpegPointer<AVFrame> previous;
    bool holdsPrevious = false;               // previous is that frame, and the conversions are made for it
    std::vector<FramePatch> previousPatches;  // what convertPreviousFfmpegPatches converts of it
};

// Opens path as the capture would: the first video stream and its default
// decoder on the capture's thread count. False when anything fails (nothing is
// then held).
bool openFfmpegFrames(FfmpegFrames& source, const std::string& path);

// Decodes the next frame as the capture's read would, and puts its time stamp
// in positionMs as CAP_PROP_POS_MSEC reports it. Converts into frame (made
// width x height BGR when it is not) the patches set, or the whole frame when
// none is set or whole is true; the rest of frame is left as it was. False at the end (or on the errors that end the
// capture's read); frame is then left alone.
bool readFfmpegFrame(FfmpegFrames& source, cv::Mat& frame, double& positionMs, bool whole = false);

// Converts every row of the current frame into frame (as read last).
void convertWholeFfmpegFrame(FfmpegFrames& source, cv::Mat& frame);

// With keepPrevious: converts every row of the frame handed out before the
// current one (or of the last one, once the read has ended) into frame. False,
// frame left alone, when there is none or it came in another size or format
// than the frames after it.
bool convertPreviousFfmpegFrame(FfmpegFrames& source, cv::Mat& frame);

// With keepPrevious: converts into frame (made width x height BGR when it is
// not) only the patches set by setFfmpegPreviousPatches of the frame handed
// out before the current one; the rest of frame is left as it was. False,
// frame left alone, when there is none (as convertPreviousFfmpegFrame) or no
// such patches are set.
bool convertPreviousFfmpegPatches(FfmpegFrames& source, cv::Mat& frame);

// Sets the patches convertPreviousFfmpegPatches converts: patches covering
// each of rects, when on the current frame they give rects byte for byte as
// the whole conversion in wholeFrame does. False, none set, otherwise. A frame
// of another size or format takes them away.
bool setFfmpegPreviousPatches(FfmpegFrames& source, const cv::Mat& wholeFrame, const std::vector<cv::Rect>& rects);

// From the next frame on, converts only patches covering each of rects (of
// the frame handed out). False, leaving whole frames, when a patch cannot be
// set up.
bool setFfmpegPatches(FfmpegFrames& source, const std::vector<cv::Rect>& rects);

// True when, on the current frame, rects come out of the patches byte for
// byte as out of the whole conversion in wholeFrame.
bool patchesReproduceWholeFrame(FfmpegFrames& source, const cv::Mat& wholeFrame, const std::vector<cv::Rect>& rects);

void closeFfmpegFrames(FfmpegFrames& source);
