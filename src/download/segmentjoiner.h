#pragma once

#include "aes128decryptor.h"
#include "playlist.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <functional>

class OutputFile;

// Appends a lesson's fetched segments to its output file in playlist order: each
// initialisation section in front of the first segment it applies to and again wherever
// the section changes, and encrypted segments decrypted on the way, so that the output
// is the plain stream while the cache keeps the bytes as they were fetched.
// Every failure throws DownloadError with its cause.
class SegmentJoiner {
public:
    // output: open for writing. keys: the 16 key bytes per key address.
    SegmentJoiner(OutputFile &output, const QHash<QString, QByteArray> &keys);

    // Appends segment, read from segment_file; init_file holds its initialisation section, if any.
    void append(const PlaylistSegment &segment, const QString &segment_file, const QString &init_file);

    // The cache file names of a segment and of an initialisation section: ranges of one
    // resource get names of their own.
    static QString cache_name(const PlaylistSegment &segment);
    static QString init_cache_name(const PlaylistMap &map);

    // Called after every buffer written; it may throw to stop the merge.
    std::function<void()> between_chunks;

private:
    // address names the part in causes.
    void append_file(const QString &source, const PlaylistKey &key, const QByteArray &iv, const QString &address);
    void write(const char *data, qint64 size);

    OutputFile &output_;
    const QHash<QString, QByteArray> &keys_;
    Aes128Decryptor decryptor_;
    QByteArray buffer_; // read, and decrypted where it lies
    PlaylistMap last_map_;
};
