/*
 * Resolves a lesson's address to a list of segments and collects the keys they need. load()
 * fetches the playlist, follows a master to one variant and checks the outcome before anyone uses
 * the segments. Keys come later, segment by segment, through fetch_keys(), and are kept by address
 * for key_bytes() and keys(). The addresses noted by load_playlist() let load() recognise a
 * playlist that names itself as a key or section.
 */
#include "lessonstream.h"

#include "downloadcancelled.h"
#include "downloaderror.h"
#include "httpengine.h"
#include "httpfetch.h"
#include "mediacheck.h"

namespace {
// A key is 16 bytes; a reply much longer is no key, and is not worth holding.
constexpr qint64 max_key_bytes = 4096;

QString loading_failure(const QString &reason)
{
    return LessonStream::tr("无法读取播放列表：%1").arg(reason);
}

// An address as compared with others: resolved, encoded, without a fragment.
QString address_key(const QString &address)
{
    // So list.m3u8#a and list.m3u8 count as the same address, while a different query string still
    // makes a different one.
    return QUrl(address, QUrl::TolerantMode).adjusted(QUrl::RemoveFragment).toString(QUrl::FullyEncoded);
}
} // namespace

LessonStream::LessonStream(HttpFetch &fetch, const std::atomic<bool> &cancelled) : fetch_(fetch), cancelled_(cancelled)
{
}

void LessonStream::load(const QString &address)
{
    Playlist playlist = load_playlist(address);
    if (playlist.is_master()) {
        if (!playlist.best_variant())
            throw DownloadError(loading_failure(tr("主播放列表 %1 中没有任何码流").arg(address)));
        // A stream whose sound lies in a playlist of its own would be merged silent.
        const PlaylistVariant *best = playlist.best_variant_with_sound();
        if (!best) {
            throw DownloadError(QStringLiteral("每个视频流的声音都在单独的音频播放列表中（EXT-X-MEDIA TYPE=AUDIO），"
                                               "合并后的视频将没有声音：%1")
                                    .arg(address));
        }
        // best was handed out by playlist, so its address and bandwidth are read before the next
        // load replaces that object.
        const QString variant_address = best->absolute_uri;
        bandwidth_ = best->bandwidth;
        playlist = load_playlist(variant_address);
        if (playlist.is_master())
            throw DownloadError(loading_failure(tr("码流播放列表 %1 本身又是主播放列表").arg(variant_address)));
    }
    if (!playlist.refusal().isEmpty())
        throw DownloadError(playlist.refusal());
    if (playlist.segments().isEmpty())
        throw DownloadError(tr("播放列表中没有媒体分段"));
    segments_ = playlist.segments();
    // Reads segments_ and the addresses of both playlist loads, so it can only run once all of
    // these are filled.
    refuse_playlist_as_part();
}

Playlist LessonStream::load_playlist(const QString &address)
{
    QByteArray body;
    const FetchResult result = fetch_.to_memory(address, &body, fetch_.engine().settings().playlist_max_bytes);
    // Tested before ok(), so that a cancelled fetch is not reported as a failed one; the flag also
    // stops a lesson whose fetch had just succeeded.
    if (result.status == FetchResult::Cancelled || cancelled_)
        throw DownloadCancelled();
    if (!result.ok())
        throw DownloadError(loading_failure(result.error), result.transient_retried_ms());
    // Both ends of a redirect are noted, as a key or section may name either of them.
    playlist_addresses_.insert(address_key(address));
    playlist_addresses_.insert(address_key(result.final_url));
    // Relative URIs resolve against where the playlist finally came from, after redirects.
    const Playlist playlist = Playlist::parse(body, QUrl(result.final_url));
    if (!playlist.is_valid())
        throw DownloadError(loading_failure(playlist.error()));
    return playlist;
}

void LessonStream::refuse_playlist_as_part() const
{
    for (const PlaylistSegment &segment : segments_) {
        if (segment.map.is_set() && playlist_addresses_.contains(address_key(segment.map.absolute_uri)))
            throw DownloadError(tr("初始化分段的地址就是播放列表本身：%1").arg(segment.map.absolute_uri));
        for (const PlaylistKey *key : {&segment.key, &segment.map.key}) {
            if (key->is_encrypted() && playlist_addresses_.contains(address_key(key->absolute_uri)))
                throw DownloadError(tr("密钥的地址就是播放列表本身：%1").arg(key->absolute_uri));
        }
    }
}

void LessonStream::fetch_keys(const PlaylistSegment &segment)
{
    for (const PlaylistKey *key : {&segment.key, &segment.map.key}) {
        // When segment and section share a key, the second pass finds it already there. If
        // fetch_key() throws, nothing is inserted, and a later call asks again.
        if (key->is_encrypted() && !keys_.contains(key->absolute_uri))
            keys_.insert(key->absolute_uri, fetch_key(key->absolute_uri));
    }
}

QByteArray LessonStream::key_bytes(const PlaylistKey &key) const
{
    // A key not fetched yet also comes back empty, which MediaCheck takes to mean a plain part:
    // call fetch_keys() for the segment first.
    return key.is_encrypted() ? keys_.value(key.absolute_uri) : QByteArray();
}

QByteArray LessonStream::fetch_key(const QString &address)
{
    QByteArray key;
    FetchResult result;
    for (int attempt = 0; attempt < 6; ++attempt) {
        result = fetch_.to_memory(address, &key, max_key_bytes);
        // Only a time-out is worth another of the six attempts; any other status, success
        // included, ends the loop.
        if (result.status != FetchResult::TimedOut)
            break;
    }
    if (!result.ok())
        throw DownloadError(QStringLiteral("无法取得解密密钥（%1）").arg(result.error), result.transient_retried_ms());
    // Comes before the length test so that a short web page is reported as text, not as a key of
    // the wrong length.
    const QString fault = MediaCheck::key_fault(key, result.content_type);
    if (!fault.isEmpty())
        throw DownloadError(QStringLiteral("%1：%2").arg(fault, address));
    if (key.size() != 16)
        throw DownloadError(QStringLiteral("密钥 %1 长 %2 字节，AES-128 密钥应为 16 字节").arg(address).arg(key.size()));
    return key;
}
