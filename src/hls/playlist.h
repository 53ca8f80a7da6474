#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

// A part of a resource: length bytes from offset. A length of -1 means the whole resource.
struct ByteRange {
    qint64 offset = 0;
    qint64 length = -1;

    bool is_set() const { return length >= 0; }
    qint64 end() const { return offset + length; } // one past the last byte
    bool operator==(const ByteRange &other) const { return offset == other.offset && length == other.length; }
    bool operator!=(const ByteRange &other) const { return !(*this == other); }
};

// How the segments that follow an EXT-X-KEY tag are encrypted.
struct PlaylistKey {
    QString method = QStringLiteral("NONE"); // "NONE" or "AES-128"; others are refused
    QString uri;                             // as written
    QString absolute_uri;
    QByteArray iv; // 16 bytes from the IV attribute; empty when the media sequence number serves

    bool is_encrypted() const { return method != QLatin1String("NONE"); }
};

// The initialisation section that the segments after an EXT-X-MAP tag need in front of them.
struct PlaylistMap {
    QString uri; // as written; empty when no map applies
    QString absolute_uri;
    ByteRange range;
    PlaylistKey key; // the key in force at the tag

    bool is_set() const { return !uri.isEmpty(); }
    bool operator==(const PlaylistMap &other) const
    {
        return absolute_uri == other.absolute_uri && range == other.range;
    }
    bool operator!=(const PlaylistMap &other) const { return !(*this == other); }
};

struct PlaylistSegment {
    QString uri;          // as written in the playlist
    QString absolute_uri; // resolved against the playlist's address, percent-encoded
    qint64 sequence = 0;  // media sequence number
    double duration = 0;  // seconds, from its EXTINF tag; 0 without a readable one
    bool discontinuity = false; // an EXT-X-DISCONTINUITY tag before it: its clock may jump
    ByteRange range;      // offsets resolved; unset for a whole resource
    PlaylistKey key;
    PlaylistMap map;

    // The IV its key decrypts it with: the key's own, or else the media sequence number.
    QByteArray iv() const;
};

struct PlaylistVariant {
    QString uri;
    QString absolute_uri;
    qint64 bandwidth = -1; // -1 when the stream tag gives none
    QString audio_group;   // the AUDIO attribute, empty without one
};

// An EXT-X-MEDIA tag of a master playlist.
struct PlaylistRendition {
    QString type; // AUDIO, VIDEO, SUBTITLES, CLOSED-CAPTIONS
    QString group_id;
    QString name;
    QString uri; // empty when the rendition's media is inside the variant's own segments
    QString absolute_uri;
};

// An HLS playlist (RFC 8216): a media playlist's segments in order with the key, the
// initialisation section and the byte range of each, or a master playlist's variant
// streams and media renditions.
class Playlist {
    Q_DECLARE_TR_FUNCTIONS(Playlist)

public:
    // Bounds past which a playlist is refused as a whole, whatever its size in bytes:
    // entries are segments, variant streams and renditions together.
    static constexpr int max_entries = 100000;
    static constexpr qint64 max_resolved_bytes = 64 * 1024 * 1024; // resolved addresses, as held

    // Reads the playlist text fetched from address. A text whose first line that is
    // neither blank nor a comment is not #EXTM3U is no playlist: error() then tells why,
    // as it does for tags whose values make no sense and for a playlist past the bounds.
    static Playlist parse(const QByteArray &text, const QUrl &address);

    bool is_valid() const { return error_.isEmpty(); }
    const QString &error() const { return error_; }

    bool is_master() const { return master_; }
    const QList<PlaylistVariant> &variants() const { return variants_; }
    const QList<PlaylistRendition> &renditions() const { return renditions_; }
    // The variant with the highest bandwidth, the first of equals; null when there is none.
    const PlaylistVariant *best_variant() const;
    // Whether the variant's sound comes from a rendition playlist of its own.
    bool has_separate_audio(const PlaylistVariant &variant) const;
    // The best variant whose segments carry their own sound; null when every variant's
    // sound is in a separate playlist, or when there is no variant.
    const PlaylistVariant *best_variant_with_sound() const;

    const QList<PlaylistSegment> &segments() const { return segments_; }

    // Tags the downloader cannot honour, such as "EXT-X-KEY METHOD=SAMPLE-AES": each once,
    // in order of appearance, the first 64 of them.
    const QStringList &refused_tags() const { return refused_tags_; }
    // Why the segments cannot be joined into one file, for the first refused tag; empty when they can.
    QString refusal() const;

private:
    class Reader;

    QString error_;
    bool master_ = false;
    QList<PlaylistVariant> variants_;
    QList<PlaylistRendition> renditions_;
    QList<PlaylistSegment> segments_;
    QStringList refused_tags_;
};
