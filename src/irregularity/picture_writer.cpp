/*
 * Encodes pictures on worker threads fed from a bounded queue. queuePicture reserves an outcome
 * slot and hands over the job, a worker takes it and fills the slot, and finishPictureWriter
 * drains the queue, joins the threads and hands the outcomes over.
 */
#include "irregularity/picture_writer.h"

#include <algorithm>
#include <utility>

#include "util/picture_file.h"

namespace {

void writePictures(PictureWriter& writer) {
    while (true) {
        PictureWriter::Job job;
        {
            std::unique_lock<std::mutex> lock(writer.mutex);
            writer.signal.wait(lock, [&] { return writer.finishing || !writer.queue.empty(); });
            // An empty queue here means finishing is set; jobs still queued at that point are
            // written before a worker leaves.
            if (writer.queue.empty()) return;
            job = std::move(writer.queue.front());
            writer.queue.pop_front();
        }
        // One condition variable serves idle workers and a waiting queuePicture alike, so waking a
        // single thread could wake the wrong one.
        writer.signal.notify_all();
        PictureOutcome outcome;
        try {
            outcome = writePictureFile(job.path, job.picture) ? PictureOutcome::Written : PictureOutcome::NotWritten;
        } catch (const cv::Exception&) {
            // An exception leaving a thread's function would end the program.
            outcome = PictureOutcome::Raised;
        }
        std::lock_guard<std::mutex> lock(writer.mutex);
        // Under the lock because queuePicture's push_back may move the vector's storage.
        writer.outcomes[job.id] = outcome;
    }
}

}  // namespace

PictureWriter::~PictureWriter() { finishPictureWriter(*this); }

void startPictureWriter(PictureWriter& writer, int threadCount, std::size_t maxQueued) {
    writer.maxQueued = std::max<std::size_t>(1, maxQueued);
    writer.finishing = false;
    for (int i = 0; i < std::max(1, threadCount); ++i) writer.threads.emplace_back(writePictures, std::ref(writer));
}

std::size_t queuePicture(PictureWriter& writer, const std::string& path, cv::Mat picture) {
    std::unique_lock<std::mutex> lock(writer.mutex);
    writer.signal.wait(lock, [&] { return writer.queue.size() < writer.maxQueued; });
    const std::size_t id = writer.outcomes.size();
    writer.outcomes.push_back(PictureOutcome::NotWritten);
    writer.queue.push_back({id, path, std::move(picture)});
    lock.unlock();
    writer.signal.notify_all();
    return id;
}

std::vector<PictureOutcome> finishPictureWriter(PictureWriter& writer) {
    {
        std::lock_guard<std::mutex> lock(writer.mutex);
        writer.finishing = true;
    }
    writer.signal.notify_all();
    for (std::thread& thread : writer.threads) thread.join();
    writer.threads.clear();
    return std::move(writer.outcomes);
}
