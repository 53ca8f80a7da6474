#pragma once

#include "segmentjoiner.h"

#include <QCoreApplication>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QVector>
#include <QWaitCondition>

#include <atomic>
#include <exception>
#include <memory>
#include <vector>

class QEventLoop;
class QThread;

class OutputFile;

// Writes a lesson's output file from its fetched segments: an MP4 remuxed from them when
// their streams allow it, or else the segments' plain bytes joined as they are; either is
// opened again and must last as long as the playlist says, within a tolerance. Owns the
// rules of the output: how far from the playlist's duration it may be, when it falls back
// to the joined bytes, how much room initialisation sections may take in it, and that
// segments kept from an earlier start are of the same encode as those fetched now. The
// file is written beside its name and put in place only when whole and on the disk.
//
// The work (reading the cache, decrypting, muxing, writing, syncing, renaming) runs on a
// thread of its own, so a slow disk never holds the window; the calling thread serves its
// event loop meanwhile. It may start while the segments are still being fetched: it takes
// each part, in order, once it is told that the part is whole, so that most of the work is
// done by the time the last segment arrives.
class LessonMerge {
    Q_DECLARE_TR_FUNCTIONS(LessonMerge)

public:
    // keys: the 16 key bytes per key address. The output is checked against the sum of the
    // segments' durations in the playlist.
    LessonMerge(const QVector<SegmentJoiner::Part> &parts, const QHash<QString, QByteArray> &keys,
                const QString &output);
    // A merge still running is cancelled, and waited for: no partial file is left.
    ~LessonMerge();

    // Starts the merge on its thread while the parts are still being fetched; it reads a
    // part only once part_ready() has told of it. Initialisation sections that change more
    // than once along the lesson keep it from starting before finish(), which first checks
    // their bytes against the media's, so that they never fill the disk.
    void start();
    // The part with this index is whole in its files.
    void part_ready(int index);
    // Tells that every part is whole, and returns when the merge has ended, serving the
    // calling thread's events meanwhile. Throws DownloadError with the cause (initialisation
    // sections that would take more room in the output than the media itself are refused
    // before anything is written), or DownloadCancelled after cancel(); either way no
    // partial file is left.
    void finish();
    // Makes the merge stop soon.
    void cancel();
    // Stops the merge and returns once its worker has ended and removed the partial file:
    // for a process the system ends as soon as the call returns (a Windows log-off), where
    // the caller's own way out through finish() never comes.
    void abandon();

    // Why the output holds the joined bytes instead of an MP4; empty when it is an MP4.
    const QString &fallback_cause() const { return fallback_cause_; }
    // Whether the merge failed because the parts kept from an earlier start are of another
    // encode than those fetched now (their codec, picture size or sound differ): the kept
    // parts are stale, and the next start must fetch every part.
    bool kept_parts_stale() const { return kept_parts_stale_; }

    // The shortest and the longest an output may be against the playlist's duration: 2 s
    // or 2 % either way, whichever is larger.
    static double shortest_allowed(double playlist_seconds);
    static double longest_allowed(double playlist_seconds);

    // Runs on the merge's thread right before the output's last sync (null: nothing), so a
    // test can hold the merge there.
    using FinalSyncHook = void (*)();
    static void set_final_sync_hook(FinalSyncHook hook);
    // The joined bytes are opened again like the MP4 and must show the playlist's duration
    // (the default). Tests of the lesson's other steps, whose segments are bytes that are
    // no media, turn it off.
    static void set_joined_bytes_checked(bool checked);

private:
    bool sections_alternate() const;
    void check_section_bytes() const;
    void start_worker();
    void work();
    void join();
    void check_one_encode();
    QString stream_parameters(int index);
    void check_duration(const QString &path) const;
    void check_joined_duration(const QString &path) const;
    void put_in_place(OutputFile &out);
    void stop_if_cancelled() const;
    void wait_for_part(int index);
    qint64 estimated_input_bytes();

    const QVector<SegmentJoiner::Part> parts_;
    const QHash<QString, QByteArray> keys_;
    const QString output_;
    double playlist_seconds_ = 0;
    double longest_segment_seconds_ = 0;
    std::atomic<bool> cancelled_{false};
    QString fallback_cause_;
    bool kept_parts_stale_ = false;
    std::exception_ptr failure_;
    std::unique_ptr<QThread> worker_;
    QObject on_calling_thread_; // receives the worker's end
    bool worker_done_ = false;  // on the calling thread
    QEventLoop *finish_loop_ = nullptr;
    QMutex ready_mutex_;
    QWaitCondition ready_changed_;
    std::vector<bool> ready_; // per part, guarded by ready_mutex_
    bool all_ready_ = false;  // guarded by ready_mutex_
};
