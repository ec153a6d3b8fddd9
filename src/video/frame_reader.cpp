/*
 * Runs a decoding thread that fills a bounded queue of frames for one consumer. Buffers move from
 * freeBuffers through the thread to readyFrames and on to the caller, whose previous buffer goes
 * back as free. One mutex guards the queues and flags, and one condition variable wakes either
 * side. Starting and stopping may both join the thread.
 */
#include "video/frame_reader.h"

#include <utility>

#include "video/video_input.h"

namespace {

void readAhead(FrameReader& reader, cv::VideoCapture capture) {
    try {
        while (capture.isOpened()) {
            cv::Mat buffer;
            {
                std::unique_lock<std::mutex> lock(reader.mutex);
                reader.signal.wait(lock, [&] { return reader.stopRequested || !reader.freeBuffers.empty(); });
                if (reader.stopRequested) break;
                buffer = std::move(reader.freeBuffers.front());
                reader.freeBuffers.pop_front();
            }
            // Decoding runs without the lock, so the consumer can take ready frames meanwhile.
            readFrame(capture, buffer);
            const double positionMs = capture.get(cv::CAP_PROP_POS_MSEC);
            const bool last = buffer.empty();
            {
                std::lock_guard<std::mutex> lock(reader.mutex);
                reader.readyFrames.push_back(std::move(buffer));
                reader.readyPositions.push_back(positionMs);
            }
            reader.signal.notify_all();
            if (last) break;
        }
    } catch (...) {
        // Frames queued before the failure stay queued; an exception leaving the thread function
        // would end the program.
        std::lock_guard<std::mutex> lock(reader.mutex);
        reader.error = std::current_exception();
    }
    {
        std::lock_guard<std::mutex> lock(reader.mutex);
        reader.ended = true;
    }
    reader.signal.notify_all();
}

}  // namespace

FrameReader::~FrameReader() { stopDecodingAhead(*this); }

void startDecodingAhead(FrameReader& reader, cv::VideoCapture capture, int framesAhead) {
    // Joining an earlier thread first lets the fields below be reset without the lock; assigning
    // to a still joinable std::thread would terminate.
    stopDecodingAhead(reader);
    // With no buffer at all both sides would wait for each other, so 0 or less becomes 1.
    reader.freeBuffers.assign(framesAhead > 0 ? framesAhead : 1, cv::Mat());
    reader.readyFrames.clear();
    reader.readyPositions.clear();
    reader.ended = false;
    reader.stopRequested = false;
    reader.error = nullptr;
    reader.thread = std::thread(readAhead, std::ref(reader), capture);
}

bool takeDecodedFrame(FrameReader& reader, cv::Mat& frame, double& positionMs) {
    std::unique_lock<std::mutex> lock(reader.mutex);
    reader.signal.wait(lock, [&] { return reader.ended || !reader.readyFrames.empty(); });
    if (reader.readyFrames.empty()) {
        // The exchange clears the error, so it is thrown once and a further call returns false.
        if (reader.error) std::rethrow_exception(std::exchange(reader.error, nullptr));
        return false;
    }
    reader.freeBuffers.push_back(std::move(frame));
    frame = std::move(reader.readyFrames.front());
    reader.readyFrames.pop_front();
    positionMs = reader.readyPositions.front();
    reader.readyPositions.pop_front();
    lock.unlock();
    reader.signal.notify_all();
    return true;
}

void stopDecodingAhead(FrameReader& reader) {
    if (!reader.thread.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(reader.mutex);
        reader.stopRequested = true;
    }
    reader.signal.notify_all();
    reader.thread.join();
    reader.freeBuffers.clear();
    reader.readyFrames.clear();
    reader.readyPositions.clear();
}
