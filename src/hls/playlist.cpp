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

Playlist Playlist::parse(const QByteArray &text, const QUrl &address)
{
    Playlist playlist;
    QByteArray body = text;
    if (body.startsWith("\xEF\xBB\xBF"))
        body.remove(0, 3);
    // Lines are taken one at a time: a playlist of millions of short lines must not be
    // held as millions of strings.
    const QString decoded = QString::fromUtf8(body);
    int line_start = 0;
    int n = -1; // the number of the current line, from 0
    QString line;
    const auto next_line = [&] {
        if (line_start > decoded.size())
            return false;
        int end = decoded.indexOf(QLatin1Char('\n'), line_start);
        if (end < 0)
            end = decoded.size();
        line = decoded.midRef(line_start, end - line_start).trimmed().toString();
        line_start = end + 1;
        ++n;
        return true;
    };

    // Blank lines and comments may come before the header; tags may not.
    bool more = next_line();
    while (more && (line.isEmpty() || (line.startsWith(QLatin1Char('#')) && !line.startsWith(QLatin1String("#EXT")))))
        more = next_line();
    if (!more || line != QLatin1String("#EXTM3U")) {
        playlist.error_ = tr("%1 不是 HLS 播放列表（开头没有 #EXTM3U）")
                              .arg(address.toString());
        return playlist;
    }

    bool variant_pending = false;
    PlaylistVariant pending_variant;
    qint64 next_sequence = 0;
    PlaylistKey key;
    PlaylistMap map;
    double pending_duration = 0;
    bool pending_discontinuity = false;
    bool range_pending = false;
    qint64 range_length = 0;
    qint64 range_offset = 0;
    bool range_has_offset = false;
    int range_line = 0;
    QHash<QString, qint64> range_ends; // per resource, where its last range ended

    // A playlist that is not valid lists nothing.
    auto fail = [&playlist, &address](int line_number, const QString &why) {
        playlist.error_ = tr("%1 第 %2 行：%3").arg(address.toString()).arg(line_number + 1).arg(why);
        playlist.segments_.clear();
        playlist.variants_.clear();
        playlist.renditions_.clear();
    };
    // Whether one more entry, with its resolved address (if any), keeps the playlist
    // within the bounds; past them the playlist is refused as a whole.
    qint64 resolved_bytes = 0;
    auto admit = [&](const QString &resolved) {
        const int entries = playlist.segments_.size() + playlist.variants_.size() + playlist.renditions_.size();
        resolved_bytes += qint64(resolved.size()) * qint64(sizeof(QChar));
        if (entries >= max_entries) {
            fail(n, tr("条目超过 %1 个").arg(max_entries));
        } else if (resolved_bytes > max_resolved_bytes) {
            fail(n, tr("其中的地址超过 %1 MB").arg(max_resolved_bytes / (1024 * 1024)));
        } else {
            return true;
        }
        return false;
    };
    auto refuse = [&playlist](const QString &tag) {
        // The first few name the refusal well enough, and each check looks through them all.
        constexpr int kept = 64;
        if (playlist.refused_tags_.size() < kept && !playlist.refused_tags_.contains(tag))
            playlist.refused_tags_.append(tag);
    };

    while (next_line()) {
        if (line.isEmpty())
            continue;
        if (line.startsWith(QLatin1Char('#'))) {
            if (!line.startsWith(QLatin1String("#EXT")))
                continue; // a comment
            const int colon = line.indexOf(QLatin1Char(':'));
            const QString tag = line.mid(1, colon < 0 ? -1 : colon - 1);
            const QString value = colon < 0 ? QString() : line.mid(colon + 1);
            if (tag == QLatin1String("EXT-X-STREAM-INF")) {
                playlist.master_ = true;
                variant_pending = true;
                const QHash<QString, QString> attributes = parse_attributes(value);
                bool ok = false;
                const qint64 bandwidth = attributes.value(QStringLiteral("BANDWIDTH")).toLongLong(&ok);
                pending_variant.bandwidth = ok ? bandwidth : -1;
                pending_variant.audio_group = attributes.value(QStringLiteral("AUDIO"));
            } else if (tag == QLatin1String("EXT-X-MEDIA")) {
                const QHash<QString, QString> attributes = parse_attributes(value);
                PlaylistRendition rendition;
                rendition.type = attributes.value(QStringLiteral("TYPE"));
                rendition.group_id = attributes.value(QStringLiteral("GROUP-ID"));
                rendition.name = attributes.value(QStringLiteral("NAME"));
                rendition.uri = attributes.value(QStringLiteral("URI"));
                if (!rendition.uri.isEmpty())
                    rendition.absolute_uri = resolve(address, rendition.uri);
                if (!admit(rendition.absolute_uri))
                    return playlist;
                playlist.renditions_.append(rendition);
            } else if (tag == QLatin1String("EXT-X-MEDIA-SEQUENCE")) {
                bool ok = false;
                next_sequence = value.trimmed().toLongLong(&ok);
                if (!ok || next_sequence < 0) {
                    fail(n, tr("EXT-X-MEDIA-SEQUENCE 不是数字：") + value);
                    return playlist;
                }
            } else if (tag == QLatin1String("EXT-X-KEY")) {
                const QHash<QString, QString> attributes = parse_attributes(value);
                key = PlaylistKey();
                key.method = attributes.value(QStringLiteral("METHOD"));
                const QString format = attributes.value(QStringLiteral("KEYFORMAT"), QStringLiteral("identity"));
                if (key.method == QLatin1String("NONE"))
                    continue;
                if (key.method != QLatin1String("AES-128")) {
                    refuse(QStringLiteral("EXT-X-KEY METHOD=") + key.method);
                    continue;
                }
                if (format != QLatin1String("identity")) {
                    refuse(QStringLiteral("EXT-X-KEY KEYFORMAT=") + format);
                    continue;
                }
                key.uri = attributes.value(QStringLiteral("URI"));
                if (key.uri.isEmpty()) {
                    fail(n, tr("EXT-X-KEY METHOD=AES-128 没有给出密钥地址"));
                    return playlist;
                }
                key.absolute_uri = resolve(address, key.uri);
                if (attributes.contains(QStringLiteral("IV"))
                    && !parse_iv(attributes.value(QStringLiteral("IV")), &key.iv)) {
                    fail(n, tr("EXT-X-KEY 的 IV 不是 128 位十六进制数：")
                                + attributes.value(QStringLiteral("IV")));
                    return playlist;
                }
            } else if (tag == QLatin1String("EXT-X-MAP")) {
                const QHash<QString, QString> attributes = parse_attributes(value);
                map = PlaylistMap();
                map.uri = attributes.value(QStringLiteral("URI"));
                if (map.uri.isEmpty()) {
                    fail(n, tr("EXT-X-MAP 没有给出地址"));
                    return playlist;
                }
                map.absolute_uri = resolve(address, map.uri);
                if (attributes.contains(QStringLiteral("BYTERANGE"))) {
                    bool has_offset = false;
                    if (!parse_byte_range(attributes.value(QStringLiteral("BYTERANGE")), &map.range.length,
                                          &map.range.offset, &has_offset)) {
                        fail(n, tr("EXT-X-MAP 的 BYTERANGE 不是“长度[@偏移]”的形式"));
                        return playlist;
                    }
                }
                map.key = key;
                // Only AES-128 needs the IV here; a key of any other kind is refused as a whole.
                if (key.method == QLatin1String("AES-128") && !key.uri.isEmpty() && key.iv.isEmpty()) {
                    // The section has no media sequence number to stand in for the IV.
                    fail(n, tr("EXT-X-MAP 所用的 AES-128 密钥没有给出 IV"));
                    return playlist;
                }
            } else if (tag == QLatin1String("EXT-X-DISCONTINUITY")) {
                pending_discontinuity = true;
            } else if (tag == QLatin1String("EXTINF")) {
                // A duration that cannot be read only leaves the lesson's length unknown.
                bool ok = false;
                const double seconds = value.section(QLatin1Char(','), 0, 0).trimmed().toDouble(&ok);
                pending_duration = ok && seconds > 0 && std::isfinite(seconds) ? seconds : 0;
            } else if (tag == QLatin1String("EXT-X-BYTERANGE")) {
                if (!parse_byte_range(value, &range_length, &range_offset, &range_has_offset)) {
                    fail(n, tr("EXT-X-BYTERANGE 不是“长度[@偏移]”的形式：") + value);
                    return playlist;
                }
                range_pending = true;
                range_line = n;
            }
            continue;
        }
        if (variant_pending) {
            pending_variant.uri = line;
            pending_variant.absolute_uri = resolve(address, line);
            if (!admit(pending_variant.absolute_uri))
                return playlist;
            playlist.variants_.append(pending_variant);
            pending_variant = PlaylistVariant();
            variant_pending = false;
            continue;
        }
        PlaylistSegment segment;
        segment.uri = line;
        segment.absolute_uri = resolve(address, line);
        if (!admit(segment.absolute_uri))
            return playlist;
        segment.sequence = next_sequence++;
        segment.duration = std::exchange(pending_duration, 0);
        segment.discontinuity = std::exchange(pending_discontinuity, false);
        segment.key = key;
        segment.map = map;
        if (range_pending) {
            range_pending = false;
            if (!range_has_offset) {
                const auto end = range_ends.constFind(segment.absolute_uri);
                if (end == range_ends.constEnd()) {
                    fail(range_line, tr("EXT-X-BYTERANGE 没有偏移，而它前面没有 %1 的字节范围")
                                .arg(segment.uri));
                    return playlist;
                }
                range_offset = *end;
            }
            if (range_length > std::numeric_limits<qint64>::max() - range_offset) {
                fail(range_line, tr("EXT-X-BYTERANGE 超出了任何文件的大小"));
                return playlist;
            }
            segment.range = ByteRange{range_offset, range_length};
            range_ends.insert(segment.absolute_uri, segment.range.end());
        }
        playlist.segments_.append(segment);
    }
    if (playlist.master_)
        playlist.segments_.clear();
    return playlist;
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
