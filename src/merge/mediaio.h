#pragma once

#include <QtGlobal>

#include <cstdint>

#include <exception>
#include <functional>

struct AVIOContext;

// The byte source or sink of a libavformat context, served by functions of ours: files are
// read and written through Qt's file classes (names in any script, on every system), and
// an exception thrown by one of the functions crosses the C library as an error code and
// is thrown again by rethrow() once the library call has returned.
class MediaIo {
public:
    // Up to max bytes into data; 0 at the end.
    using Read = std::function<qint64(char *data, qint64 max)>;
    using Write = std::function<void(const char *data, qint64 size)>;
    // Moves to position and returns it; -1 when it cannot.
    using Seek = std::function<qint64(qint64 position)>;
    using Size = std::function<qint64()>;

    // Functions left empty make a context that cannot do that. One that can seek must
    // also tell its size.
    MediaIo(Read read, Write write, Seek seek = {}, Size size = {});
    ~MediaIo();
    MediaIo(const MediaIo &) = delete;
    MediaIo &operator=(const MediaIo &) = delete;

    AVIOContext *context() const { return context_; }
    // Throws what a function threw during the last library call, if anything.
    void rethrow();

private:
    static int read_packet(void *opaque, quint8 *data, int size);
    static int write_packet(void *opaque, quint8 *data, int size);
    static int64_t seek(void *opaque, int64_t offset, int whence);

    Read read_;
    Write write_;
    Seek seek_;
    Size size_;
    qint64 position_ = 0;
    AVIOContext *context_ = nullptr;
    std::exception_ptr failure_;
};
