#include "video/ffmpeg_frames.h"

#include <algorithm>
#include <cstring>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "video/decoder_threads.h"

namespace {

// The capture's limits on one read: packets of other streams in a row, and
// decoder errors.
constexpr int MAX_READ_ATTEMPTS = 4096;
constexpr int MAX_DECODE_ATTEMPTS = 64;
// The capture's picture buffers are aligned so; the line size follows.
constexpr int PICTURE_ALIGN = 32;

// As the capture turns a rational into a double.
double toDouble(AVRational r) { return r.num == 0 || r.den == 0 ? 0.0 : static_cast<double>(r.num) / r.den; }

FfmpegPointer<AVFrame> bgrPicture(int width, int height) {
    FfmpegPointer<AVFrame> picture(av_frame_alloc());
    if (!picture) return nullptr;
    picture->format = AV_PIX_FMT_BGR24;
    picture->width = width;
    picture->height = height;
    if (av_frame_get_buffer(picture.get(), PICTURE_ALIGN) != 0) picture.reset();
    return picture;
}

FfmpegPointer<SwsContext> bgrConverter(int width, int height, int pixelFormat) {
    return FfmpegPointer<SwsContext>(sws_getCachedContext(nullptr, width, height,
                                                          static_cast<AVPixelFormat>(pixelFormat), width, height,
                                                          AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr));
}

// The part of picture, whose pixel (0, 0) is coded pixel origin, that lies in
// the frame's width x height, copied into frame at its place.
void copyPicture(const AVFrame* picture, cv::Point origin, cv::Size size, int width, int height, cv::Mat& frame) {
    const int columns = std::min(origin.x + size.width, width) - origin.x;
    for (int row = origin.y; row < std::min(origin.y + size.height, height); ++row)
        std::memcpy(frame.ptr(row, origin.x),
                    picture->data[0] + static_cast<std::ptrdiff_t>(row - origin.y) * picture->linesize[0],
                    static_cast<size_t>(std::max(columns, 0)) * 3);
}

// The decoder's planes from coded pixel origin on (a multiple of the chroma
// steps).
void planesFrom(const AVFrame* decoded, cv::Point origin, const uint8_t* planes[4]) {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(decoded->format));
    int steps[4];
    av_image_fill_max_pixsteps(steps, nullptr, desc);
    for (int p = 0; p < 4; ++p) {
        const bool chroma = p == 1 || p == 2;
        const int row = origin.y >> (chroma ? desc->log2_chroma_h : 0);
        const int column = origin.x >> (chroma ? desc->log2_chroma_w : 0);
        planes[p] = decoded->data[p] ? decoded->data[p] + static_cast<std::ptrdiff_t>(row) * decoded->linesize[p] +
                                           static_cast<std::ptrdiff_t>(column) * steps[p]
                                     : nullptr;
    }
}

// Formats whose rows can be found plane by plane: planar YUV or grey, no palette.
bool patchableFormat(int pixelFormat) {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(pixelFormat));
    if (!desc) return false;
    const uint64_t excluded = AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_BAYER |
                              AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM;
    if (desc->flags & excluded) return false;
    return (desc->flags & AV_PIX_FMT_FLAG_PLANAR) || desc->nb_components == 1;
}

void makeFrame(cv::Mat& frame, int width, int height) {
    if (frame.rows != height || frame.cols != width || frame.type() != CV_8UC3) frame.create(height, width, CV_8UC3);
}

}  // namespace

void FfmpegFree::operator()(AVFormatContext* format) const { avformat_close_input(&format); }
void FfmpegFree::operator()(AVCodecContext* decoder) const { avcodec_free_context(&decoder); }
void FfmpegFree::operator()(AVPacket* packet) const { av_packet_free(&packet); }
void FfmpegFree::operator()(AVFrame* frame) const { av_frame_free(&frame); }
void FfmpegFree::operator()(SwsContext* converter) const { sws_freeContext(converter); }

bool openFfmpegFrames(FfmpegFrames& source, const std::string& path) {
    closeFfmpegFrames(source);
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) != 0) return false;
    source.format.reset(format);
    if (avformat_find_stream_info(source.format.get(), nullptr) < 0) {
        closeFfmpegFrames(source);
        return false;
    }
    for (unsigned i = 0; i < source.format->nb_streams && source.stream < 0; ++i)
        if (source.format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) source.stream = static_cast<int>(i);
    const AVCodec* codec =
        source.stream >= 0 ? avcodec_find_decoder(source.format->streams[source.stream]->codecpar->codec_id) : nullptr;
    if (codec) source.decoder.reset(avcodec_alloc_context3(codec));
    if (!source.decoder ||
        avcodec_parameters_to_context(source.decoder.get(), source.format->streams[source.stream]->codecpar) < 0) {
        closeFfmpegFrames(source);
        return false;
    }
    source.decoder->thread_count = captureThreadCount();
    source.packet.reset(av_packet_alloc());
    source.decoded.reset(av_frame_alloc());
    if (avcodec_open2(source.decoder.get(), codec, nullptr) < 0 || !source.packet || !source.decoded) {
        closeFfmpegFrames(source);
        return false;
    }
    source.streamFrames = source.format->streams[source.stream]->nb_frames;
    return true;
}

namespace {

// One grab of the capture: the next frame into source.decoded, with the time
// stamp the capture would give it. Once a grab has found none (the end, or an
// error that ends the capture's read), none does.
bool grabFrame(FfmpegFrames& source) {
    if (source.keepPrevious && source.holdsFrame) {
        if (!source.previous) source.previous.reset(av_frame_alloc());
        if (source.previous) {
            av_frame_unref(source.previous.get());
            av_frame_move_ref(source.previous.get(), source.decoded.get());
        }
        source.holdsPrevious = source.previous != nullptr;
    }
    source.holdsFrame = false;
    if (source.decoderEnded || (source.streamFrames > 0 && source.framesRead > source.streamFrames)) return false;
    source.hasTimeStamp = false;
    bool valid = avcodec_receive_frame(source.decoder.get(), source.decoded.get()) >= 0;
    int readAttempts = 0, decodeAttempts = 0;
    while (!valid) {
        av_packet_unref(source.packet.get());
        int result = av_read_frame(source.format.get(), source.packet.get());
        if (result == AVERROR(EAGAIN)) continue;
        if (result == AVERROR_EOF) {
            // Drains the frames the decoder still holds.
            source.packet->data = nullptr;
            source.packet->size = 0;
            source.packet->stream_index = source.stream;
        }
        if (source.packet->stream_index != source.stream) {
            av_packet_unref(source.packet.get());
            if (++readAttempts > MAX_READ_ATTEMPTS) break;
            continue;
        }
        if (avcodec_send_packet(source.decoder.get(), source.packet.get()) < 0) break;
        result = avcodec_receive_frame(source.decoder.get(), source.decoded.get());
        if (result >= 0) {
            const long long timeStamp =
                source.decoded->pts != AV_NOPTS_VALUE ? source.decoded->pts : source.decoded->pkt_dts;
            source.timeStamp = timeStamp;
            source.hasTimeStamp = timeStamp != AV_NOPTS_VALUE;
            valid = true;
        } else if (result == AVERROR(EAGAIN)) {
            continue;
        } else if (++decodeAttempts > MAX_DECODE_ATTEMPTS) {
            break;
        }
    }
    source.holdsFrame = valid;
    source.decoderEnded = !valid;
    if (valid) ++source.framesRead;
    return valid;
}

// The conversions, made on the first frame as the capture makes its own, and
// made again (whole frames from then on) when a frame comes in another size
// or format, as the capture's are for another size.
bool prepareConversion(FfmpegFrames& source) {
    const AVCodecContext* d = source.decoder.get();
    if (source.wholeConverter && d->width == source.width && d->height == source.height &&
        d->coded_width == source.codedWidth && d->coded_height == source.codedHeight &&
        source.decoded->format == source.pixelFormat)
        return true;
    source.patches.clear();
    source.previousPatches.clear();
    source.wholeConverter.reset();
    source.wholePicture.reset();
    source.holdsPrevious = false;
    source.codedWidth = source.decoder->coded_width;
    source.codedHeight = source.decoder->coded_height;
    source.width = source.decoder->width;
    source.height = source.decoder->height;
    source.pixelFormat = source.decoded->format;
    source.wholeConverter = bgrConverter(source.codedWidth, source.codedHeight, source.pixelFormat);
    source.wholePicture = bgrPicture(source.codedWidth, source.codedHeight);
    return source.wholeConverter && source.wholePicture;
}

// patches of decoded (of the size and format the conversions are made for)
// into frame.
void convertPatches(const FfmpegFrames& source, const AVFrame* decoded, std::vector<FramePatch>& patches,
                    cv::Mat& frame) {
    for (FramePatch& patch : patches) {
        const uint8_t* planes[4];
        planesFrom(decoded, patch.coded.tl(), planes);
        sws_scale(patch.converter.get(), planes, decoded->linesize, 0, patch.coded.height, patch.picture->data,
                  patch.picture->linesize);
        copyPicture(patch.picture.get(), patch.coded.tl(), patch.coded.size(), source.width, source.height, frame);
    }
}

}  // namespace

bool readFfmpegFrame(FfmpegFrames& source, cv::Mat& frame, double& positionMs, bool whole) {
    if (!source.decoder || !grabFrame(source)) return false;
    if (!source.decoded->data[0] || !prepareConversion(source)) return false;
    const AVStream* stream = source.format->streams[source.stream];
    positionMs = source.hasTimeStamp
                     ? static_cast<double>(source.timeStamp - stream->start_time) * toDouble(stream->time_base) * 1000
                     : 0;
    if (whole || source.patches.empty()) {
        convertWholeFfmpegFrame(source, frame);
    } else {
        makeFrame(frame, source.width, source.height);
        convertPatches(source, source.decoded.get(), source.patches, frame);
    }
    return true;
}

namespace {

// decoded (of the size and format the conversions are made for) into frame.
void convertWhole(FfmpegFrames& source, const AVFrame* decoded, cv::Mat& frame) {
    sws_scale(source.wholeConverter.get(), decoded->data, decoded->linesize, 0, source.codedHeight,
              source.wholePicture->data, source.wholePicture->linesize);
    makeFrame(frame, source.width, source.height);
    copyPicture(source.wholePicture.get(), {0, 0}, {source.codedWidth, source.codedHeight}, source.width, source.height,
                frame);
}

}  // namespace

void convertWholeFfmpegFrame(FfmpegFrames& source, cv::Mat& frame) {
    if (!source.holdsFrame || !source.wholeConverter) return;
    // Made for this frame's size and format by prepareConversion.
    convertWhole(source, source.decoded.get(), frame);
}

bool convertPreviousFfmpegFrame(FfmpegFrames& source, cv::Mat& frame) {
    if (!source.holdsPrevious || !source.wholeConverter) return false;
    convertWhole(source, source.previous.get(), frame);
    return true;
}

namespace {

// How far a patch reaches beyond its rectangle, and where its corners lie.
struct PatchShape {
    int marginRows, alignRows, marginColumns, alignColumns;
};
constexpr PatchShape WIDE_PATCHES{PATCH_MARGIN_ROWS, PATCH_ALIGN_ROWS, PATCH_MARGIN_COLUMNS, PATCH_ALIGN_COLUMNS};
constexpr PatchShape TIGHT_PATCHES{0, PATCH_ALIGN_ROWS, 0, TIGHT_PATCH_ALIGN_COLUMNS};

// [start, end) widened by margin, its start aligned down and its end up to
// align, within [0, limit).
cv::Range widened(int start, int end, int margin, int align, int limit) {
    const int first = std::max(0, start - margin) / align * align;
    const int last = (end + margin + align - 1) / align * align;
    return {first, std::min(last, limit)};
}

// Patches of the given shape covering each of rects (of the frame handed
// out) into patches. False, patches empty, when one cannot be set up.
bool makePatches(const FfmpegFrames& source, const std::vector<cv::Rect>& rects, std::vector<FramePatch>& patches,
                 const PatchShape& shape) {
    patches.clear();
    if (!source.wholeConverter || !patchableFormat(source.pixelFormat) || source.codedHeight % 2 != 0) return false;
    std::vector<cv::Rect> spans;
    for (const cv::Rect& rect : rects) {
        if (rect.empty()) continue;
        const cv::Range rows =
            widened(rect.y, rect.y + rect.height, shape.marginRows, shape.alignRows, source.codedHeight);
        const cv::Range columns =
            widened(rect.x, rect.x + rect.width, shape.marginColumns, shape.alignColumns, source.codedWidth);
        spans.emplace_back(columns.start, rows.start, columns.size(), rows.size());
    }
    // Patches that overlap are merged into the rectangle around both, until
    // none does: each coded pixel is converted at most once.
    for (bool merged = true; merged;) {
        merged = false;
        for (size_t i = 0; i < spans.size() && !merged; ++i)
            for (size_t j = i + 1; j < spans.size() && !merged; ++j)
                if (!(spans[i] & spans[j]).empty()) {
                    spans[i] |= spans[j];
                    spans.erase(spans.begin() + static_cast<std::ptrdiff_t>(j));
                    merged = true;
                }
    }
    for (const cv::Rect& span : spans) {
        FramePatch patch;
        patch.coded = span;
        patch.converter = bgrConverter(span.width, span.height, source.pixelFormat);
        patch.picture = bgrPicture(span.width, span.height);
        if (!patch.converter || !patch.picture || span.height % 2 != 0) {
            patches.clear();
            return false;
        }
        patches.push_back(std::move(patch));
    }
    return !patches.empty();
}

// Whether rects come out of patches of decoded byte for byte as out of the
// whole conversion in wholeFrame.
bool patchesGiveWhole(const FfmpegFrames& source, const AVFrame* decoded, std::vector<FramePatch>& patches,
                      const cv::Mat& wholeFrame, const std::vector<cv::Rect>& rects) {
    if (patches.empty() || wholeFrame.rows != source.height || wholeFrame.cols != source.width ||
        wholeFrame.type() != CV_8UC3)
        return false;
    cv::Mat patched(source.height, source.width, CV_8UC3, cv::Scalar::all(0));
    convertPatches(source, decoded, patches, patched);
    const cv::Rect frameRect(0, 0, source.width, source.height);
    for (const cv::Rect& rect : rects) {
        const cv::Rect inside = rect & frameRect;
        if (!inside.empty() && cv::norm(patched(inside), wholeFrame(inside), cv::NORM_INF) != 0) return false;
    }
    return true;
}

// Whether rects come out of patches of the current frame byte for byte as out
// of the whole conversion in wholeFrame.
bool reproduceWholeFrame(const FfmpegFrames& source, std::vector<FramePatch>& patches, const cv::Mat& wholeFrame,
                         const std::vector<cv::Rect>& rects) {
    return source.holdsFrame && patchesGiveWhole(source, source.decoded.get(), patches, wholeFrame, rects);
}

// A picture of the size and format the conversions are made for, every
// sample drawn at random within its bit depth. Null when it cannot be made.
FfmpegPointer<AVFrame> noisePicture(const FfmpegFrames& source) {
    FfmpegPointer<AVFrame> noise(av_frame_alloc());
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(source.pixelFormat));
    if (!noise || !desc) return nullptr;
    noise->format = source.pixelFormat;
    noise->width = source.codedWidth;
    noise->height = source.codedHeight;
    if (av_frame_get_buffer(noise.get(), PICTURE_ALIGN) != 0) return nullptr;
    uint64_t state = 0x9e3779b97f4a7c15u;  // xorshift64: the same noise on every run
    const auto draw = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    for (int p = 0; p < 4 && noise->data[p]; ++p) {
        int depth = 8, shift = 0;
        for (int c = 0; c < desc->nb_components; ++c)
            if (desc->comp[c].plane == p) {
                depth = desc->comp[c].depth;
                shift = desc->comp[c].shift;
            }
        const bool chroma = p == 1 || p == 2;
        const int rows = chroma ? AV_CEIL_RSHIFT(source.codedHeight, desc->log2_chroma_h) : source.codedHeight;
        for (int row = 0; row < rows; ++row) {
            uint8_t* line = noise->data[p] + static_cast<std::ptrdiff_t>(row) * noise->linesize[p];
            if (depth + shift <= 8) {
                for (int i = 0; i < noise->linesize[p]; i += 8) {
                    const uint64_t bytes = draw();
                    std::memcpy(line + i, &bytes, std::min<size_t>(8, static_cast<size_t>(noise->linesize[p] - i)));
                }
                continue;
            }
            const unsigned mask = ((1u << depth) - 1) << shift;
            const bool bigEndian = (desc->flags & AV_PIX_FMT_FLAG_BE) != 0;
            for (int i = 0; i + 1 < noise->linesize[p]; i += 2) {
                const unsigned sample = static_cast<unsigned>(draw() >> 40) & mask;
                line[i + (bigEndian ? 1 : 0)] = static_cast<uint8_t>(sample);
                line[i + (bigEndian ? 0 : 1)] = static_cast<uint8_t>(sample >> 8);
            }
        }
    }
    return noise;
}

// Patches covering each of rects into patches: tight ones where a picture of
// noise, converted whole and in them, gives the rectangles alike; else the
// ones with margins. False, patches empty, when neither can be set up.
bool choosePatches(FfmpegFrames& source, const std::vector<cv::Rect>& rects, std::vector<FramePatch>& patches) {
    if (makePatches(source, rects, patches, TIGHT_PATCHES)) {
        const FfmpegPointer<AVFrame> noise = noisePicture(source);
        cv::Mat whole;
        if (noise) convertWhole(source, noise.get(), whole);
        if (noise && patchesGiveWhole(source, noise.get(), patches, whole, rects)) return true;
    }
    return makePatches(source, rects, patches, WIDE_PATCHES);
}

}  // namespace

bool setFfmpegPatches(FfmpegFrames& source, const std::vector<cv::Rect>& rects) {
    return choosePatches(source, rects, source.patches);
}

bool setFfmpegPreviousPatches(FfmpegFrames& source, const cv::Mat& wholeFrame, const std::vector<cv::Rect>& rects) {
    if (choosePatches(source, rects, source.previousPatches) &&
        reproduceWholeFrame(source, source.previousPatches, wholeFrame, rects))
        return true;
    source.previousPatches.clear();
    return false;
}

bool convertPreviousFfmpegPatches(FfmpegFrames& source, cv::Mat& frame) {
    if (!source.holdsPrevious || source.previousPatches.empty()) return false;
    makeFrame(frame, source.width, source.height);
    convertPatches(source, source.previous.get(), source.previousPatches, frame);
    return true;
}

bool patchesReproduceWholeFrame(FfmpegFrames& source, const cv::Mat& wholeFrame, const std::vector<cv::Rect>& rects) {
    return reproduceWholeFrame(source, source.patches, wholeFrame, rects);
}

void closeFfmpegFrames(FfmpegFrames& source) {
    source.patches.clear();
    source.previousPatches.clear();
    source.wholeConverter.reset();
    source.wholePicture.reset();
    source.previous.reset();
    source.holdsPrevious = false;
    source.decoded.reset();
    source.packet.reset();
    source.decoder.reset();
    source.format.reset();
    source.stream = -1;
    source.holdsFrame = false;
    source.framesRead = 0;
    source.decoderEnded = false;
}
