#include "downm3u8.h"

#include "aes128decryptor.h"
#include "console.h"
#include "downloadcancelled.h"
#include "downloaderror.h"
#include "downloadobserver.h"
#include "duplicateprompt.h"
#include "filecause.h"
#include "filenames.h"
#include "filesafety.h"
#include "mediacheck.h"
#include "httpengine.h"
#include "httprequest.h"
#include "lessoncache.h"
#include "lessonmerge.h"
#include "recordfile.h"
#include "segmentjoiner.h"
#include "segmentwalk.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {
DownloadObserver nobody_listens;

// A key is 16 bytes; a reply much longer is no key, and is not worth holding.
constexpr qint64 max_key_bytes = 4096;

QString loading_failure(const QString &reason)
{
    return QCoreApplication::translate("DownM3u8", "无法读取播放列表：%1").arg(reason);
}

// An address as compared with others: resolved, encoded, without a fragment.
QString address_key(const QString &address)
{
    return QUrl(address, QUrl::TolerantMode).adjusted(QUrl::RemoveFragment).toString(QUrl::FullyEncoded);
}

// The first whole blocks of an encrypted part, decrypted; empty when they cannot be.
QByteArray decrypted_start(const QByteArray &cipher, const QByteArray &key, const QByteArray &iv)
{
    QByteArray plain = cipher.left(cipher.size() - cipher.size() % Aes128Decryptor::block_bytes);
    Aes128Decryptor decryptor;
    if (!decryptor.start(key, iv) || !decryptor.decrypt_in_place(plain.data(), plain.size()))
        return QByteArray();
    return plain;
}
} // namespace

DownM3u8::DownM3u8(const QString &download_path, DuplicatePrompt *prompt, const FetchSettings &settings)
    : download_path(download_path), prompt_(prompt), observer_(&nobody_listens),
      own_engine_(std::make_unique<HttpEngine>(settings)),
      engine_(own_engine_.get()), fetch_(*engine_)
{
}

DownM3u8::DownM3u8(const QString &download_path, DuplicatePrompt *prompt, HttpEngine &engine)
    : download_path(download_path), prompt_(prompt), observer_(&nobody_listens), engine_(&engine), fetch_(engine)
{
}

DownM3u8::~DownM3u8() = default;

void DownM3u8::set_observer(DownloadObserver *observer)
{
    observer_ = observer ? observer : &nobody_listens;
}

void DownM3u8::down_message_box(QWidget *obj, const QString &m3u8_url, const QString &subject_id,
                                const QString &subject_name, const QString &path, const QStringList &earlier_names)
{
    if (cancelled_)
        throw DownloadCancelled();
    if (!exist_id(subject_id, QStringList{subject_name} + earlier_names)) {
        get_m3u8(m3u8_url, subject_id, subject_name, path);
        return;
    }
    if (yes_to_all == 1) {
        print(QStringLiteral("跳过已下载：") + subject_name);
        observer_->lesson_skipped();
        return;
    }
    if (yes_to_all == 2) {
        print(QStringLiteral("重复下载：") + subject_name);
        get_m3u8(m3u8_url, subject_id, subject_name, path);
        return;
    }

    const QString yes = prompt_ ? prompt_->yes_text() : QStringLiteral("Yes");
    const QString text = QStringLiteral("课程【") + subject_name + QStringLiteral("】已下载。\n    点击【") + yes +
                         QStringLiteral("】跳过下载。");
    const DuplicateAnswer answer = prompt_ ? prompt_->ask(obj, text) : DuplicateAnswer::No;
    // The prompt ran its own event loop, in which the window may have been closed.
    if (cancelled_)
        throw DownloadCancelled();
    switch (answer) {
    case DuplicateAnswer::YesToAll:
        yes_to_all = 1;
        print(QStringLiteral("跳过已下载：") + subject_name);
        observer_->lesson_skipped();
        return;
    case DuplicateAnswer::Yes:
        print(QStringLiteral("跳过已下载：") + subject_name);
        observer_->lesson_skipped();
        return;
    case DuplicateAnswer::NoToAll:
        print(QStringLiteral("重复下载：") + subject_name);
        yes_to_all = 2;
        break;
    case DuplicateAnswer::No:
        print(QStringLiteral("重复下载：") + subject_name);
        break;
    }
    get_m3u8(m3u8_url, subject_id, subject_name, path);
}

bool DownM3u8::exist_id(const QString &subject_id, const QStringList &file_names)
{
    RecordFile record(download_path + QStringLiteral("/ydown.txt"));
    const RecordFile::Lookup lookup = record.find_id(subject_id, file_names);
    if (lookup.cut_bytes > 0)
        print(QStringLiteral("下载记录的最后一行在上次写入时中断，已删去这%1个字节。").arg(lookup.cut_bytes));
    return lookup.found;
}

void DownM3u8::get_m3u8(const QString &m3u8_url, const QString &subject_id, const QString &subject_name,
                        const QString &path)
{
    playlist_addresses_.clear();
    const QList<PlaylistSegment> segments = load_segments(m3u8_url);
    refuse_playlist_as_part(segments);
    const QString cache_root = create_dir(LessonCache::root_name());
    const QString grade = create_dir(path);
    // The lesson's own folder: kept when the lesson fails, is given up or cut off, so that
    // the next start fetches only the segments still missing.
    LessonCache cache(cache_root, LessonCache::key(subject_id, m3u8_url));
    cache.open();

    print(QStringLiteral("开始下载:"));
    print(subject_name);
    observer_->lesson_started(segments.size());

    check_cache_current(segments, cache);
    fetch_keys_and_init_sections(segments, cache);
    QVector<SegmentWalk::Segment> jobs;
    for (const PlaylistSegment &segment : segments) {
        const QString name = SegmentJoiner::cache_name(segment);
        const QByteArray iv = segment.key.iv.isEmpty() ? Aes128Decryptor::sequence_iv(segment.sequence) : segment.key.iv;
        const auto check = arrival_check(segment.absolute_uri, segment.key, iv, false, segment.map.is_set());
        const bool held = cache.holds(name) && keep_if_sound(cache, name, check, segment.key, iv);
        SegmentWalk::Segment job{segment.absolute_uri, cache.file_path(name), segment.range, held, check, {}};
        job.fetched = [&cache, name](const FetchResult &result) { cache.note(name, result); };
        jobs.append(job);
    }
    // The merge reads each segment as soon as it is whole, while later ones are still on
    // their way. Initialisation sections that alternate wait for the check of their bytes
    // against the media's, after the walk, so that they never fill the disk before it.
    const QStringList names_in_grade =
        QDir(grade).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    const QString output =
        grade + QLatin1Char('/') + FileNames::output_file_name(subject_name, subject_id, names_in_grade);
    const QVector<SegmentJoiner::Part> parts = merge_parts(segments, cache);
    const auto merge = new_merge(parts, output);
    const bool merge_early = !initialisation_sections_alternate(parts);
    if (merge_early)
        merge->start();
    merge_ = merge.get();
    const struct MergeGone {
        LessonMerge *&merge;
        ~MergeGone() { merge = nullptr; }
    } merge_gone{merge_};

    SegmentWalk walk(*engine_, jobs, [this](const QString &line) { print(line); });
    int ready = 0;
    QObject::connect(&walk, &SegmentWalk::segment_ready, [&](int k) {
        merge->part_ready(k);
        observer_->segment_done(++ready, jobs.size(), QFileInfo(jobs.at(k).file).size());
    });
    walk_ = &walk;
    const SegmentWalk::Outcome outcome = walk.run();
    walk_ = nullptr;
    switch (outcome.kind) {
    case SegmentWalk::Outcome::Cancelled:
        throw DownloadCancelled();
    case SegmentWalk::Outcome::Failed:
        throw DownloadError(outcome.cause);
    case SegmentWalk::Outcome::GaveUp:
        print(QStringLiteral("下载失败"));
        print(QStringLiteral("开始删除已下载ts文件..."));
        create_write_txt(grade + QStringLiteral("/log.txt"), subject_id + QStringLiteral("：下载失败"));
        print(QStringLiteral("删除完成..."));
        observer_->lesson_given_up();
        return;
    case SegmentWalk::Outcome::Completed:
        break;
    }

    print(QStringLiteral("分段下载完成"));
    print(QStringLiteral("开始合并文件"));
    print(QString());
    observer_->merging();
    check_section_bytes(parts);
    if (!merge_early)
        merge->start();
    merge->finish();
    if (!merge->fallback_cause().isEmpty())
        print(QStringLiteral("无法转换为 MP4，已按原样合并：") + merge->fallback_cause());
    print(QStringLiteral("合并文件完毕..."));

    create_write_txt(download_path + QStringLiteral("/ydown.txt"), RecordFile::line_of(subject_name, subject_id));
    print(QStringLiteral("开始删除缓存TS文件..."));
    // The lesson is recorded: a close request now still lets the cache go in full.
    cache.remove([this] {
        if (events_due())
            serve_events();
    });
    print(QStringLiteral("删除完成..."));
    observer_->lesson_done();
}

int DownM3u8::check_down(const QString &url, const QString &filename, const ByteRange &range,
                         const std::function<QString(const QByteArray &, const QString &)> &check,
                         FetchResult *last)
{
    // True on success, false on a time-out; every other failure leaves at once.
    auto attempt = [&] {
        const FetchResult result = fetch_.to_file(url, filename, range, check);
        if (last)
            *last = result;
        if (result.status == FetchResult::Cancelled || cancelled_)
            throw DownloadCancelled();
        if (result.status == FetchResult::Failed)
            throw DownloadError(result.error);
        return result.status == FetchResult::Ok;
    };

    if (attempt())
        return 1;
    int retry = 1;
    while (retry <= 5) {
        if (attempt())
            return retry;
        print(retry == 1 ? QStringLiteral("Reloading for %1 time").arg(retry)
                         : QStringLiteral("Reloading for %1 times").arg(retry));
        ++retry;
    }
    return 6;
}

QString DownM3u8::create_dir(const QString &path)
{
    const QString full = download_path + QLatin1Char('/') + path;
    // Nothing is written through a link into a folder elsewhere.
    const QString link = FileSafety::link_problem(full);
    if (!link.isEmpty())
        throw DownloadError(link);
    if (!QFileInfo::exists(full) && !QDir().mkpath(full))
        throw DownloadError(FileCause::cannot_create_folder(full));
    return full;
}

void DownM3u8::create_write_txt(const QString &path_file_name, const QString &subject)
{
    print(QStringLiteral("开始写入下载记录："));
    print(subject);
    RecordFile(path_file_name).append_line(subject);
}

void DownM3u8::cancel()
{
    cancelled_ = true;
    fetch_.abort();
    if (walk_)
        walk_->cancel();
    if (merge_)
        merge_->cancel();
}

QList<PlaylistSegment> DownM3u8::load_segments(const QString &m3u8_url)
{
    Playlist playlist = load_playlist(m3u8_url);
    if (playlist.is_master()) {
        if (!playlist.best_variant())
            throw DownloadError(loading_failure(tr("主播放列表 %1 中没有任何码流").arg(m3u8_url)));
        // A stream whose sound lies in a playlist of its own would be merged silent.
        const PlaylistVariant *best = playlist.best_variant_with_sound();
        if (!best) {
            throw DownloadError(QStringLiteral("每个视频流的声音都在单独的音频播放列表中（EXT-X-MEDIA TYPE=AUDIO），"
                                               "合并后的视频将没有声音：%1")
                                    .arg(m3u8_url));
        }
        const QString variant_url = best->absolute_uri;
        playlist = load_playlist(variant_url);
        if (playlist.is_master())
            throw DownloadError(loading_failure(
                tr("码流播放列表 %1 本身又是主播放列表").arg(variant_url)));
    }
    if (!playlist.refusal().isEmpty())
        throw DownloadError(playlist.refusal());
    if (playlist.segments().isEmpty())
        throw DownloadError(tr("播放列表中没有媒体分段"));
    return playlist.segments();
}

Playlist DownM3u8::load_playlist(const QString &url)
{
    QByteArray body;
    const FetchResult result = fetch_.to_memory(url, &body, engine_->settings().playlist_max_bytes);
    if (result.status == FetchResult::Cancelled || cancelled_)
        throw DownloadCancelled();
    if (!result.ok())
        throw DownloadError(loading_failure(result.error));
    playlist_addresses_.insert(address_key(url));
    playlist_addresses_.insert(address_key(result.final_url));
    // Relative URIs resolve against where the playlist finally came from, after redirects.
    const Playlist playlist = Playlist::parse(body, QUrl(result.final_url));
    if (!playlist.is_valid())
        throw DownloadError(loading_failure(playlist.error()));
    return playlist;
}

QVector<SegmentJoiner::Part> DownM3u8::merge_parts(const QList<PlaylistSegment> &segments, const LessonCache &cache)
{
    QVector<SegmentJoiner::Part> parts;
    parts.reserve(segments.size());
    for (const PlaylistSegment &segment : segments)
        parts.append({segment, cache.file_path(SegmentJoiner::cache_name(segment)),
                      cache.file_path(SegmentJoiner::init_cache_name(segment.map))});
    return parts;
}

std::unique_ptr<LessonMerge> DownM3u8::new_merge(const QVector<SegmentJoiner::Part> &parts, const QString &output) const
{
    double playlist_seconds = 0;
    double longest_segment = 0;
    for (const SegmentJoiner::Part &part : parts) {
        playlist_seconds += part.segment.duration;
        longest_segment = qMax(longest_segment, part.segment.duration);
    }
    return std::make_unique<LessonMerge>(parts, keys_, output, playlist_seconds, longest_segment);
}

bool DownM3u8::initialisation_sections_alternate(const QVector<SegmentJoiner::Part> &parts)
{
    int changes = 0;
    PlaylistMap last_map;
    for (const SegmentJoiner::Part &part : parts) {
        if (part.segment.map.is_set() && part.segment.map != last_map) {
            ++changes;
            last_map = part.segment.map;
        }
    }
    return changes > 1;
}

void DownM3u8::check_section_bytes(const QVector<SegmentJoiner::Part> &parts) const
{
    // Initialisation sections go in front of the segments wherever the section changes: a
    // real stream's are a few KB before minutes of media, while sections that alternate
    // would copy themselves over and over until the disk is full.
    qint64 media_bytes = 0;
    qint64 section_bytes = 0;
    PlaylistMap last_map;
    for (const SegmentJoiner::Part &part : parts) {
        media_bytes += QFileInfo(part.segment_file).size();
        if (part.segment.map.is_set() && part.segment.map != last_map) {
            section_bytes += QFileInfo(part.init_file).size();
            last_map = part.segment.map;
        }
    }
    if (section_bytes > media_bytes)
        throw DownloadError(tr("初始化分段在输出中共占 %1 字节，多于全部媒体分段的 %2 字节：播放列表中的 EXT-X-MAP 不合理")
                                .arg(section_bytes)
                                .arg(media_bytes));
}

void DownM3u8::fetch_keys_and_init_sections(const QList<PlaylistSegment> &segments, LessonCache &cache)
{
    keys_.clear();
    QSet<QString> init_files;
    for (const PlaylistSegment &segment : segments) {
        for (const PlaylistKey *key : {&segment.key, &segment.map.key}) {
            if (key->is_encrypted() && !keys_.contains(key->absolute_uri))
                keys_.insert(key->absolute_uri, fetch_key(key->absolute_uri));
        }
        if (!segment.map.is_set())
            continue;
        const QString name = SegmentJoiner::init_cache_name(segment.map);
        if (init_files.contains(name))
            continue;
        init_files.insert(name);
        const auto check = arrival_check(segment.map.absolute_uri, segment.map.key, segment.map.key.iv, true, true);
        if (cache.holds(name) && keep_if_sound(cache, name, check, segment.map.key, segment.map.key.iv))
            continue;
        // The engine writes beside the file and renames it when whole: a file under its
        // cache name is always a complete section.
        FetchResult result;
        if (check_down(segment.map.absolute_uri, cache.file_path(name), segment.map.range, check, &result) > 5)
            throw DownloadError(QStringLiteral("初始化分段多次下载超时：%1").arg(segment.map.absolute_uri));
        cache.note(name, result);
        let_events_run();
    }
}

QByteArray DownM3u8::fetch_key(const QString &url)
{
    QByteArray key;
    FetchResult result;
    for (int attempt = 0; attempt < 6; ++attempt) {
        result = fetch_.to_memory(url, &key, max_key_bytes);
        if (result.status != FetchResult::TimedOut)
            break;
    }
    if (!result.ok())
        throw DownloadError(QStringLiteral("无法取得解密密钥（%1）").arg(result.error));
    const QString fault = MediaCheck::key_fault(key, result.content_type);
    if (!fault.isEmpty())
        throw DownloadError(QStringLiteral("%1：%2").arg(fault, url));
    if (key.size() != 16)
        throw DownloadError(QStringLiteral("密钥 %1 长 %2 字节，AES-128 密钥应为 16 字节").arg(url).arg(key.size()));
    return key;
}

void DownM3u8::refuse_playlist_as_part(const QList<PlaylistSegment> &segments) const
{
    for (const PlaylistSegment &segment : segments) {
        if (segment.map.is_set() && playlist_addresses_.contains(address_key(segment.map.absolute_uri)))
            throw DownloadError(tr("初始化分段的地址就是播放列表本身：%1").arg(segment.map.absolute_uri));
        for (const PlaylistKey *key : {&segment.key, &segment.map.key}) {
            if (key->is_encrypted() && playlist_addresses_.contains(address_key(key->absolute_uri)))
                throw DownloadError(tr("密钥的地址就是播放列表本身：%1").arg(key->absolute_uri));
        }
    }
}

void DownM3u8::check_cache_current(const QList<PlaylistSegment> &segments, LessonCache &cache)
{
    if (cache.held_count() == 0)
        return;
    QString name;
    QString address;
    for (const PlaylistSegment &segment : segments) {
        if (segment.map.is_set() && cache.holds(SegmentJoiner::init_cache_name(segment.map))) {
            name = SegmentJoiner::init_cache_name(segment.map);
            address = segment.map.absolute_uri;
        } else if (cache.holds(SegmentJoiner::cache_name(segment))) {
            name = SegmentJoiner::cache_name(segment);
            address = segment.absolute_uri;
        }
        if (!name.isEmpty())
            break;
    }
    if (name.isEmpty())
        return;

    const LessonCache::About kept = cache.about(name);
    const FetchResult now = fetch_.head(address);
    if (now.status == FetchResult::Cancelled || cancelled_)
        throw DownloadCancelled();
    bool same = now.ok();
    if (same && !kept.etag.isEmpty())
        same = now.etag == kept.etag;
    else if (same && !kept.last_modified.isEmpty())
        same = now.last_modified == kept.last_modified;
    if (same && kept.resource_length >= 0 && now.resource_length >= 0)
        same = now.resource_length == kept.resource_length;
    if (same)
        return;
    print(QStringLiteral("视频在服务器上已更改，丢弃之前下载的%1个分段，重新下载").arg(cache.held_count()));
    cache.discard();
}

bool DownM3u8::keep_if_sound(LessonCache &cache, const QString &name,
                             const std::function<QString(const QByteArray &, const QString &)> &check,
                             const PlaylistKey &key, const QByteArray &iv)
{
    QFile file(cache.file_path(name));
    const bool opened = file.open(QIODevice::ReadOnly);
    const QByteArray first_bytes = opened ? file.read(HttpRequest::check_bytes) : QByteArray();
    // The server's Content-Type is not kept: the address alone tells the container here.
    QString fault = check(first_bytes, QString());
    if (fault.isEmpty() && key.is_encrypted()) {
        // In CBC the last block needs only the block before it (or the IV) to decrypt.
        constexpr int block = Aes128Decryptor::block_bytes;
        const qint64 size = file.size();
        QByteArray tail;
        if (opened && size >= block && size % block == 0 && file.seek(size - qMin<qint64>(size, 2 * block)))
            tail = file.read(2 * block);
        const QByteArray last_iv = tail.size() == 2 * block ? tail.left(block) : iv;
        QByteArray last = tail.right(block);
        Aes128Decryptor decryptor;
        if (last.size() != block || !decryptor.start(keys_.value(key.absolute_uri), last_iv)
            || !decryptor.decrypt_in_place(last.data(), block) || Aes128Decryptor::padding_length(last.constData()) < 0)
            fault = tr("用密钥 %1 解密后的填充无效").arg(key.absolute_uri);
    }
    file.close();
    if (fault.isEmpty())
        return true;
    print(QStringLiteral("之前下载的分段不能使用（%1），重新下载：%2").arg(fault, name));
    cache.drop(name);
    return false;
}

std::function<QString(const QByteArray &, const QString &)>
DownM3u8::arrival_check(const QString &address, const PlaylistKey &key, const QByteArray &iv, bool init_section,
                        bool has_map) const
{
    const QByteArray key_bytes = key.is_encrypted() ? keys_.value(key.absolute_uri) : QByteArray();
    const QString key_address = key.absolute_uri;
    return [=](const QByteArray &first_bytes, const QString &content_type) {
        const QByteArray plain = key_bytes.isEmpty() ? first_bytes : decrypted_start(first_bytes, key_bytes, iv);
        QString fault;
        const MediaCheck::Container container = MediaCheck::expected(address, content_type);
        // A segment after a map whose kind its address does not tell is checked as a section is.
        if (init_section || (container == MediaCheck::Container::Unknown && has_map))
            fault = MediaCheck::init_section_fault(plain, content_type);
        else
            fault = MediaCheck::segment_fault(plain, content_type, container);
        if (fault.isEmpty() || key_bytes.isEmpty())
            return fault;
        return tr("用密钥 %1 解密后，%2（密钥错误或分段损坏）").arg(key_address, fault);
    };
}

void DownM3u8::serve_events()
{
    if (QCoreApplication::instance())
        QCoreApplication::processEvents();
    since_events_.start();
}

void DownM3u8::let_events_run()
{
    serve_events();
    if (cancelled_)
        throw DownloadCancelled();
}

bool DownM3u8::events_due() const
{
    constexpr qint64 longest_stretch_ms = 10;
    return !since_events_.isValid() || since_events_.elapsed() >= longest_stretch_ms;
}

void DownM3u8::print(const QString &line)
{
    Console::write_line(line);
}
