#include "outputfile.h"

#include "downloaderror.h"
#include "filecause.h"
#include "filesafety.h"

#include <QFileInfo>

#include <atomic>

namespace {
// The file goes to the disk in slices of this size while it is written, so the final sync
// does not hold the thread while a whole lesson's worth of data reaches the disk. Writing
// waits only when the disk lags more than write_back_lag behind, and then for about one
// slice, so no single wait is long.
constexpr qint64 write_back_slice = 4 * 1024 * 1024;
constexpr qint64 write_back_lag = 2 * write_back_slice;
// Data the disk has taken in may still sit in its cache (or a virtual disk's host's);
// emptying that cache costs in proportion to what is in it, so it is emptied in slices
// too rather than once for the whole file at the end.
constexpr qint64 sync_slice = 32 * 1024 * 1024;

std::atomic<OutputFile::SyncHook> sync_hook{nullptr};
} // namespace

void OutputFile::set_sync_hook(SyncHook hook)
{
    sync_hook = hook;
}

OutputFile::OutputFile(const QString &path) : path_(path), file_(path + QStringLiteral(".part")) {}

OutputFile::~OutputFile()
{
    discard();
}

void OutputFile::open()
{
    const QString partial = partial_path();
    // A partial file left by a crash, or anything else put at the name: never opened.
    if ((QFileInfo::exists(partial) || QFileInfo(partial).isSymLink()) && !QFile::remove(partial))
        throw DownloadError(FileCause::cannot_replace(partial));
    // Unbuffered, so a full disk is reported by the write that meets it, with its cause.
    if (!file_.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
        throw DownloadError(FileCause::cannot_write(partial, file_.errorString()));
    created_ = true;
}

void OutputFile::write(const char *data, qint64 size)
{
    if (!FileSafety::write_all(file_, data, size))
        throw DownloadError(FileCause::cannot_write(partial_path(), file_.errorString()));
    position_ += size;
    size_ = qMax(size_, position_);
    on_disk_ = false;
    unsynced_ += size;
    if (position_ - write_back_from_ >= write_back_slice)
        start_write_back(write_back_from_ - write_back_lag);
    if (unsynced_ >= sync_slice) {
        if (!sync())
            throw DownloadError(FileCause::cannot_write(partial_path(), file_.errorString()));
    }
}

void OutputFile::seek(qint64 position)
{
    if (position == position_)
        return;
    start_write_back(0);
    if (!file_.seek(position))
        throw DownloadError(FileCause::cannot_write(partial_path(), file_.errorString()));
    position_ = write_back_from_ = position;
}

void OutputFile::start_write_back(qint64 settled_end)
{
    if (position_ > write_back_from_)
        FileSafety::write_back(file_, write_back_from_, position_ - write_back_from_, settled_end);
    write_back_from_ = position_;
}

bool OutputFile::sync()
{
    if (const SyncHook hook = sync_hook)
        hook();
    unsynced_ = 0;
    on_disk_ = FileSafety::sync(file_);
    return on_disk_;
}

void OutputFile::sync_to_disk()
{
    if (!file_.flush() || !sync())
        throw DownloadError(FileCause::cannot_write(partial_path(), file_.errorString()));
}

void OutputFile::commit()
{
    try {
        if (!file_.flush() || (!on_disk_ && !sync()))
            throw DownloadError(FileCause::cannot_write(partial_path(), file_.errorString()));
        file_.close();
        // One step that replaces an earlier file: there is never a moment without a whole one.
        QString reason;
        if (!FileSafety::replace(partial_path(), path_, &reason))
            throw DownloadError(FileCause::cannot_rename(partial_path(), path_, reason));
        created_ = false;
    } catch (...) {
        discard();
        throw;
    }
    FileSafety::sync_folder(QFileInfo(path_).absolutePath());
}

void OutputFile::discard()
{
    if (!created_)
        return;
    file_.close();
    file_.remove();
    created_ = false;
}
