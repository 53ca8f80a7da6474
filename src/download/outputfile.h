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
    // Flushes the file to the disk, renames it over the final name and makes the rename
    // durable. Throws DownloadError; the partial file is then removed.
    void commit();

    QString partial_path() const { return file_.fileName(); }

private:
    void discard();

    QString path_;
    QFile file_;
    bool created_ = false; // the partial file is ours to remove
    qint64 written_ = 0;
    qint64 written_back_ = 0; // bytes whose write-back to the disk has been started
    qint64 synced_ = 0;       // bytes known to be on the disk
};
