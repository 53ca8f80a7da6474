#include "lessonmerge.h"

#include "downloadcancelled.h"
#include "downloaderror.h"
#include "mp4remuxer.h"
#include "outputfile.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <memory>

namespace {
constexpr qint64 copy_buffer_bytes = 1024 * 1024;
std::atomic<LessonMerge::FinalSyncHook> final_sync_hook{nullptr};
std::atomic<bool> joined_bytes_checked{true};

double duration_tolerance(double playlist_seconds)
{
    return std::max(2.0, playlist_seconds * 0.02);
}
} // namespace

void LessonMerge::set_final_sync_hook(FinalSyncHook hook)
{
    final_sync_hook = hook;
}

void LessonMerge::set_joined_bytes_checked(bool checked)
{
    joined_bytes_checked = checked;
}

LessonMerge::LessonMerge(const QVector<SegmentJoiner::Part> &parts, const QHash<QString, QByteArray> &keys,
                         const QString &output)
    : parts_(parts), keys_(keys), output_(output), ready_(size_t(parts.size()), false)
{
    for (const SegmentJoiner::Part &part : parts) {
        playlist_seconds_ += part.segment.duration;
        longest_segment_seconds_ = std::max(longest_segment_seconds_, part.segment.duration);
    }
}

double LessonMerge::shortest_allowed(double playlist_seconds)
{
    return playlist_seconds - duration_tolerance(playlist_seconds);
}

double LessonMerge::longest_allowed(double playlist_seconds)
{
    return playlist_seconds + duration_tolerance(playlist_seconds);
}

LessonMerge::~LessonMerge()
{
    if (!worker_)
        return;
    cancel();
    worker_->wait();
}

void LessonMerge::start()
{
    if (!sections_alternate())
        start_worker();
}

bool LessonMerge::sections_alternate() const
{
    int changes = 0;
    PlaylistMap last_map;
    for (const SegmentJoiner::Part &part : parts_) {
        if (part.segment.map.is_set() && part.segment.map != last_map) {
            ++changes;
            last_map = part.segment.map;
        }
    }
    return changes > 1;
}

void LessonMerge::check_section_bytes() const
{
    // Initialisation sections go in front of the segments wherever the section changes: a
    // real stream's are a few KB before minutes of media, while sections that alternate
    // would copy themselves over and over until the disk is full.
    qint64 media_bytes = 0;
    qint64 section_bytes = 0;
    PlaylistMap last_map;
    for (const SegmentJoiner::Part &part : parts_) {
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

void LessonMerge::start_worker()
{
    worker_.reset(QThread::create([this] {
        try {
            work();
        } catch (...) {
            failure_ = std::current_exception();
        }
    }));
    // Told on the calling thread, through its events: finish() either sees the flag or
    // meets the call inside its loop.
    QObject::connect(worker_.get(), &QThread::finished, &on_calling_thread_, [this] {
        worker_done_ = true;
        if (finish_loop_)
            finish_loop_->quit();
    });
    worker_->start();
}

void LessonMerge::part_ready(int index)
{
    const QMutexLocker lock(&ready_mutex_);
    if (index >= 0 && size_t(index) < ready_.size())
        ready_[size_t(index)] = true;
    ready_changed_.wakeAll();
}

void LessonMerge::finish()
{
    check_section_bytes();
    if (!worker_)
        start_worker();
    {
        const QMutexLocker lock(&ready_mutex_);
        all_ready_ = true;
        ready_changed_.wakeAll();
    }
    if (!worker_done_) {
        QEventLoop loop;
        finish_loop_ = &loop;
        loop.exec();
        finish_loop_ = nullptr;
    }
    worker_->wait();
    worker_.reset();
    if (failure_)
        std::rethrow_exception(failure_);
}

void LessonMerge::cancel()
{
    cancelled_ = true;
    const QMutexLocker lock(&ready_mutex_);
    ready_changed_.wakeAll();
}

void LessonMerge::abandon()
{
    cancel();
    if (worker_)
        worker_->wait();
}

void LessonMerge::wait_for_part(int index)
{
    QMutexLocker lock(&ready_mutex_);
    while (!all_ready_ && !ready_[size_t(index)] && !cancelled_)
        ready_changed_.wait(&ready_mutex_);
    lock.unlock();
    stop_if_cancelled();
}

// The parts whole so far, scaled up to the playlist's length.
qint64 LessonMerge::estimated_input_bytes()
{
    qint64 bytes = 0;
    double seconds = 0;
    bool all = true;
    for (int k = 0; k < parts_.size(); ++k) {
        bool ready;
        {
            const QMutexLocker lock(&ready_mutex_);
            ready = all_ready_ || ready_[size_t(k)];
        }
        if (!ready) {
            all = false;
            continue;
        }
        bytes += QFileInfo(parts_.at(k).segment_file).size();
        seconds += parts_.at(k).segment.duration;
    }
    if (all || seconds <= 0 || playlist_seconds_ <= seconds)
        return bytes;
    // A playlist may claim any length: the estimate stays a size a disk can hold.
    return qint64(std::min(double(bytes) * playlist_seconds_ / seconds, 1e15));
}

void LessonMerge::work()
{
    const auto stop_when_cancelled = [this] { stop_if_cancelled(); };
    const auto wait_for = [this](int index) { wait_for_part(index); };
    // A gap in the clock longer than any segment is no pause in the lesson.
    Mp4Remuxer remuxer(std::max(1.0, longest_segment_seconds_), playlist_seconds_,
                       [this] { return estimated_input_bytes(); });
    remuxer.between_writes = stop_when_cancelled;
    check_one_encode();
    for (;;) {
        OutputFile out(output_);
        out.open();
        SegmentJoiner joiner(parts_, keys_);
        joiner.between_chunks = stop_when_cancelled;
        joiner.before_part = wait_for;
        fallback_cause_ = remuxer.remux(joiner, out);
        if (fallback_cause_.isEmpty()) {
            check_duration(out.partial_path());
            put_in_place(out);
            return;
        }
        if (!remuxer.index_room_ran_out())
            break;
        remuxer.set_index_room(false);
    }
    join();
}

void LessonMerge::join()
{
    OutputFile out(output_);
    out.open();
    SegmentJoiner joiner(parts_, keys_);
    joiner.between_chunks = [this] { stop_if_cancelled(); };
    joiner.before_part = [this](int index) { wait_for_part(index); };
    QByteArray buffer(copy_buffer_bytes, Qt::Uninitialized);
    for (;;) {
        const qint64 got = joiner.read(buffer.data(), buffer.size());
        if (got == 0)
            break;
        out.write(buffer.constData(), got);
    }
    if (joined_bytes_checked)
        check_joined_duration(out.partial_path());
    put_in_place(out);
}

void LessonMerge::put_in_place(OutputFile &out)
{
    if (const FinalSyncHook hook = final_sync_hook)
        hook();
    out.sync_to_disk();
    // The file takes its name only once the caller has seen the whole lesson arrive; a
    // close request until then, even during the last sync, leaves no file behind.
    {
        QMutexLocker lock(&ready_mutex_);
        while (!all_ready_ && !cancelled_)
            ready_changed_.wait(&ready_mutex_);
    }
    stop_if_cancelled();
    out.commit();
}

void LessonMerge::stop_if_cancelled() const
{
    if (cancelled_)
        throw DownloadCancelled();
}

// A resumed lesson whose kept parts are of another encode than those fetched now (the
// video was encoded again between the two starts) would play as neither.
void LessonMerge::check_one_encode()
{
    int kept = -1;
    int fetched = -1;
    for (int k = 0; k < parts_.size() && (kept < 0 || fetched < 0); ++k) {
        int &first = parts_.at(k).kept ? kept : fetched;
        if (first < 0)
            first = k;
    }
    if (kept < 0 || fetched < 0)
        return;
    const QString before = stream_parameters(kept);
    const QString now = stream_parameters(fetched);
    // Parts whose streams cannot be read are left to the remux to judge.
    if (before.isEmpty() || now.isEmpty() || before == now)
        return;
    kept_parts_stale_ = true;
    throw DownloadError(tr("之前下载的分段（%1）与这次下载的分段（%2）编码不同，视频在服务器上已重新编码："
                           "已丢弃之前下载的分段，下次重新下载全部分段")
                            .arg(before, now));
}

QString LessonMerge::stream_parameters(int index)
{
    wait_for_part(index);
    SegmentJoiner joiner({parts_.at(index)}, keys_);
    joiner.between_chunks = [this] { stop_if_cancelled(); };
    return Mp4Remuxer::stream_parameters(joiner);
}

// A merge that lost part of the lesson, or whose clock ran away, would otherwise go
// unnoticed until someone watches it.
void LessonMerge::check_duration(const QString &path) const
{
    QString why;
    const double seconds = Mp4Remuxer::duration_seconds(path, &why);
    if (seconds < 0)
        throw DownloadError(tr("合并后的文件读不出时长：%1").arg(why));
    if (playlist_seconds_ <= 0)
        return;
    if (seconds < shortest_allowed(playlist_seconds_))
        throw DownloadError(tr("合并后的视频只有 %1 秒，而播放列表中的分段共 %2 秒")
                                .arg(seconds, 0, 'f', 1)
                                .arg(playlist_seconds_, 0, 'f', 1));
    if (seconds > longest_allowed(playlist_seconds_))
        throw DownloadError(tr("合并后的视频长 %1 秒，而播放列表中的分段只有 %2 秒")
                                .arg(seconds, 0, 'f', 1)
                                .arg(playlist_seconds_, 0, 'f', 1));
}

// Bytes the remux refused may still be a stream a player opens (MPEG-2 video in MPEG-TS);
// bytes that libavformat cannot read as lasting the lesson's length are no video.
void LessonMerge::check_joined_duration(const QString &path) const
{
    QString why;
    const double seconds = Mp4Remuxer::duration_seconds(path, &why);
    if (seconds < 0)
        throw DownloadError(tr("无法转换为 MP4（%1），按原样合并的文件也读不出时长：%2").arg(fallback_cause_, why));
    if (playlist_seconds_ > 0 && (seconds < shortest_allowed(playlist_seconds_) || seconds > longest_allowed(playlist_seconds_)))
        throw DownloadError(tr("无法转换为 MP4（%1），按原样合并的文件长 %2 秒，而播放列表中的分段共 %3 秒")
                                .arg(fallback_cause_)
                                .arg(seconds, 0, 'f', 1)
                                .arg(playlist_seconds_, 0, 'f', 1));
}
