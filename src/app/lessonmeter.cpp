/*
 * Turns two streams of events, whole segments and raw network bytes, into the size, speed and
 * time-left texts of a lesson's row. Segment sizes feed the size figures, while network bytes only
 * fill a sliding window of samples for the speed. start() comes first for each lesson, because it
 * resets the counters and sets the time origin that speed() divides by. The texts are worked out
 * anew on each call, and reading the speed also prunes the samples.
 */
#include "lessonmeter.h"

#include <QElapsedTimer>
#include <QLocale>

#include <algorithm>
#include <cmath>

namespace {
// One timer serves every meter without its own clock; it starts at the first call, so only
// differences between readings mean anything.
qint64 steady_ms()
{
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock.elapsed();
}

constexpr qint64 kKilo = 1024;
constexpr qint64 kMega = 1024 * 1024;
constexpr qint64 kGiga = 1024 * 1024 * 1024;

// The unit a size is shown in, by the larger size of a pair.
struct Unit {
    qint64 bytes;
    const char *name;
};
Unit unit_for(qint64 bytes)
{
    if (bytes >= kGiga)
        return {kGiga, "GB"};
    if (bytes >= kMega)
        return {kMega, "MB"};
    return {kKilo, "KB"};
}

QString number(double value)
{
    // One decimal below 100, none above: "12.5", "330".
    return QLocale::c().toString(value, 'f', value < 100 ? 1 : 0);
}
} // namespace

LessonMeter::LessonMeter(Clock clock) : clock_(clock ? std::move(clock) : Clock(steady_ms)) {}

void LessonMeter::start(int segments, qint64 exact_bytes)
{
    segments_ = std::max(segments, 0);
    done_ = 0;
    counted_ = 0;
    counted_bytes_ = 0;
    exact_bytes_ = exact_bytes;
    share_ = 0;
    started_ms_ = clock_();
    first_arrival_ms_ = -1;
    samples_.clear();
}

void LessonMeter::segment_done(int done, qint64 bytes)
{
    // A lower count arriving late leaves the progress where it was.
    done_ = std::max(done_, done);
    ++counted_;
    counted_bytes_ += std::max<qint64>(bytes, 0);
    if (segments_ > 0)
        share_ = std::max(share_, std::min(1.0, double(done_) / segments_));
}

void LessonMeter::arrived(qint64 bytes)
{
    if (bytes <= 0)
        return;
    const qint64 now = clock_();
    if (first_arrival_ms_ < 0)
        first_arrival_ms_ = now;
    samples_.append({now, bytes});
    drop_old(now);
}

void LessonMeter::drop_old(qint64 now) const
{
    // Samples are appended in time order, so the first one young enough ends the expired run; one
    // exactly window_ms old goes too.
    const auto old = std::find_if(samples_.begin(), samples_.end(),
                                  [&](const Sample &sample) { return now - sample.at_ms < window_ms; });
    samples_.erase(samples_.begin(), old);
}

qint64 LessonMeter::bytes_done() const
{
    if (counted_ == 0)
        return 0;
    // Segments kept from an earlier start came in without their sizes being counted again.
    const int kept = std::max(done_ - counted_, 0);
    // With 5 done but only 2 counted at 3,000,000 bytes together, the 3 kept ones add 1,500,000
    // each, giving 7,500,000.
    return counted_bytes_ + kept * (counted_bytes_ / counted_);
}

qint64 LessonMeter::total_bytes() const
{
    if (exact_bytes_ >= 0)
        return exact_bytes_;
    if (counted_ == 0 || segments_ == 0)
        return -1;
    // Two counted segments of 3,000,000 bytes in all make 12,000,000 for 8; the lower bound keeps
    // the total from falling below what is already in.
    return std::max(bytes_done(), qint64(double(counted_bytes_) / counted_ * segments_));
}

qint64 LessonMeter::speed() const
{
    if (first_arrival_ms_ < 0)
        return -1;
    const qint64 now = clock_();
    drop_old(now);
    qint64 bytes = 0;
    for (const Sample &sample : samples_)
        bytes += sample.bytes;
    // Over the whole window once there is one; before, over the time since the lesson started.
    const qint64 span = std::clamp<qint64>(now - started_ms_, 1000, window_ms);
    // The span is at least one second, which rules out a division by zero and an early spike:
    // 500,000 bytes after 200 ms read as 500,000 a second, not 2,500,000.
    return bytes * 1000 / span;
}

qint64 LessonMeter::seconds_left() const
{
    if (first_arrival_ms_ < 0 || clock_() - first_arrival_ms_ < window_ms)
        return -1;
    const qint64 total = total_bytes();
    const qint64 rate = speed();
    // A stall empties the window and brings the rate to 0, which must not reach the division
    // below.
    if (total < 0 || rate <= 0)
        return -1;
    const qint64 left = std::max<qint64>(total - bytes_done(), 0);
    // Rounds up, so 10,500 bytes at 1,000 a second give 11, and 0 appears only when nothing is
    // left.
    return (left + rate - 1) / rate;
}

QString LessonMeter::sizes_text() const
{
    const qint64 total = total_bytes();
    if (total < 0)
        return QString();
    // The total picks the unit for both numbers: 512 KB of 2 MB reads as 0.5 and 2.0 MB.
    const Unit unit = unit_for(total);
    const QString so_far = number(double(bytes_done()) / unit.bytes);
    const QString whole = number(double(total) / unit.bytes);
    return exact() ? QStringLiteral("%1 / %2 %3").arg(so_far, whole, QLatin1String(unit.name))
                   : tr("%1 / 约 %2 %3").arg(so_far, whole, QLatin1String(unit.name));
}

QString LessonMeter::text() const
{
    QStringList parts{tr("%1/%2 个分段").arg(done_).arg(segments_)};
    const QString sizes = sizes_text();
    if (!sizes.isEmpty())
        parts << sizes;
    const qint64 rate = speed();
    if (rate >= 0 && share_ < 1)
        parts << speed_text(rate);
    const qint64 left = seconds_left();
    if (left >= 0 && share_ < 1)
        parts << tr("剩余 %1").arg(clock_text(left));
    return parts.join(QStringLiteral(" · "));
}

QString LessonMeter::size_text(qint64 bytes)
{
    const Unit unit = unit_for(bytes);
    return number(double(bytes) / unit.bytes) + QLatin1Char(' ') + QLatin1String(unit.name);
}

QString LessonMeter::speed_text(qint64 bytes_per_second)
{
    return size_text(bytes_per_second) + QStringLiteral("/s");
}

QString LessonMeter::clock_text(qint64 seconds)
{
    seconds = std::max<qint64>(seconds, 0);
    const qint64 hours = seconds / 3600;
    const qint64 minutes = seconds / 60 % 60;
    const qint64 rest = seconds % 60;
    if (hours > 0)
        return QStringLiteral("%1:%2:%3").arg(hours).arg(minutes, 2, 10, QLatin1Char('0')).arg(rest, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(minutes).arg(rest, 2, 10, QLatin1Char('0'));
}

QString LessonMeter::duration_text(qint64 seconds)
{
    seconds = std::max<qint64>(seconds, 0);
    if (seconds < 60)
        return tr("不到 1 分");
    // Minutes rounded up: "约剩 1 分" until the last minute has begun.
    const qint64 minutes = (seconds + 59) / 60;
    if (minutes < 60)
        return tr("%1 分").arg(minutes);
    // Rounding came before the split into hours, so 3,541 seconds become 60 minutes and read as
    // one full hour.
    return minutes % 60 == 0 ? tr("%1 小时").arg(minutes / 60) : tr("%1 小时 %2 分").arg(minutes / 60).arg(minutes % 60);
}
