#pragma once

#include "playlist.h"

#include <QCoreApplication>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <atomic>

class HttpFetch;

// What a lesson's stream is: the segments of the media playlist its address leads to (the
// best variant that carries its own sound, when the address is a master playlist) and the
// AES-128 keys they name. Owns the rules of what a lesson's playlist may be: a master that
// leads to another master, a stream without segments, a tag the merge cannot honour, and
// a key or initialisation section whose address is one of the lesson's own playlists are
// refused with a DownloadError naming the cause.
class LessonStream {
    Q_DECLARE_TR_FUNCTIONS(LessonStream)

public:
    // fetch must outlive the stream; cancelled, when it turns true, makes a fetch in
    // progress end with DownloadCancelled.
    LessonStream(HttpFetch &fetch, const std::atomic<bool> &cancelled);

    // Loads the playlist at address (and its variant's), and refuses what cannot be merged.
    void load(const QString &address);

    const QList<PlaylistSegment> &segments() const { return segments_; }
    // The BANDWIDTH of the variant chosen from a master playlist, in bits per second; -1
    // when the address was a media playlist or the tag gave none.
    qint64 bandwidth() const { return bandwidth_; }

    // Fetches the keys of a segment and of its initialisation section not fetched before,
    // once per key address (time-outs retried); a reply that is no 16-byte key is refused.
    void fetch_keys(const PlaylistSegment &segment);
    // The 16 bytes of key, once fetched; empty for a part that is not encrypted.
    QByteArray key_bytes(const PlaylistKey &key) const;
    // Every key fetched, by key address.
    const QHash<QString, QByteArray> &keys() const { return keys_; }

private:
    Playlist load_playlist(const QString &address);
    void refuse_playlist_as_part() const;
    QByteArray fetch_key(const QString &address);

    HttpFetch &fetch_;
    const std::atomic<bool> &cancelled_;
    QList<PlaylistSegment> segments_;
    qint64 bandwidth_ = -1;
    QHash<QString, QByteArray> keys_;
    // The addresses of the lesson's playlists, as asked for and as finally answered.
    QSet<QString> playlist_addresses_;
};
