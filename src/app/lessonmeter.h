#pragma once

#include <QCoreApplication>
#include <QString>
#include <QVector>

#include <functional>

// Measures the lesson a walk is on, for its row: the size so far of the lesson's estimated
// size, the speed over the last seconds and the time left.
//
// The estimate is the mean size of the segments in so far times their number, or exact
// where the playlist gives every segment's byte range. A segment counts once, when it is
// whole: bytes fetched again after a retry never add to the size. The share done never
// goes backwards within a lesson.
class LessonMeter {
    Q_DECLARE_TR_FUNCTIONS(LessonMeter)

public:
    // Milliseconds on a steady clock; tests give their own.
    using Clock = std::function<qint64()>;
    // How long the speed is averaged over, and how much of it the time left waits for.
    static constexpr qint64 window_ms = 5000;

    explicit LessonMeter(Clock clock = {});

    // The playlist is loaded: segments to fetch; exact_bytes: the lesson's size from its
    // byte ranges, or -1.
    void start(int segments, qint64 exact_bytes = -1);
    // One more segment is whole (done so far, of the lesson's); bytes: its size.
    void segment_done(int done, qint64 bytes);
    // Body bytes came in from the network, for the speed.
    void arrived(qint64 bytes);

    double share() const { return share_; }
    int segments() const { return segments_; }
    int done() const { return done_; }
    // The size of the segments in so far (those kept from an earlier start at the mean).
    qint64 bytes_done() const;
    // The lesson's size: exact, estimated, or -1 before a segment is in.
    qint64 total_bytes() const;
    bool exact() const { return exact_bytes_ >= 0; }
    // Bytes a second over the last window_ms, or -1 before any came in.
    qint64 speed() const;
    // Seconds to go at the speed, once window_ms of data are in; -1 before.
    qint64 seconds_left() const;

    // "3/8 个分段 · 12.5 / 约 33 MB · 1.2 MB/s · 剩余 0:25", each part where it is known.
    QString text() const;

    // Sizes as the rows show them: "12.5 MB", "820 KB".
    static QString size_text(qint64 bytes);
    // "1.2 MB/s".
    static QString speed_text(qint64 bytes_per_second);
    // A time left in a row: "0:25", "12:05", "1:02:03".
    static QString clock_text(qint64 seconds);
    // A walk's time left: "1 小时 20 分", "25 分", "不到 1 分".
    static QString duration_text(qint64 seconds);

private:
    struct Sample {
        qint64 at_ms;
        qint64 bytes;
    };
    void drop_old(qint64 now) const;
    QString sizes_text() const;

    Clock clock_;
    int segments_ = 0;
    int done_ = 0;
    int counted_ = 0;          // segments whose size came in this start
    qint64 counted_bytes_ = 0; // their sizes
    qint64 exact_bytes_ = -1;
    double share_ = 0;
    qint64 started_ms_ = 0;
    qint64 first_arrival_ms_ = -1;
    mutable QVector<Sample> samples_;
};
