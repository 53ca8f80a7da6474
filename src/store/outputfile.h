#pragma once

#include <QFile>
#include <QString>

// A file written beside its final name (the name plus ".part") and put in place in one
// rename once it is whole and on the disk, so that neither a failure nor a crash leaves a
// broken file under the name, and an earlier file there stays until the new one replaces it.
// The partial file is always created fresh: whatever is at its name is removed first, so a
// link put there is never written through.
class OutputFile {
public:
    explicit OutputFile(const QString &path);
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // Throws DownloadError.
    void open();
    void write(const char *data, qint64 size);
    // Moves where the next write goes (a muxer goes back to fill in sizes). Throws DownloadError.
    void seek(qint64 position);
    qint64 position() const { return position_; }
    qint64 size() const { return size_; }
    // Puts everything written so far on the disk. Throws DownloadError.
    void sync_to_disk();
    // Flushes the file to the disk (unless sync_to_disk did since the last write), renames
    // it over the final name and makes the rename durable. Throws DownloadError; the
    // partial file is then removed.
    void commit();

    QString partial_path() const { return file_.fileName(); }

    // Runs before every sync of any output file, on the thread that syncs (null: nothing).
    // A slow disk can be stood in for by a hook that sleeps.
    using SyncHook = void (*)();
    static void set_sync_hook(SyncHook hook);

private:
    void discard();
    bool sync();
    // Starts the write-back of what was written since the last one.
    void start_write_back(qint64 settled_end);

    QString path_;
    QFile file_;
    bool created_ = false; // the partial file is ours to remove
    qint64 position_ = 0;
    qint64 size_ = 0;
    qint64 write_back_from_ = 0; // the bytes from here to position_ await their write-back
    qint64 unsynced_ = 0;        // bytes written since the last sync
    bool on_disk_ = false;       // nothing written or moved since the last sync
};
