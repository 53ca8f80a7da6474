#include "downm3u8.h"

#include "downloadcancelled.h"
#include "downloaderror.h"
#include "duplicateprompt.h"
#include "filenames.h"
#include "segmentjoiner.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextCodec>

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace {
constexpr qint64 max_playlist_bytes = 16 * 1024 * 1024;
// A key is 16 bytes; a reply much longer is no key, and is not worth holding.
constexpr qint64 max_key_bytes = 4096;

QString loading_failure(const QString &reason)
{
    return QStringLiteral("the playlist could not be loaded: ") + reason;
}

// Writes every byte or fails. The file must be unbuffered: a write that the disk takes
// only in part reports no error of its own, only the next write says why (for example
// "No space left on device"), and a buffered file's flush would lose that.
bool write_all(QFile &file, const char *data, qint64 size)
{
    while (size > 0) {
        const qint64 written = file.write(data, size);
        if (written <= 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}
} // namespace

DownM3u8::DownM3u8(const QString &download_path, DuplicatePrompt *prompt, const FetchSettings &settings)
    : download_path(download_path), prompt_(prompt), fetch_(settings)
{
}

void DownM3u8::down_message_box(QWidget *obj, const QString &m3u8_url, const QString &subject_id,
                                const QString &subject_name, const QString &path)
{
    if (cancelled_)
        throw DownloadCancelled();
    if (!exist_id(subject_id)) {
        get_m3u8(m3u8_url, subject_id, subject_name, path);
        return;
    }
    if (yes_to_all == 1) {
        print(QStringLiteral("跳过已下载：") + subject_name);
        return;
    }
    if (yes_to_all == 2) {
        print(QStringLiteral("重复下载：") + subject_name);
        get_m3u8(m3u8_url, subject_id, subject_name, path);
        return;
    }

    const QString text = QStringLiteral("课程【") + subject_name + QStringLiteral("】已下载。\n    点击【Yes】跳过下载。");
    const DuplicateAnswer answer = prompt_ ? prompt_->ask(obj, text) : DuplicateAnswer::No;
    // The prompt ran its own event loop, in which the window may have been closed.
    if (cancelled_)
        throw DownloadCancelled();
    switch (answer) {
    case DuplicateAnswer::YesToAll:
        yes_to_all = 1;
        print(QStringLiteral("跳过已下载：") + subject_name);
        return;
    case DuplicateAnswer::Yes:
        print(QStringLiteral("跳过已下载：") + subject_name);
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

bool DownM3u8::exist_id(const QString &subject_id)
{
    const QString record = download_path + QStringLiteral("/ydown.txt");
    QFile file(record);
    if (!file.exists()) {
        if (!file.open(QIODevice::WriteOnly))
            throw DownloadError(QStringLiteral("cannot create %1: %2").arg(record, file.errorString()));
        return false;
    }
    if (!file.open(QIODevice::ReadOnly))
        throw DownloadError(QStringLiteral("cannot read %1: %2").arg(record, file.errorString()));

    // Line by line, so a long record never sits in memory whole; every line is still
    // decoded, because a record that is not UTF-8 is an error wherever the fault lies.
    QTextCodec *utf8 = QTextCodec::codecForName("UTF-8");
    bool found = false;
    int number = 0;
    while (!file.atEnd()) {
        QByteArray line = file.readLine();
        ++number;
        if (line.isEmpty() && file.error() != QFileDevice::NoError)
            throw DownloadError(QStringLiteral("cannot read %1: %2").arg(record, file.errorString()));
        if (line.endsWith('\n'))
            line.chop(1);
        if (line.endsWith('\r'))
            line.chop(1);
        QTextCodec::ConverterState state;
        const QString text = utf8->toUnicode(line.constData(), line.size(), &state);
        if (state.invalidChars > 0 || state.remainingChars > 0)
            throw DownloadError(QStringLiteral("%1 is not valid UTF-8 text (line %2)").arg(record).arg(number));
        if (!subject_id.isEmpty() && text.endsWith(subject_id))
            found = true;
    }
    return found;
}

void DownM3u8::get_m3u8(const QString &m3u8_url, const QString &subject_id, const QString &subject_name,
                        const QString &path)
{
    const QList<PlaylistSegment> segments = load_segments(m3u8_url);
    const QString cache = create_dir(QStringLiteral("cache"));
    const QString grade = create_dir(path);

    print(QStringLiteral("开始下载:"));
    print(subject_name);

    try {
        fetch_keys_and_init_sections(segments, cache);
        for (int k = 0; k < segments.size(); ++k) {
            print(QStringLiteral("正在下载第%1个分段").arg(k + 1));
            const QString target = cache + QLatin1Char('/') + SegmentJoiner::cache_name(segments.at(k));
            cache_files_.insert(target);
            const int result = check_down(segments.at(k).absolute_uri, target, segments.at(k).range);
            let_events_run();
            if (result > 5) {
                print(QStringLiteral("下载失败"));
                print(QStringLiteral("开始删除已下载ts文件..."));
                create_write_txt(grade + QStringLiteral("/log.txt"), subject_id + QStringLiteral("：下载失败"));
                remove_cache_files();
                create_dir(QStringLiteral("cache"));
                print(QStringLiteral("删除完成..."));
                return;
            }
        }

        print(QStringLiteral("分段下载完成"));
        print(QStringLiteral("开始合并文件"));
        print(QString());
        merge(segments, cache, grade + QLatin1Char('/') + FileNames::output_base_name(subject_name) + QStringLiteral(".mp4"));
        print(QStringLiteral("合并文件完毕..."));
    } catch (const DownloadCancelled &) {
        // The window is closing: no later lesson of this downloader will clean up after this one.
        remove_cache_files();
        throw;
    }

    create_write_txt(download_path + QStringLiteral("/ydown.txt"), subject_name + subject_id);
    print(QStringLiteral("开始删除缓存TS文件..."));
    remove_cache_files();
    create_dir(QStringLiteral("cache"));
    print(QStringLiteral("删除完成..."));
}

int DownM3u8::check_down(const QString &url, const QString &filename, const ByteRange &range)
{
    // True on success, false on a time-out; every other failure leaves at once.
    auto attempt = [&] {
        const FetchResult result = fetch_.to_file(url, filename, range);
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
    if (!QFileInfo::exists(full) && !QDir().mkpath(full))
        throw DownloadError(QStringLiteral("cannot create the folder %1").arg(full));
    return full;
}

void DownM3u8::create_write_txt(const QString &path_file_name, const QString &subject)
{
    print(QStringLiteral("开始写入下载记录："));
    print(subject);

    QFile file(path_file_name);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text | QIODevice::Unbuffered))
        throw DownloadError(QStringLiteral("cannot write %1: %2").arg(path_file_name, file.errorString()));
    const QByteArray line = subject.toUtf8() + '\n';
    if (!write_all(file, line.constData(), line.size()))
        throw DownloadError(QStringLiteral("cannot write %1: %2").arg(path_file_name, file.errorString()));
}

void DownM3u8::cancel()
{
    cancelled_ = true;
}

QList<PlaylistSegment> DownM3u8::load_segments(const QString &m3u8_url)
{
    Playlist playlist = load_playlist(m3u8_url);
    if (playlist.is_master()) {
        if (!playlist.best_variant())
            throw DownloadError(loading_failure(QStringLiteral("the master playlist %1 names no stream").arg(m3u8_url)));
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
                QStringLiteral("the stream playlist %1 is itself a master playlist").arg(variant_url)));
    }
    if (!playlist.refusal().isEmpty())
        throw DownloadError(playlist.refusal());
    if (playlist.segments().isEmpty())
        throw DownloadError(QStringLiteral("the playlist holds no media segments"));
    return playlist.segments();
}

Playlist DownM3u8::load_playlist(const QString &url)
{
    QByteArray body;
    const FetchResult result = fetch_.to_memory(url, &body, max_playlist_bytes);
    if (!result.ok())
        throw DownloadError(loading_failure(result.error));
    // Relative URIs resolve against where the playlist finally came from, after redirects.
    const Playlist playlist = Playlist::parse(body, QUrl(result.final_url));
    if (!playlist.is_valid())
        throw DownloadError(loading_failure(playlist.error()));
    return playlist;
}

namespace {
std::filesystem::path native_path(const QString &path)
{
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}
} // namespace

void DownM3u8::merge(const QList<PlaylistSegment> &segments, const QString &cache, const QString &output)
{
    // Written beside the output and renamed over it only when complete, so a failed
    // merge leaves an earlier download of the lesson as it was.
    const QString part = output + QStringLiteral(".part");
    QFile out(part);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        throw DownloadError(QStringLiteral("cannot write %1: %2").arg(part, out.errorString()));
    try {
        SegmentJoiner joiner(out, keys_);
        for (const PlaylistSegment &segment : segments) {
            joiner.append(segment, cache + QLatin1Char('/') + SegmentJoiner::cache_name(segment),
                          cache + QLatin1Char('/') + SegmentJoiner::init_cache_name(segment.map));
            let_events_run();
        }
        if (!out.flush())
            throw DownloadError(QStringLiteral("cannot write %1: %2").arg(part, out.errorString()));
        out.close();

        // One step that replaces an earlier output: there is never a moment without a whole file.
        std::error_code error;
        std::filesystem::rename(native_path(part), native_path(output), error);
        if (error) {
            throw DownloadError(QStringLiteral("cannot rename %1 to %2: %3")
                                    .arg(part, output, QString::fromLocal8Bit(error.message().c_str())));
        }
    } catch (...) {
        out.close();
        QFile::remove(part);
        throw;
    }
}

void DownM3u8::fetch_keys_and_init_sections(const QList<PlaylistSegment> &segments, const QString &cache)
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
        const QString target = cache + QLatin1Char('/') + SegmentJoiner::init_cache_name(segment.map);
        if (init_files.contains(target))
            continue;
        init_files.insert(target);
        cache_files_.insert(target);
        if (check_down(segment.map.absolute_uri, target, segment.map.range) > 5)
            throw DownloadError(QStringLiteral("初始化分段多次下载超时：%1").arg(segment.map.absolute_uri));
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
    if (key.size() != 16)
        throw DownloadError(QStringLiteral("密钥 %1 长 %2 字节，AES-128 密钥应为 16 字节").arg(url).arg(key.size()));
    return key;
}

void DownM3u8::let_events_run()
{
    if (QCoreApplication::instance())
        QCoreApplication::processEvents();
    if (cancelled_)
        throw DownloadCancelled();
}

void DownM3u8::remove_cache_files()
{
    for (auto it = cache_files_.begin(); it != cache_files_.end();) {
        QFile file(*it);
        if (!file.exists() || file.remove())
            it = cache_files_.erase(it);
        else
            ++it;
    }
}

void DownM3u8::print(const QString &line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    if (console_) {
        console_->write(bytes);
        return;
    }
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}
