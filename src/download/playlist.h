#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

struct PlaylistSegment {
    QString uri;          // as written in the playlist
    QString absolute_uri; // resolved against the playlist's address, percent-encoded
};

struct PlaylistVariant {
    QString uri;
    QString absolute_uri;
    qint64 bandwidth = -1; // -1 when the stream tag gives none
};

// An HLS playlist (RFC 8216): a media playlist's segments in order, or a master
// playlist's variant streams, and the tags that make plain concatenation of the
// segments produce a broken file.
class Playlist {
public:
    // Reads the playlist text fetched from address. A text that does not begin with
    // #EXTM3U is no playlist: error() then tells why.
    static Playlist parse(const QByteArray &text, const QUrl &address);

    bool is_valid() const { return error_.isEmpty(); }
    const QString &error() const { return error_; }

    bool is_master() const { return master_; }
    const QList<PlaylistVariant> &variants() const { return variants_; }
    // The variant with the highest bandwidth, the first of equals; null when there is none.
    const PlaylistVariant *best_variant() const;

    const QList<PlaylistSegment> &segments() const { return segments_; }

    // "EXT-X-KEY METHOD=<method>", "EXT-X-MAP", "EXT-X-BYTERANGE": each once, in order of appearance.
    const QStringList &refused_tags() const { return refused_tags_; }
    // Why the segments cannot be joined into one file, for the first refused tag; empty when they can.
    QString refusal() const;

private:
    QString error_;
    bool master_ = false;
    QList<PlaylistVariant> variants_;
    QList<PlaylistSegment> segments_;
    QStringList refused_tags_;
};
