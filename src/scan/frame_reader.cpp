#include "scan/frame_reader.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

namespace {

// The reader's state; everything but readerThread is guarded by readerMutex.
// The buffers circulate: the reader decodes into a free one and queues it as
// ready, takeDecodedFrame hands it out and takes the caller's old one back as
// free. Their number stays framesAhead, so memory does not grow with the video.
std::thread readerThread;
std::mutex readerMutex;
std::condition_variable readerSignal;  // a buffer freed, a frame queued, the end or a stop
std::deque<cv::Mat> freeBuffers;
std::deque<cv::Mat> readyFrames;
std::deque<double> readyPositions;  // one per ready frame
bool readerEnded = false;           // no frame will be queued any more
bool stopRequested = false;
std::exception_ptr readerError;     // what a read raised; handed on after the last ready frame

void readAhead(cv::VideoCapture capture) {
    try {
        while (capture.isOpened()) {
            cv::Mat buffer;
            {
                std::unique_lock<std::mutex> lock(readerMutex);
                readerSignal.wait(lock, [] { return stopRequested || !freeBuffers.empty(); });
                if (stopRequested) break;
                buffer = std::move(freeBuffers.front());
                freeBuffers.pop_front();
            }
            capture >> buffer;
            const double positionMs = capture.get(cv::CAP_PROP_POS_MSEC);
            const bool last = buffer.empty();
            {
                std::lock_guard<std::mutex> lock(readerMutex);
                readyFrames.push_back(std::move(buffer));
                readyPositions.push_back(positionMs);
            }
            readerSignal.notify_all();
            if (last) break;
        }
    } catch (...) {
        std::lock_guard<std::mutex> lock(readerMutex);
        readerError = std::current_exception();
    }
    {
        std::lock_guard<std::mutex> lock(readerMutex);
        readerEnded = true;
    }
    readerSignal.notify_all();
}

}  // namespace

void startDecodingAhead(cv::VideoCapture capture, int framesAhead) {
    stopDecodingAhead();
    freeBuffers.assign(framesAhead > 0 ? framesAhead : 1, cv::Mat());
    readyFrames.clear();
    readyPositions.clear();
    readerEnded = false;
    stopRequested = false;
    readerError = nullptr;
    readerThread = std::thread(readAhead, capture);
}

bool takeDecodedFrame(cv::Mat& frame, double& positionMs) {
    std::unique_lock<std::mutex> lock(readerMutex);
    readerSignal.wait(lock, [] { return readerEnded || !readyFrames.empty(); });
    if (readyFrames.empty()) {
        if (readerError) std::rethrow_exception(std::exchange(readerError, nullptr));
        return false;
    }
    freeBuffers.push_back(std::move(frame));
    frame = std::move(readyFrames.front());
    readyFrames.pop_front();
    positionMs = readyPositions.front();
    readyPositions.pop_front();
    lock.unlock();
    readerSignal.notify_all();
    return true;
}

void stopDecodingAhead() {
    if (!readerThread.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(readerMutex);
        stopRequested = true;
    }
    readerSignal.notify_all();
    readerThread.join();
    freeBuffers.clear();
    readyFrames.clear();
    readyPositions.clear();
}
