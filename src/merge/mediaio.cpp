/*
 * Adapts C++ functions to libavformat's C callbacks. The library hands the object back as opaque;
 * the static callbacks forward to the stored functions and advance position_ only when those
 * succeed. Exceptions must not unwind through C frames, so they wait in failure_ until the caller
 * asks for them after the library returns.
 */
#include "mediaio.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <new>
#include <utility>

namespace {
constexpr int buffer_bytes = 256 * 1024;
}

MediaIo::MediaIo(Read read, Write write, Seek seek, Size size)
    : read_(std::move(read)), write_(std::move(write)), seek_(std::move(seek)), size_(std::move(size))
{
    auto *buffer = static_cast<unsigned char *>(av_malloc(buffer_bytes));
    // An empty function becomes a null callback, which is how libavformat learns that the
    // operation is unsupported.
    if (buffer)
        context_ = avio_alloc_context(buffer, buffer_bytes, write_ ? 1 : 0, this, read_ ? &MediaIo::read_packet : nullptr,
                                      write_ ? &MediaIo::write_packet : nullptr, seek_ ? &MediaIo::seek : nullptr);
    if (!context_) {
        av_free(buffer);
        throw std::bad_alloc();
    }
}

MediaIo::~MediaIo()
{
    // Freeing the context leaves its buffer allocated. The pointer is taken from the context
    // because the library may have replaced the original buffer.
    av_freep(&context_->buffer);
    avio_context_free(&context_);
}

void MediaIo::rethrow()
{
    // Cleared before throwing, so one failure is not reported again after a later call.
    if (failure_)
        std::rethrow_exception(std::exchange(failure_, nullptr));
}

int MediaIo::read_packet(void *opaque, quint8 *data, int size)
{
    auto *io = static_cast<MediaIo *>(opaque);
    try {
        const qint64 got = io->read_(reinterpret_cast<char *>(data), size);
        // libavformat expects AVERROR_EOF at the end, not 0.
        if (got <= 0)
            return AVERROR_EOF;
        io->position_ += got;
        return int(got);
    } catch (...) {
        io->failure_ = std::current_exception();
        return AVERROR_EXIT;
    }
}

int MediaIo::write_packet(void *opaque, quint8 *data, int size)
{
    auto *io = static_cast<MediaIo *>(opaque);
    try {
        io->write_(reinterpret_cast<const char *>(data), size);
        io->position_ += size;
        return size;
    } catch (...) {
        io->failure_ = std::current_exception();
        return AVERROR_EXIT;
    }
}

int64_t MediaIo::seek(void *opaque, int64_t offset, int whence)
{
    auto *io = static_cast<MediaIo *>(opaque);
    try {
        // A size query, which must leave position_ alone.
        if (whence & AVSEEK_SIZE)
            return io->size_();
        qint64 target = offset;
        switch (whence & ~AVSEEK_FORCE) {
        case SEEK_SET:
            break;
        case SEEK_CUR:
            // With position_ at 100, an offset of -20 gives 80.
            target += io->position_;
            break;
        case SEEK_END:
            target += io->size_();
            break;
        default:
            return AVERROR(EINVAL);
        }
        const qint64 reached = io->seek_(target);
        if (reached < 0)
            return AVERROR(EIO);
        io->position_ = reached;
        return reached;
    } catch (...) {
        io->failure_ = std::current_exception();
        return AVERROR_EXIT;
    }
}
