#pragma once

#include "aes128decryptor.h"
#include "playlist.h"

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QString>
#include <QVector>

#include <functional>

// Reads a lesson's fetched segments as one plain stream, in playlist order: each
// initialisation section in front of the first segment it applies to and again wherever
// the section changes, and encrypted segments decrypted on the way, so that the reader
// gets the plain stream while the cache keeps the bytes as they were fetched. At most one
// buffer of it is held at a time, whatever the size of a segment.
// Every failure throws DownloadError with its cause, which names the segment.
class SegmentJoiner {
public:
    struct Part {
        PlaylistSegment segment;
        QString segment_file;
        QString init_file; // the segment's initialisation section, when it has one
        bool kept = false;  // the segment file was kept from an earlier start, not fetched now
    };

    // keys: the 16 key bytes per key address; they must outlive the joiner.
    SegmentJoiner(const QVector<Part> &parts, const QHash<QString, QByteArray> &keys);

    // Up to max bytes of the plain stream into data; 0 once it has ended. Less than max
    // may come before the stream's end: a read stops where a piece ends.
    qint64 read(char *data, qint64 max);

    // The part whose bytes (its initialisation section included) hold the given position
    // of the plain stream, among those read so far; -1 before the first.
    int part_at(qint64 position) const;
    const Part &part(int index) const { return parts_.at(index); }
    int part_count() const { return parts_.size(); }

    // Called before every buffer is read from a file; it may throw to stop the reading.
    std::function<void()> between_chunks;
    // Called before a part's files are opened (the index of the part); it may wait until
    // they are whole, or throw to stop the reading.
    std::function<void(int)> before_part;

private:
    struct Piece {
        int part;
        QString file;
        PlaylistKey key;
        QByteArray iv;
        QString address; // names the piece in causes
    };

    // Makes more plain bytes ready; false at the end of the stream, or at the end of a piece
    // when the next one may not be opened.
    bool fill(bool may_open_piece);
    bool open_next_piece();
    void finish_piece();

    QVector<Part> parts_;
    QVector<Piece> pieces_;
    QVector<qint64> part_starts_; // where each part opened so far begins in the plain stream
    qint64 given_ = 0;            // bytes of the plain stream given to the reader
    const QHash<QString, QByteArray> &keys_;
    int next_piece_ = 0;
    QFile in_;
    const Piece *piece_ = nullptr; // the piece being read, null between pieces
    bool encrypted_ = false;
    Aes128Decryptor decryptor_;
    // Plain bytes ready for the reader lie at [ready_, ready_end_). Behind them, in an
    // encrypted piece, the last decrypted block is held until it is known whether it ends
    // the piece and so carries the padding, followed by a part of a block not yet decrypted.
    QByteArray buffer_;
    qint64 ready_ = 0;
    qint64 ready_end_ = 0;
    qint64 plain_held_ = 0;  // 0 or one block, decrypted
    qint64 cipher_held_ = 0; // less than a block, not yet decrypted
};
