#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>

struct AVFormatContext;
struct AVPacket;

// Hands packets to a muxer on a thread of its own, so that reading the next packets and
// writing the last ones go on side by side. The packets wait in a queue of bounded size;
// the muxer (its context, its output) is used only by that thread until finish() returns.
// Without a thread of its own (own_thread false) each packet is written at once instead.
class MuxerThread {
public:
    MuxerThread(AVFormatContext *output, bool own_thread);
    // Stops at once, dropping the packets not yet written.
    ~MuxerThread();
    MuxerThread(const MuxerThread &) = delete;
    MuxerThread &operator=(const MuxerThread &) = delete;

    // Takes over the packet's data (packet is left blank), waiting while the queue is full.
    // False once the muxer has failed: finish() tells how.
    bool write(AVPacket *packet);
    // Waits until every packet is written; the first failure of av_interleaved_write_frame, or 0.
    int finish();

private:
    void run();
    void stop();
    bool batch_ready() const; // with mutex_ held

    AVFormatContext *output_;
    std::mutex mutex_;
    std::condition_variable packets_; // for the writer: a batch is ready, or the end
    std::condition_variable room_;    // for the reader: the queue has room, or the writer stopped
    std::deque<AVPacket *> queue_;
    std::size_t queued_bytes_ = 0;
    bool ended_ = false;   // no more packets come
    bool stopped_ = false; // the writer has ended
    bool writer_waits_ = false;
    bool reader_waits_ = false;
    int result_ = 0;
    std::thread thread_; // none when packets are written at once
};
