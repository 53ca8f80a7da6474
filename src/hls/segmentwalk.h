#pragma once

#include "fetchresult.h"
#include "playlist.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <memory>
#include <vector>

class HttpEngine;
class QEventLoop;
class HttpTransfer;

// Fetches the segments of one lesson into their cache files, several at a time on the
// engine, with the outcome and the console lines of fetching them one after another:
// before segment k its line "正在下载第k个分段", after the j-th timed-out retry of a
// segment its "Reloading" line, a segment given up after its sixth timed-out attempt,
// and the walk ending at the first segment that is given up or fails otherwise. Lines
// are printed in segment order: a segment's lines wait until every earlier segment's
// lines are out. Segments after the one that ends the walk may have been requested;
// their transfers are aborted and print nothing.
//
// A reply that tells neither its length nor its end, ended only by the server closing the
// connection, may have been cut short without a sign: such a segment is fetched again
// until two copies in a row have the same length, and fails when three copies disagree.
class SegmentWalk : public QObject {
    Q_OBJECT

public:
    struct Segment {
        QString url;
        QString file;
        ByteRange range; // only these bytes of the resource, when set
        bool present = false; // already in its file from an earlier start: not fetched
        // Judges the first bytes of each reply before the file is kept (see HttpRequest).
        std::function<QString(const QByteArray &, const QString &)> check;
        // Told of each fetch that succeeded, before segment_ready.
        std::function<void(const FetchResult &)> fetched;
        // Removes the file fetched, and whatever was kept beside it, when the walk ends
        // before it (see end_at); without it, the file alone goes.
        std::function<void()> drop;
    };
    struct Outcome {
        enum Kind { Completed, GaveUp, Failed, Cancelled };
        Kind kind = Completed;
        QString cause; // for Failed
        // For Failed by a transient fault: how long it was retried; -1 otherwise.
        qint64 retried_ms = -1;
    };

    SegmentWalk(HttpEngine &engine, QVector<Segment> segments, std::function<void(const QString &)> print);
    ~SegmentWalk() override;

    // Runs the walk in a local event loop and returns when it has ended.
    Outcome run();
    // Ends the walk at once with Cancelled, aborting its transfers.
    void cancel();

Q_SIGNALS:
    // Segment index (from 0) is whole in its file: fetched now, or kept from an earlier start.
    void segment_ready(int index);
    // A segment timed out and is fetched again, for the retry-th time.
    void retrying(int retry);

private:
    enum class State { Waiting, Running, Done };
    struct Entry {
        State state = State::Waiting;
        int attempts = 0;
        QStringList lines;
        int printed = 0;
        Outcome::Kind result = Outcome::Completed;
        QString cause;
        qint64 retried_ms = -1;
        std::unique_ptr<HttpTransfer> transfer;
        // A body ended only by the server closing the connection is kept once two copies
        // in a row are of one length: the length of the last copy, and how many came.
        qint64 unconfirmed_bytes = -1;
        int copies = 0;
    };

    void fill();
    bool file_busy(const QString &file) const;
    void start_attempt(int k);
    void attempt_finished(int k);
    // Whether a segment that arrived whole may be kept; false when another copy was asked
    // for, or when the copies disagree (the entry then fails).
    bool length_confirmed(int k, const FetchResult &result);
    void end_at(int k);
    void drop_files_after(int k);
    void print_ready_lines();
    void finish(Outcome outcome);

    HttpEngine &engine_;
    QVector<Segment> segments_;
    std::function<void(const QString &)> print_;
    std::vector<Entry> entries_;
    // Finished transfers, kept until no signal of theirs can be on the stack.
    std::vector<std::unique_ptr<HttpTransfer>> spent_;
    int next_ = 0;     // the next segment to start
    int head_ = 0;     // the segment whose lines are printed as they come
    int end_ = 0;      // the segment that ends the walk, or the number of segments
    int running_ = 0;
    bool done_ = false;
    QEventLoop *loop_ = nullptr;
    Outcome outcome_;
};
