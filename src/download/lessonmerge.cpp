/*
 * Merges a lesson's parts into one output file on a worker thread while the calling thread keeps
 * its event loop running. The parts are first remuxed; if that gives a cause instead of a file,
 * they are joined byte after byte. Either way the result is written to an OutputFile and reaches
 * its final name through put_in_place(). Cancelling is polled between chunks and writes, and
 * unwinds the worker as an exception that run() throws again for its caller.
 */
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
}

LessonMerge::LessonMerge(const QVector<SegmentJoiner::Part> &parts, const QHash<QString, QByteArray> &keys,
                         const QString &output, double playlist_seconds, double longest_segment_seconds)
    : parts_(parts), keys_(keys), output_(output), playlist_seconds_(playlist_seconds),
      longest_segment_seconds_(longest_segment_seconds)
{
}

// The tolerance is 2 seconds or 2 %, whichever is more: a 60 s playlist allows 58 s, a 3600 s one
// 3528 s.
double LessonMerge::shortest_allowed(double playlist_seconds)
{
    return playlist_seconds - std::max(2.0, playlist_seconds * 0.02);
}

void LessonMerge::run()
{
    const std::unique_ptr<QThread> worker(QThread::create([this] {
        try {
            work();
        } catch (...) {
            // An exception must not leave the thread's function, so it is kept here until the
            // worker has ended.
            failure_ = std::current_exception();
        }
    }));
    QEventLoop loop;
    // Connected before the start, and queued because the signal comes from the worker: even a
    // merge that ends before exec() still ends the loop.
    QObject::connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit);
    worker->start();
    loop.exec();
    // finished() is emitted while the thread is still winding down; failure_ is read and the
    // QThread destroyed only after this wait.
    worker->wait();
    if (failure_)
        std::rethrow_exception(failure_);
}

void LessonMerge::work()
{
    const auto stop_when_cancelled = [this] { stop_if_cancelled(); };
    qint64 input_bytes = 0;
    for (const SegmentJoiner::Part &part : parts_)
        input_bytes += QFileInfo(part.segment_file).size();
    // A gap in the clock longer than any segment is no pause in the lesson.
    Mp4Remuxer remuxer(std::max(1.0, longest_segment_seconds_), playlist_seconds_, input_bytes);
    remuxer.between_writes = stop_when_cancelled;
    for (;;) {
        // Each attempt needs a fresh file and a joiner that starts at the first part. Leaving the
        // scope without a commit removes the partial file.
        OutputFile out(output_);
        out.open();
        SegmentJoiner joiner(parts_, keys_);
        joiner.between_chunks = stop_when_cancelled;
        fallback_cause_ = remuxer.remux(joiner, out);
        if (fallback_cause_.isEmpty()) {
            // Measured under the partial name, so a file that is too short never replaces an
            // earlier good one. The throw ends the merge; it does not lead to join().
            check_duration(out.partial_path());
            put_in_place(out);
            return;
        }
        // Lack of index room is answered by another remux with the room turned off; any other
        // cause goes on to the plain join.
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
    QByteArray buffer(copy_buffer_bytes, Qt::Uninitialized);
    for (;;) {
        const qint64 got = joiner.read(buffer.data(), buffer.size());
        if (got == 0)
            break;
        out.write(buffer.constData(), got);
    }
    put_in_place(out);
}

void LessonMerge::put_in_place(OutputFile &out)
{
    // A close request during the last sync still leaves no file behind.
    out.sync_to_disk();
    stop_if_cancelled();
    out.commit();
}

void LessonMerge::stop_if_cancelled() const
{
    if (cancelled_)
        throw DownloadCancelled();
}

// A merge that lost part of the lesson would otherwise go unnoticed until someone watches it.
void LessonMerge::check_duration(const QString &path) const
{
    QString why;
    const double seconds = Mp4Remuxer::duration_seconds(path, &why);
    if (seconds < 0)
        throw DownloadError(tr("合并后的文件读不出时长：%1").arg(why));
    // A playlist total of zero gives nothing to compare with, so the length is then not checked.
    if (playlist_seconds_ > 0 && seconds < shortest_allowed(playlist_seconds_))
        throw DownloadError(tr("合并后的视频只有 %1 秒，而播放列表中的分段共 %2 秒")
                                .arg(seconds, 0, 'f', 1)
                                .arg(playlist_seconds_, 0, 'f', 1));
}
