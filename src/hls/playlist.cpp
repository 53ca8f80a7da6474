#include "playlist.h"

#include "aes128decryptor.h"

#include <QHash>

#include <cctype>
#include <cmath>
#include <limits>
#include <utility>

namespace {
// Attribute lists: NAME=value pairs separated by commas, where a quoted value may hold commas.
QHash<QString, QString> parse_attributes(const QString &list)
{
    QHash<QString, QString> attributes;
    int i = 0;
    const int size = list.size();
    while (i < size) {
        const int equals = list.indexOf(QLatin1Char('='), i);
        if (equals < 0)
            break;
        const QString name = list.mid(i, equals - i).trimmed();
        int j = equals + 1;
        QString value;
        if (j < size && list.at(j) == QLatin1Char('"')) {
            const int close = list.indexOf(QLatin1Char('"'), j + 1);
            const int end = close < 0 ? size : close;
            value = list.mid(j + 1, end - j - 1);
            j = close < 0 ? size : close + 1;
            const int comma = list.indexOf(QLatin1Char(','), j);
            j = comma < 0 ? size : comma + 1;
        } else {
            const int comma = list.indexOf(QLatin1Char(','), j);
            const int end = comma < 0 ? size : comma;
            value = list.mid(j, end - j).trimmed();
            j = comma < 0 ? size : comma + 1;
        }
        attributes.insert(name, value);
        i = j;
    }
    return attributes;
}

QString resolve(const QUrl &base, const QString &uri)
{
    return base.resolved(QUrl(uri, QUrl::TolerantMode)).toString(QUrl::FullyEncoded);
}
// "n" or "n@o" of EXT-X-BYTERANGE and of EXT-X-MAP's BYTERANGE attribute.
bool parse_byte_range(const QString &text, qint64 *length, qint64 *offset, bool *has_offset)
{
    const int at = text.indexOf(QLatin1Char('@'));
    bool ok = false;
    *length = text.left(at < 0 ? -1 : at).trimmed().toLongLong(&ok);
    if (!ok || *length < 0)
        return false;
    *has_offset = at >= 0;
    if (!*has_offset)
        return true;
    *offset = text.mid(at + 1).trimmed().toLongLong(&ok);
    return ok && *offset >= 0 && *length <= std::numeric_limits<qint64>::max() - *offset;
}

// The IV attribute: a hexadecimal integer of up to 128 bits, as 16 big-endian bytes.
bool parse_iv(const QString &text, QByteArray *iv)
{
    if (!text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        return false;
    QString digits = text.mid(2);
    if (digits.isEmpty() || digits.size() > 32)
        return false;
    for (const QChar c : digits) {
        if (!isxdigit(c.toLatin1()) || c.unicode() > 0x7f)
            return false;
    }
    digits = QString(32 - digits.size(), QLatin1Char('0')) + digits;
    *iv = QByteArray::fromHex(digits.toLatin1());
    return iv->size() == 16;
}
} // namespace

// Reads a playlist's text one line at a time, each tag by a method of its own. A method
// that meets a value making no sense fails the playlist and returns false: reading stops.
class Playlist::Reader {
public:
    Reader(const QByteArray &text, const QUrl &address);
    Playlist read();

private:
    bool next_line();
    bool read_header();
    bool read_tag();
    void read_stream_inf(const QString &value);
    bool read_media(const QString &value);
    bool read_media_sequence(const QString &value);
    bool read_key(const QString &value);
    bool read_map(const QString &value);
    void read_discontinuity();
    void read_extinf(const QString &value);
    bool read_byte_range(const QString &value);
    bool read_variant_uri();
    bool read_segment_uri();
    bool place_byte_range(PlaylistSegment &segment);

    void fail(int line_number, const QString &why);
    bool admit(const QString &resolved);
    void refuse(const QString &tag);

    Playlist playlist_;
    const QUrl &address_;
    // Lines are taken one at a time: a playlist of millions of short lines must not be
    // held as millions of strings.
    QString decoded_;
    int line_start_ = 0;
    int n_ = -1; // the number of the current line, from 0
    QString line_;

    bool variant_pending_ = false;
    PlaylistVariant pending_variant_;
    qint64 next_sequence_ = 0;
    PlaylistKey key_;
    PlaylistMap map_;
    double pending_duration_ = 0;
    bool pending_discontinuity_ = false;
    bool range_pending_ = false;
    qint64 range_length_ = 0;
    qint64 range_offset_ = 0;
    bool range_has_offset_ = false;
    int range_line_ = 0;
    QHash<QString, qint64> range_ends_; // per resource, where its last range ended
    qint64 resolved_bytes_ = 0;
};

Playlist::Reader::Reader(const QByteArray &text, const QUrl &address) : address_(address)
{
    QByteArray body = text;
    if (body.startsWith("\xEF\xBB\xBF"))
        body.remove(0, 3);
    decoded_ = QString::fromUtf8(body);
}

Playlist Playlist::Reader::read()
{
    if (!read_header())
        return std::move(playlist_);
    while (next_line()) {
        if (line_.isEmpty())
            continue;
        bool goes_on = true;
        if (line_.startsWith(QLatin1Char('#')))
            goes_on = read_tag();
        else if (variant_pending_)
            goes_on = read_variant_uri();
        else
            goes_on = read_segment_uri();
        if (!goes_on)
            return std::move(playlist_);
    }
    if (playlist_.master_)
        playlist_.segments_.clear();
    return std::move(playlist_);
}

bool Playlist::Reader::next_line()
{
    if (line_start_ > decoded_.size())
        return false;
    int end = decoded_.indexOf(QLatin1Char('\n'), line_start_);
    if (end < 0)
        end = decoded_.size();
    line_ = decoded_.midRef(line_start_, end - line_start_).trimmed().toString();
    line_start_ = end + 1;
    ++n_;
    return true;
}

bool Playlist::Reader::read_header()
{
    // Blank lines and comments may come before the header; tags may not.
    bool more = next_line();
    while (more
           && (line_.isEmpty() || (line_.startsWith(QLatin1Char('#')) && !line_.startsWith(QLatin1String("#EXT")))))
        more = next_line();
    if (more && line_ == QLatin1String("#EXTM3U"))
        return true;
    playlist_.error_ = tr("%1 不是 HLS 播放列表（开头没有 #EXTM3U）").arg(address_.toString());
    return false;
}

bool Playlist::Reader::read_tag()
{
    if (!line_.startsWith(QLatin1String("#EXT")))
        return true; // a comment
    const int colon = line_.indexOf(QLatin1Char(':'));
    const QString tag = line_.mid(1, colon < 0 ? -1 : colon - 1);
    const QString value = colon < 0 ? QString() : line_.mid(colon + 1);
    if (tag == QLatin1String("EXT-X-STREAM-INF"))
        read_stream_inf(value);
    else if (tag == QLatin1String("EXT-X-MEDIA"))
        return read_media(value);
    else if (tag == QLatin1String("EXT-X-MEDIA-SEQUENCE"))
        return read_media_sequence(value);
    else if (tag == QLatin1String("EXT-X-KEY"))
        return read_key(value);
    else if (tag == QLatin1String("EXT-X-MAP"))
        return read_map(value);
    else if (tag == QLatin1String("EXT-X-DISCONTINUITY"))
        read_discontinuity();
    else if (tag == QLatin1String("EXTINF"))
        read_extinf(value);
    else if (tag == QLatin1String("EXT-X-BYTERANGE"))
        return read_byte_range(value);
    return true;
}

void Playlist::Reader::read_stream_inf(const QString &value)
{
    playlist_.master_ = true;
    variant_pending_ = true;
    const QHash<QString, QString> attributes = parse_attributes(value);
    bool ok = false;
    const qint64 bandwidth = attributes.value(QStringLiteral("BANDWIDTH")).toLongLong(&ok);
    pending_variant_.bandwidth = ok ? bandwidth : -1;
    pending_variant_.audio_group = attributes.value(QStringLiteral("AUDIO"));
}

bool Playlist::Reader::read_media(const QString &value)
{
    const QHash<QString, QString> attributes = parse_attributes(value);
    PlaylistRendition rendition;
    rendition.type = attributes.value(QStringLiteral("TYPE"));
    rendition.group_id = attributes.value(QStringLiteral("GROUP-ID"));
    rendition.name = attributes.value(QStringLiteral("NAME"));
    rendition.uri = attributes.value(QStringLiteral("URI"));
    if (!rendition.uri.isEmpty())
        rendition.absolute_uri = resolve(address_, rendition.uri);
    if (!admit(rendition.absolute_uri))
        return false;
    playlist_.renditions_.append(rendition);
    return true;
}

bool Playlist::Reader::read_media_sequence(const QString &value)
{
    bool ok = false;
    next_sequence_ = value.trimmed().toLongLong(&ok);
    if (ok && next_sequence_ >= 0)
        return true;
    fail(n_, tr("EXT-X-MEDIA-SEQUENCE 不是数字：") + value);
    return false;
}

bool Playlist::Reader::read_key(const QString &value)
{
    const QHash<QString, QString> attributes = parse_attributes(value);
    key_ = PlaylistKey();
    key_.method = attributes.value(QStringLiteral("METHOD"));
    const QString format = attributes.value(QStringLiteral("KEYFORMAT"), QStringLiteral("identity"));
    if (key_.method == QLatin1String("NONE"))
        return true;
    if (key_.method != QLatin1String("AES-128")) {
        refuse(QStringLiteral("EXT-X-KEY METHOD=") + key_.method);
        return true;
    }
    if (format != QLatin1String("identity")) {
        refuse(QStringLiteral("EXT-X-KEY KEYFORMAT=") + format);
        return true;
    }
    key_.uri = attributes.value(QStringLiteral("URI"));
    if (key_.uri.isEmpty()) {
        fail(n_, tr("EXT-X-KEY METHOD=AES-128 没有给出密钥地址"));
        return false;
    }
    key_.absolute_uri = resolve(address_, key_.uri);
    if (attributes.contains(QStringLiteral("IV")) && !parse_iv(attributes.value(QStringLiteral("IV")), &key_.iv)) {
        fail(n_, tr("EXT-X-KEY 的 IV 不是 128 位十六进制数：") + attributes.value(QStringLiteral("IV")));
        return false;
    }
    return true;
}

bool Playlist::Reader::read_map(const QString &value)
{
    const QHash<QString, QString> attributes = parse_attributes(value);
    map_ = PlaylistMap();
    map_.uri = attributes.value(QStringLiteral("URI"));
    if (map_.uri.isEmpty()) {
        fail(n_, tr("EXT-X-MAP 没有给出地址"));
        return false;
    }
    map_.absolute_uri = resolve(address_, map_.uri);
    if (attributes.contains(QStringLiteral("BYTERANGE"))) {
        bool has_offset = false;
        if (!parse_byte_range(attributes.value(QStringLiteral("BYTERANGE")), &map_.range.length, &map_.range.offset,
                              &has_offset)) {
            fail(n_, tr("EXT-X-MAP 的 BYTERANGE 不是“长度[@偏移]”的形式"));
            return false;
        }
    }
    map_.key = key_;
    // Only AES-128 needs the IV here; a key of any other kind is refused as a whole.
    if (key_.method == QLatin1String("AES-128") && !key_.uri.isEmpty() && key_.iv.isEmpty()) {
        // The section has no media sequence number to stand in for the IV.
        fail(n_, tr("EXT-X-MAP 所用的 AES-128 密钥没有给出 IV"));
        return false;
    }
    return true;
}

void Playlist::Reader::read_discontinuity()
{
    pending_discontinuity_ = true;
}

void Playlist::Reader::read_extinf(const QString &value)
{
    // A duration that cannot be read only leaves the lesson's length unknown.
    bool ok = false;
    const double seconds = value.section(QLatin1Char(','), 0, 0).trimmed().toDouble(&ok);
    pending_duration_ = ok && seconds > 0 && std::isfinite(seconds) ? seconds : 0;
}

bool Playlist::Reader::read_byte_range(const QString &value)
{
    if (!parse_byte_range(value, &range_length_, &range_offset_, &range_has_offset_)) {
        fail(n_, tr("EXT-X-BYTERANGE 不是“长度[@偏移]”的形式：") + value);
        return false;
    }
    range_pending_ = true;
    range_line_ = n_;
    return true;
}

bool Playlist::Reader::read_variant_uri()
{
    pending_variant_.uri = line_;
    pending_variant_.absolute_uri = resolve(address_, line_);
    if (!admit(pending_variant_.absolute_uri))
        return false;
    playlist_.variants_.append(pending_variant_);
    pending_variant_ = PlaylistVariant();
    variant_pending_ = false;
    return true;
}

bool Playlist::Reader::read_segment_uri()
{
    PlaylistSegment segment;
    segment.uri = line_;
    segment.absolute_uri = resolve(address_, line_);
    if (!admit(segment.absolute_uri))
        return false;
    segment.sequence = next_sequence_++;
    segment.duration = std::exchange(pending_duration_, 0);
    segment.discontinuity = std::exchange(pending_discontinuity_, false);
    segment.key = key_;
    segment.map = map_;
    if (range_pending_ && !place_byte_range(segment))
        return false;
    playlist_.segments_.append(segment);
    return true;
}

// The range of the EXT-X-BYTERANGE tag before the segment; without an offset it goes on
// where the last range of the same resource ended.
bool Playlist::Reader::place_byte_range(PlaylistSegment &segment)
{
    range_pending_ = false;
    if (!range_has_offset_) {
        const auto end = range_ends_.constFind(segment.absolute_uri);
        if (end == range_ends_.constEnd()) {
            fail(range_line_, tr("EXT-X-BYTERANGE 没有偏移，而它前面没有 %1 的字节范围").arg(segment.uri));
            return false;
        }
        range_offset_ = *end;
    }
    if (range_length_ > std::numeric_limits<qint64>::max() - range_offset_) {
        fail(range_line_, tr("EXT-X-BYTERANGE 超出了任何文件的大小"));
        return false;
    }
    segment.range = ByteRange{range_offset_, range_length_};
    range_ends_.insert(segment.absolute_uri, segment.range.end());
    return true;
}

// A playlist that is not valid lists nothing.
void Playlist::Reader::fail(int line_number, const QString &why)
{
    playlist_.error_ = tr("%1 第 %2 行：%3").arg(address_.toString()).arg(line_number + 1).arg(why);
    playlist_.segments_.clear();
    playlist_.variants_.clear();
    playlist_.renditions_.clear();
}

// Whether one more entry, with its resolved address (if any), keeps the playlist within
// the bounds; past them the playlist is refused as a whole.
bool Playlist::Reader::admit(const QString &resolved)
{
    const int entries = playlist_.segments_.size() + playlist_.variants_.size() + playlist_.renditions_.size();
    resolved_bytes_ += qint64(resolved.size()) * qint64(sizeof(QChar));
    if (entries >= max_entries) {
        fail(n_, tr("条目超过 %1 个").arg(max_entries));
    } else if (resolved_bytes_ > max_resolved_bytes) {
        fail(n_, tr("其中的地址超过 %1 MB").arg(max_resolved_bytes / (1024 * 1024)));
    } else {
        return true;
    }
    return false;
}

void Playlist::Reader::refuse(const QString &tag)
{
    // The first few name the refusal well enough, and each check looks through them all.
    constexpr int kept = 64;
    if (playlist_.refused_tags_.size() < kept && !playlist_.refused_tags_.contains(tag))
        playlist_.refused_tags_.append(tag);
}

Playlist Playlist::parse(const QByteArray &text, const QUrl &address)
{
    return Reader(text, address).read();
}

const PlaylistVariant *Playlist::best_variant() const
{
    const PlaylistVariant *best = nullptr;
    for (const PlaylistVariant &variant : variants_) {
        if (!best || variant.bandwidth > best->bandwidth)
            best = &variant;
    }
    return best;
}

bool Playlist::has_separate_audio(const PlaylistVariant &variant) const
{
    if (variant.audio_group.isEmpty())
        return false;
    for (const PlaylistRendition &rendition : renditions_) {
        if (rendition.type == QLatin1String("AUDIO") && rendition.group_id == variant.audio_group
            && !rendition.uri.isEmpty())
            return true;
    }
    return false;
}

const PlaylistVariant *Playlist::best_variant_with_sound() const
{
    const PlaylistVariant *best = nullptr;
    for (const PlaylistVariant &variant : variants_) {
        if (has_separate_audio(variant))
            continue;
        if (!best || variant.bandwidth > best->bandwidth)
            best = &variant;
    }
    return best;
}

QString Playlist::refusal() const
{
    if (refused_tags_.isEmpty())
        return QString();
    return tr("不支持这种加密的分段（%1）").arg(refused_tags_.first());
}

QByteArray PlaylistSegment::iv() const
{
    return key.iv.isEmpty() ? Aes128Decryptor::sequence_iv(sequence) : key.iv;
}
