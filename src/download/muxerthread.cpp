/*
 * Writes packets to an output context on a thread of its own, so the caller can go on reading
 * while the disk works. write() fills a bounded queue and run() empties it; one mutex and one
 * condition variable guard the queue, its byte count and the flags. finish() lets the queue drain
 * and returns the result, while stop() drops what is left. A failed write sets stopped_, which the
 * caller learns from write() returning false.
 */
#include "muxerthread.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <new>

namespace {
// Enough to keep the writer busy while the reader parses the next frames, and little
// beside a lesson's segments: a few frames of a high-rate stream, hundreds of a usual one.
constexpr std::size_t most_bytes_queued = 8 * 1024 * 1024;
constexpr std::size_t most_packets_queued = 512;
} // namespace

MuxerThread::MuxerThread(AVFormatContext *output) : output_(output), thread_([this] { run(); }) {}

MuxerThread::~MuxerThread()
{
    stop();
}

bool MuxerThread::write(AVPacket *packet)
{
    AVPacket *queued = av_packet_alloc();
    if (!queued)
        throw std::bad_alloc();
    // Takes over the caller's reference and leaves its packet blank, also when the call then
    // returns false.
    av_packet_move_ref(queued, packet);
    std::unique_lock<std::mutex> lock(mutex_);
    // The limits are tested before the packet is added, so the queue may pass the byte limit by
    // one packet; a single packet above 8 MiB therefore still gets in rather than waiting for
    // ever.
    changed_.wait(lock, [this] {
        return stopped_ || (queue_.size() < most_packets_queued && queued_bytes_ < most_bytes_queued);
    });
    if (stopped_) {
        av_packet_free(&queued);
        return false;
    }
    queued_bytes_ += std::size_t(queued->size);
    queue_.push_back(queued);
    changed_.notify_all();
    return true;
}

int MuxerThread::finish()
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;
        changed_.notify_all();
    }
    if (thread_.joinable())
        thread_.join();
    // Read without the lock, since the joined thread can no longer change it.
    return result_;
}

void MuxerThread::stop()
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        ended_ = stopped_ = true;
        changed_.notify_all();
    }
    if (thread_.joinable())
        thread_.join();
    // Reached only after the join, when run() no longer takes packets. After finish() the thread
    // is not joinable and this just clears what a failed write left.
    for (AVPacket *packet : queue_)
        av_packet_free(&packet);
    queue_.clear();
}

void MuxerThread::run()
{
    for (;;) {
        AVPacket *packet = nullptr;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return stopped_ || ended_ || !queue_.empty(); });
            // With ended_ set the loop goes on until the queue is empty; with stopped_ it leaves
            // at once.
            if (stopped_ || queue_.empty())
                break;
            packet = queue_.front();
            queue_.pop_front();
            // Counted off before the write, which takes the packet's reference and resets its
            // size.
            queued_bytes_ -= std::size_t(packet->size);
            changed_.notify_all();
        }
        // Done outside the lock, so write() can queue packets during a slow disk write.
        const int result = av_interleaved_write_frame(output_, packet);
        av_packet_free(&packet);
        if (result < 0) {
            const std::lock_guard<std::mutex> lock(mutex_);
            result_ = result;
            stopped_ = true;
            changed_.notify_all();
            break;
        }
    }
}
