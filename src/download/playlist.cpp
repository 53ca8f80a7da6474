/*
 * Turns the text of an HLS playlist into a list of segments or of variant streams, with addresses
 * made absolute. parse() makes one pass over the lines: tags change the state, and every other
 * line is an address that goes to the variants or the segments by that state. Tags that rule out
 * plain joining do not stop the pass; they are collected, and refusal() words the first of them.
 * For a text that is no playlist refusal() is empty too, so is_valid() has to be asked first.
 */
#include "playlist.h"

#include <QHash>

namespace {
// Attribute lists: NAME=value pairs separated by commas, where a quoted value may hold commas.
QHash<QString, QString> parse_attributes(const QString &list)
{
    // Each round reads one pair and moves i past its comma. METHOD=AES-128,URI="a,b" gives METHOD
    // with AES-128, then URI with a,b, the quotes removed. A name given twice keeps its last
    // value, and a remainder without an equals sign is dropped.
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
            // A quote that is never closed takes the rest of the list as its value.
            const int end = close < 0 ? size : close;
            value = list.mid(j + 1, end - j - 1);
            j = close < 0 ? size : close + 1;
            // Anything between the closing quote and the next comma is skipped.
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
} // namespace

Playlist Playlist::parse(const QByteArray &text, const QUrl &address)
{
    Playlist playlist;
    QByteArray body = text;
    if (body.startsWith("\xEF\xBB\xBF"))
        body.remove(0, 3);
    const QStringList lines = QString::fromUtf8(body).split(QLatin1Char('\n'));

    int first = 0;
    while (first < lines.size() && lines.at(first).trimmed().isEmpty())
        ++first;
    // Trimming also removes the carriage return that splitting at '\n' leaves on CRLF lines.
    if (first == lines.size() || lines.at(first).trimmed() != QLatin1String("#EXTM3U")) {
        playlist.error_ = QStringLiteral("%1 is not an HLS playlist (it does not begin with #EXTM3U)")
                              .arg(address.toString());
        return playlist;
    }

    // Set by a stream tag and cleared by the next address line, so blank lines, comments and other
    // tags may stand between the two.
    bool variant_pending = false;
    qint64 pending_bandwidth = -1;
    auto refuse = [&playlist](const QString &tag) {
        if (!playlist.refused_tags_.contains(tag))
            playlist.refused_tags_.append(tag);
    };

    for (int n = first + 1; n < lines.size(); ++n) {
        const QString line = lines.at(n).trimmed();
        if (line.isEmpty())
            continue;
        if (line.startsWith(QLatin1Char('#'))) {
            if (!line.startsWith(QLatin1String("#EXT")))
                continue; // a comment
            const int colon = line.indexOf(QLatin1Char(':'));
            // For #EXT-X-MAP:URI=... the colon is at 10 and the 9 characters after the # are the
            // tag; without a colon, -1 takes the whole rest.
            const QString tag = line.mid(1, colon < 0 ? -1 : colon - 1);
            const QString value = colon < 0 ? QString() : line.mid(colon + 1);
            if (tag == QLatin1String("EXT-X-STREAM-INF")) {
                playlist.master_ = true;
                variant_pending = true;
                bool ok = false;
                const qint64 bandwidth = parse_attributes(value).value(QStringLiteral("BANDWIDTH")).toLongLong(&ok);
                pending_bandwidth = ok ? bandwidth : -1;
            } else if (tag == QLatin1String("EXT-X-KEY")) {
                const QString method = parse_attributes(value).value(QStringLiteral("METHOD"));
                // METHOD=NONE means plain segments. Different methods make different entries,
                // since the method is part of the text that refuse() compares.
                if (method != QLatin1String("NONE"))
                    refuse(QStringLiteral("EXT-X-KEY METHOD=") + method);
            } else if (tag == QLatin1String("EXT-X-MAP") || tag == QLatin1String("EXT-X-BYTERANGE")) {
                refuse(tag);
            }
            continue;
        }
        if (variant_pending) {
            playlist.variants_.append({line, resolve(address, line), pending_bandwidth});
            variant_pending = false;
        } else {
            playlist.segments_.append({line, resolve(address, line)});
        }
    }
    // In a master playlist an address without a stream tag before it is no media segment, wherever
    // it stood.
    if (playlist.master_)
        playlist.segments_.clear();
    return playlist;
}

// The strict comparison keeps the first of equals: of 800, 1200 and 1200 the second variant wins.
// One without a bandwidth counts as -1 and loses to any that states one. The pointer leads into
// variants_, so it must not outlive the playlist.
const PlaylistVariant *Playlist::best_variant() const
{
    const PlaylistVariant *best = nullptr;
    for (const PlaylistVariant &variant : variants_) {
        if (!best || variant.bandwidth > best->bandwidth)
            best = &variant;
    }
    return best;
}

QString Playlist::refusal() const
{
    if (refused_tags_.isEmpty())
        return QString();
    const QString &tag = refused_tags_.first();
    // Compared by its beginning because the method follows the tag's name.
    if (tag.startsWith(QLatin1String("EXT-X-KEY")))
        return QStringLiteral("encrypted segments (%1) are not supported").arg(tag);
    if (tag == QLatin1String("EXT-X-MAP"))
        return QStringLiteral("segments with an initialisation section (EXT-X-MAP) are not supported");
    // parse() refuses only three kinds of tag, so what is left here is the byte range.
    return QStringLiteral("byte-range segments (EXT-X-BYTERANGE) are not supported");
}
