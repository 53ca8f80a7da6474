/*
 * Passes packets from the calling thread to av_interleaved_write_frame through a queue guarded by
 * one mutex. write() adds to the queue and blocks while it is full; run() takes the whole queue at
 * a time and writes it with the mutex released. finish() lets the queue drain, whereas stop()
 * drops what is still in it.
 */
#include "muxerthread.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <new>
#include <utility>

namespace {
// Enough to keep the writer busy while the reader parses the next frames, and little
// beside a lesson's segments: a few frames of a high-rate stream, hundreds of a usual one.
constexpr std::size_t most_bytes_queued = 8 * 1024 * 1024;
constexpr std::size_t most_packets_queued = 1024;
// The packets go over in batches: a hand-over for each of a low-rate stream's tiny packets
// would cost more than writing them.
constexpr std::size_t batch_bytes = 256 * 1024;
// The batch limits must not exceed the queue limits above: a full queue has to count as a ready
// batch, or reader and writer would wait for each other forever.
constexpr std::size_t batch_packets = 64;
} // namespace

MuxerThread::MuxerThread(AVFormatContext *output, bool own_thread) : output_(output)
{
    if (own_thread)
        thread_ = std::thread([this] { run(); });
}

MuxerThread::~MuxerThread()
{
    stop();
}

bool MuxerThread::write(AVPacket *packet)
{
    if (!thread_.joinable()) {
        // The first failure sticks: later packets are released unwritten.
        if (result_ == 0)
            result_ = std::min(av_interleaved_write_frame(output_, packet), 0);
        av_packet_unref(packet);
        return result_ == 0;
    }
    AVPacket *queued = av_packet_alloc();
    if (!queued)
        throw std::bad_alloc();
    av_packet_move_ref(queued, packet);
    std::unique_lock<std::mutex> lock(mutex_);
    reader_waits_ = true;
    // The limits are checked before the packet is added, so one packet may overshoot them: with 7
    // MiB queued, a 2 MiB packet still goes in.
    room_.wait(lock, [this] {
        return stopped_ || (queue_.size() < most_packets_queued && queued_bytes_ < most_bytes_queued);
    });
    reader_waits_ = false;
    if (stopped_) {
        lock.unlock();
        av_packet_free(&queued);
        return false;
    }
    queued_bytes_ += std::size_t(queued->size);
    queue_.push_back(queued);
    if (writer_waits_ && batch_ready())
        packets_.notify_one();
    return true;
}

int MuxerThread::finish()
{
    {
        // Setting ended_ releases a last partial batch, say 10 small packets, which would
        // otherwise never wake the writer.
        const std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;
        packets_.notify_one();
    }
    if (thread_.joinable())
        thread_.join();
    return result_;
}

void MuxerThread::stop()
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        ended_ = stopped_ = true;
        packets_.notify_one();
        room_.notify_one();
    }
    if (thread_.joinable())
        thread_.join();
    // With the writer joined, the queue needs no lock.
    for (AVPacket *packet : queue_)
        av_packet_free(&packet);
    queue_.clear();
}

bool MuxerThread::batch_ready() const
{
    return queue_.size() >= batch_packets || queued_bytes_ >= batch_bytes;
}

void MuxerThread::run()
{
    std::deque<AVPacket *> batch;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            writer_waits_ = true;
            packets_.wait(lock, [this] { return stopped_ || ended_ || batch_ready(); });
            writer_waits_ = false;
            // After ended_, the loop comes round until the queue is empty; stopped_ leaves the
            // remainder to stop().
            if (stopped_ || queue_.empty())
                return;
            std::swap(batch, queue_);
            queued_bytes_ = 0;
            if (reader_waits_)
                room_.notify_one();
        }
        while (!batch.empty()) {
            AVPacket *packet = batch.front();
            batch.pop_front();
            const int result = av_interleaved_write_frame(output_, packet);
            av_packet_free(&packet);
            if (result < 0) {
                // These packets have left queue_, so stop() could not free them.
                for (AVPacket *left : batch)
                    av_packet_free(&left);
                const std::lock_guard<std::mutex> lock(mutex_);
                result_ = result;
                stopped_ = true;
                room_.notify_one();
                return;
            }
        }
    }
}
