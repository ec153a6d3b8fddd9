#pragma once
// Writing JPEG pictures on threads of their own, so that a loop over the frames
// does not wait for the encoder.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

// What became of one picture.
enum class PictureOutcome {
    Written,     // writePictureFile returned true
    NotWritten,  // it returned false (disk full, folder missing, ...)
    Raised,      // it raised the image library's error
};

// The writer's state; owned by one caller, who starts it, queues pictures and
// finishes it. Everything but the threads is guarded by mutex.
struct PictureWriter {
    ~PictureWriter();  // finishes the writer when the caller did not

    std::vector<std::thread> threads;
    std::mutex mutex;
    std::condition_variable signal;  // a picture queued or taken, or the end
    struct Job {
        std::size_t id;
        std::string path;
        cv::Mat picture;
    };
    std::deque<Job> queue;
    std::size_t maxQueued = 1;
    std::vector<PictureOutcome> outcomes;  // by job id
    bool finishing = false;
};

// Starts threadCount threads (at least one); at most maxQueued pictures wait
// to be written, so memory stays bounded.
void startPictureWriter(PictureWriter& writer, int threadCount, std::size_t maxQueued);

// Queues picture (whose pixels the writer then shares: the caller does not
// change them) for path; waits while the queue is full. Returns the job's id:
// 0, 1, 2, ... in the order queued.
std::size_t queuePicture(PictureWriter& writer, const std::string& path, cv::Mat picture);

// Writes what is left, stops the threads and returns the outcome of every job,
// by id. A writer never started gives none.
std::vector<PictureOutcome> finishPictureWriter(PictureWriter& writer);
