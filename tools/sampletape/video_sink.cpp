#include "video_sink.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <opencv2/imgproc.hpp>

#ifdef SAMPLETAPE_HAVE_LIBAV
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}
#endif

namespace fs = std::filesystem;

namespace sampletape {

#ifdef SAMPLETAPE_HAVE_LIBAV
// H.264 through FFmpeg's libraries in this process, so that the key frames, the
// quality and the speed are ours to choose (OpenCV's writer takes x264's
// defaults: a medium preset, scene-cut key frames and B-frames).
struct H264Writer {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    AVFrame* picture = nullptr;
    AVPacket* packet = nullptr;
    std::int64_t next = 0;
    std::vector<std::int64_t> stamps;  // each frame's time stamp when the rate varies
    std::int64_t periodTicks = 1;      // a frame's nominal duration in the codec's time base
    bool interlaced = false;
    int turn = 0;    // how far counter-clockwise the coded frames are turned
    int stored = 0;  // the coded frames' width when the picture is squeezed into it

    static void check(int err, const char* what) {
        if (err >= 0) return;
        char text[AV_ERROR_MAX_STRING_SIZE] = {0};
        av_strerror(err, text, sizeof text);
        throw std::runtime_error(std::string(what) + ": " + text);
    }

    void open(const SampleTapeOptions& o, const fs::path& path) {
        av_log_set_level(AV_LOG_ERROR);
        check(avformat_alloc_output_context2(&format, nullptr, o.container == "mov" ? "mov" : "mp4",
                                             path.string().c_str()),
              "cannot make the container");
        const AVCodec* x264 = avcodec_find_encoder_by_name("libx264");
        if (!x264) throw std::runtime_error("FFmpeg has no libx264 encoder");
        stream = avformat_new_stream(format, nullptr);
        codec = avcodec_alloc_context3(x264);
        if (!stream || !codec) throw std::runtime_error("out of memory opening the encoder");
        // A turned camera codes the picture turned by a quarter turn: its
        // sides exchanged.
        const bool sideways = o.cameraTurned && o.rotateDeg % 180 != 0;
        codec->width = sideways ? o.height : codedWidth(o);
        codec->height = sideways ? o.width : o.height;
        if (codedWidth(o) != o.width) {
            // Wide (or narrow) pixels: the picture's width over the coded one.
            av_reduce(&codec->sample_aspect_ratio.num, &codec->sample_aspect_ratio.den, o.width, codedWidth(o),
                      1 << 16);
            stored = codedWidth(o);
        }
        if (o.cameraTurned) turn = o.rotateDeg;
        codec->pix_fmt = AV_PIX_FMT_YUV420P;
        const AVRational rate = av_d2q(o.fps, 100000);
        codec->time_base = av_inv_q(rate);
        if (o.vfrShare > 0.0) {
            // Each frame stamped with its own instant, at the 90 kHz clock of
            // video containers.
            codec->time_base = AVRational{1, 90000};
            periodTicks = std::llround(90000 / o.fps);
            for (int i = 0, n = frameCount(o); i < n; ++i) stamps.push_back(std::llround(frameTimeMs(o, i) * 90));
        }
        codec->framerate = rate;
        codec->gop_size = o.keyFrameInterval;
        codec->keyint_min = o.keyFrameInterval;
        codec->max_b_frames = 0;
        // x264's rate control for an average bit rate depends on its threads'
        // timing: one thread then, so that the same options make the same file.
        codec->thread_count =
            o.bitrateKbps > 0 ? 1 : static_cast<int>(std::max(1u, std::min(8u, std::thread::hardware_concurrency())));
        if (format->oformat->flags & AVFMT_GLOBALHEADER) codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        av_opt_set(codec->priv_data, "preset", o.preset.c_str(), 0);
        if (o.bitrateKbps > 0) {
            // As a camera records: an average rate held by a buffer of one second.
            codec->bit_rate = static_cast<std::int64_t>(o.bitrateKbps) * 1000;
            codec->rc_max_rate = codec->bit_rate;
            codec->rc_buffer_size = static_cast<int>(codec->bit_rate);
        } else {
            av_opt_set(codec->priv_data, "crf", std::to_string(o.crf).c_str(), 0);
        }
        if (o.interlaced) {
            // Interlaced coding (x264's adaptive frame/field macroblocks), top
            // field first, with the picture structure in each frame's timing
            // message as a camera writes it.
            codec->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
            codec->field_order = AV_FIELD_TT;
            interlaced = true;
        }
        av_opt_set(codec->priv_data, "x264-params", o.interlaced ? "scenecut=0:tff=1:pic-struct=1" : "scenecut=0", 0);
        check(avcodec_open2(codec, x264, nullptr), "cannot open libx264");
        check(avcodec_parameters_from_context(stream->codecpar, codec), "cannot set the stream");
        stream->time_base = codec->time_base;
        stream->avg_frame_rate = rate;
        stream->sample_aspect_ratio = codec->sample_aspect_ratio;
        if (o.rotateDeg != 0) {
            // The track's display matrix. FFmpeg's matrices turn counter-clockwise,
            // but this muxer's matrix reads back (in FFmpeg and ffprobe) as the
            // opposite turn: a clockwise turn goes in positive. The test holds the
            // direction as read back.
            auto* matrix = reinterpret_cast<std::int32_t*>(
                av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(std::int32_t)));
            if (!matrix) throw std::runtime_error("out of memory setting the display rotation");
            av_display_rotation_set(matrix, o.rotateDeg);
        }
        check(avio_open(&format->pb, path.string().c_str(), AVIO_FLAG_WRITE), "cannot write the video file");
        check(avformat_write_header(format, nullptr), "cannot write the container header");
        picture = av_frame_alloc();
        packet = av_packet_alloc();
        picture->format = AV_PIX_FMT_YUV420P;
        picture->width = codec->width;
        picture->height = codec->height;
        check(av_frame_get_buffer(picture, 0), "cannot allocate a picture");
    }

    void drain() {
        for (;;) {
            const int err = avcodec_receive_packet(codec, packet);
            if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return;
            check(err, "encoding failed");
            // Without a duration the muxer's edit list drops the last frame.
            if (packet->duration <= 0) packet->duration = periodTicks;
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            check(av_interleaved_write_frame(format, packet), "cannot write a packet");
        }
    }

    // The rows first, first + step, ... of the picture from an I420 picture of
    // those rows (a whole frame: first 0, step 1).
    void copyPlanes(const cv::Mat& bgr, int first, int step) {
        cv::Mat yuv;
        cv::cvtColor(bgr, yuv, cv::COLOR_BGR2YUV_I420);
        const int w = bgr.cols, h = bgr.rows;
        const uchar* src = yuv.data;
        for (int y = 0; y < h; ++y)
            std::memcpy(picture->data[0] + (first + y * step) * picture->linesize[0], src + y * w, w);
        src += w * h;
        for (int plane = 1; plane <= 2; ++plane) {
            for (int y = 0; y < h / 2; ++y)
                std::memcpy(picture->data[plane] + (first + y * step) * picture->linesize[plane], src + y * (w / 2),
                            w / 2);
            src += (w / 2) * (h / 2);
        }
    }

    void write(const cv::Mat& upright) {
        check(av_frame_make_writable(picture), "picture not writable");
        cv::Mat bgr = upright;
        // Each row squeezed on its own, so interlaced fields stay apart.
        if (stored > 0) cv::resize(upright, bgr, cv::Size(stored, upright.rows), 0, 0, cv::INTER_AREA);
        if (turn == 90) cv::rotate(upright, bgr, cv::ROTATE_90_COUNTERCLOCKWISE);
        if (turn == 180) cv::rotate(upright, bgr, cv::ROTATE_180);
        if (turn == 270) cv::rotate(upright, bgr, cv::ROTATE_90_CLOCKWISE);
        if (interlaced) {
            // Each field's colour subsampled on its own rows, as an interlaced
            // camera does (mixing the two fields' rows would blur the comb
            // into the colour).
            for (int field = 0; field < 2; ++field) {
                cv::Mat rows(bgr.rows / 2, bgr.cols, bgr.type());
                for (int y = 0; y < rows.rows; ++y) bgr.row(2 * y + field).copyTo(rows.row(y));
                copyPlanes(rows, field, 2);
            }
            picture->interlaced_frame = 1;
            picture->top_field_first = 1;
        } else {
            copyPlanes(bgr, 0, 1);
        }
        picture->pts = stamps.empty() ? next : stamps.at(static_cast<size_t>(next));
        ++next;
        check(avcodec_send_frame(codec, picture), "encoding failed");
        drain();
    }

    void close() {
        // A null codec means never opened or already closed, so a second close does nothing.
        if (!codec) return;
        // A null picture starts the flush, after which drain runs until EOF; the trailer must wait
        // for those last packets.
        check(avcodec_send_frame(codec, nullptr), "encoding failed");
        drain();
        check(av_write_trailer(format), "cannot finish the video file");
        release();
    }

    // Each pointer is null again afterwards, so the destructor can repeat this after close. The
    // file handle is closed before the context that holds it is freed.
    void release() {
        av_frame_free(&picture);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        if (format) {
            if (format->pb) avio_closep(&format->pb);
            avformat_free_context(format);
            format = nullptr;
        }
    }

    ~H264Writer() { release(); }
};
#else
struct H264Writer {};  // never made: H.264 goes through OpenCV's writer
#endif

// Defined here, where H264Writer is a complete type, because unique_ptr needs that to delete it.
VideoSink::VideoSink() = default;
VideoSink::~VideoSink() = default;

void VideoSink::open(const SampleTapeOptions& o, const fs::path& path, const std::string& fourcc) {
#ifdef SAMPLETAPE_HAVE_LIBAV
    if (fourcc == "avc1") {
        h264 = std::make_unique<H264Writer>();
        h264->open(o, path);
        std::ostringstream d;
        d << "libx264 preset " << o.preset << ", ";
        if (o.bitrateKbps > 0)
            d << o.bitrateKbps << " kbit/s";
        else
            d << "crf " << o.crf;
        d << ", a key frame every " << o.keyFrameInterval << " frames, no scene-cut key frames, no B-frames, yuv420p";
        if (o.vfrShare > 0.0) d << ", frame instants within " << o.vfrShare << " of the period";
        if (o.rotateDeg != 0)
            d << (o.cameraTurned ? ", coded turned " : ", displayed turned ") << o.rotateDeg
              << (o.cameraTurned ? " degrees counter-clockwise, displayed upright" : " degrees clockwise");
        if (o.interlaced) d << ", interlaced, top field first";
        if (codedWidth(o) != o.width) d << ", coded " << codedWidth(o) << " columns wide (wide pixels)";
        description = d.str();
        return;
    }
#endif
    // OpenCV's writer cannot say how to turn the picture.
    if (o.vfrShare > 0.0) throw std::runtime_error("a varying frame rate needs H.264 in mp4 or mov: " + path.string());
    if (o.rotateDeg != 0) throw std::runtime_error("a display rotation needs H.264 in mp4 or mov: " + path.string());
    if (o.interlaced) throw std::runtime_error("interlaced video needs H.264 in mp4 or mov: " + path.string());
    if (codedWidth(o) != o.width)
        throw std::runtime_error("a squeezed picture needs H.264 in mp4 or mov: " + path.string());
    writer.open(path.string(), cv::CAP_FFMPEG, cv::VideoWriter::fourcc(fourcc[0], fourcc[1], fourcc[2], fourcc[3]),
                o.fps, cv::Size(o.width, o.height));
    if (!writer.isOpened()) throw std::runtime_error("cannot open the video writer for " + path.string());
    description = "OpenCV VideoWriter " + fourcc + (fourcc == "avc1" ? " (x264 defaults)" : "");
}

void VideoSink::write(const cv::Mat& frame) {
#ifdef SAMPLETAPE_HAVE_LIBAV
    if (h264) return h264->write(frame);
#endif
    writer.write(frame);
}

void VideoSink::close() {
#ifdef SAMPLETAPE_HAVE_LIBAV
    if (h264) return h264->close();
#endif
    writer.release();
}

}  // namespace sampletape
