#include "segmentwalk.h"

#include "httpengine.h"
#include "httprequest.h"
#include "httptransfer.h"

#include <QEventLoop>
#include <QFile>
#include <QFileInfo>

namespace {
// A segment is fetched at most this often: the first attempt and five retries.
constexpr int max_attempts = 6;
// Copies of a segment whose end the server told only by closing the connection.
constexpr int max_unconfirmed_copies = 3;
} // namespace

SegmentWalk::SegmentWalk(HttpEngine &engine, QVector<Segment> segments, std::function<void(const QString &)> print)
    : engine_(engine), segments_(std::move(segments)), print_(std::move(print)), entries_(size_t(segments_.size())),
      end_(segments_.size())
{
}

SegmentWalk::~SegmentWalk() = default;

SegmentWalk::Outcome SegmentWalk::run()
{
    if (segments_.isEmpty())
        return {};
    fill();
    print_ready_lines();
    QEventLoop loop;
    loop_ = &loop;
    // Quitting the application ends every running loop once; the walk still has to end.
    while (!done_)
        loop.exec();
    loop_ = nullptr;
    return outcome_;
}

void SegmentWalk::cancel()
{
    if (done_)
        return;
    Outcome cancelled;
    cancelled.kind = Outcome::Cancelled;
    finish(cancelled);
    drop_files_after(head_);
}

void SegmentWalk::fill()
{
    // In playlist order; a segment whose cache file another transfer is still writing
    // (the same URI twice) waits for it, and so do the segments after it.
    while (!done_ && running_ < FetchSettings::segments_in_flight && next_ < end_
           && !file_busy(segments_.at(next_).file)) {
        const int k = next_++;
        Entry &entry = entries_[size_t(k)];
        entry.lines.append(QStringLiteral("正在下载第%1个分段").arg(k + 1));
        if (segments_.at(k).present) {
            entry.state = State::Done;
            Q_EMIT segment_ready(k);
        } else
            start_attempt(k);
    }
}

bool SegmentWalk::file_busy(const QString &file) const
{
    for (int k = 0; k < next_; ++k) {
        if (entries_[size_t(k)].state == State::Running && segments_.at(k).file == file)
            return true;
    }
    return false;
}

void SegmentWalk::start_attempt(int k)
{
    Entry &entry = entries_[size_t(k)];
    if (entry.state != State::Running)
        ++running_;
    entry.state = State::Running;
    ++entry.attempts;
    const Segment &segment = segments_.at(k);
    HttpRequest request = HttpRequest::to_file(segment.url, segment.file, engine_.settings().segment_max_bytes);
    if (segment.range.is_set()) {
        request.range_offset = segment.range.offset;
        request.range_length = segment.range.length;
    }
    request.check_body = segment.check;
    request.retry_transient = true;
    entry.transfer = engine_.start(request);
    connect(entry.transfer.get(), &HttpTransfer::finished, this, [this, k] { attempt_finished(k); });
}

void SegmentWalk::attempt_finished(int k)
{
    Entry &entry = entries_[size_t(k)];
    if (done_ || entry.state != State::Running)
        return;
    spent_.clear();
    const FetchResult result = entry.transfer->result();
    // Not deleted here: this runs inside the transfer's own signal.
    spent_.push_back(std::move(entry.transfer));

    switch (result.status) {
    case FetchResult::Cancelled:
        // Aborted from outside the walk (the engine's transfers were stopped).
        cancel();
        return;
    case FetchResult::TimedOut:
        if (entry.attempts >= 2) {
            const int retry = entry.attempts - 1;
            entry.lines.append(retry == 1 ? QStringLiteral("Reloading for %1 time").arg(retry)
                                          : QStringLiteral("Reloading for %1 times").arg(retry));
        }
        if (entry.attempts < max_attempts) {
            Q_EMIT retrying(entry.attempts);
            start_attempt(k);
            print_ready_lines();
            return;
        }
        entry.result = Outcome::GaveUp;
        break;
    case FetchResult::Failed:
        entry.result = Outcome::Failed;
        entry.cause = result.error;
        entry.retried_ms = result.transient_retried_ms();
        break;
    case FetchResult::Ok:
        if (!length_confirmed(k, result)) {
            if (entry.result == Outcome::Failed)
                break;
            // Another copy, which is no retry: it does not count among the attempts.
            --entry.attempts;
            start_attempt(k);
            return;
        }
        entry.result = Outcome::Completed;
        if (segments_.at(k).fetched)
            segments_.at(k).fetched(result);
        Q_EMIT segment_ready(k);
        break;
    }
    entry.state = State::Done;
    --running_;
    if (entry.result != Outcome::Completed && k < end_)
        end_at(k);
    print_ready_lines();
    fill();
    print_ready_lines();
}

bool SegmentWalk::length_confirmed(int k, const FetchResult &result)
{
    const Segment &segment = segments_.at(k);
    if (!result.ended_by_close || segment.range.is_set())
        return true;
    Entry &entry = entries_[size_t(k)];
    const qint64 bytes = QFileInfo(segment.file).size();
    ++entry.copies;
    if (entry.copies > 1 && bytes == entry.unconfirmed_bytes)
        return true;
    if (entry.copies >= max_unconfirmed_copies) {
        entry.result = Outcome::Failed;
        entry.cause = QStringLiteral("%1 的回复没有标明长度，%2 次下载得到的长度各不相同（最后两次 %3 和 %4 字节），"
                                     "可能是连接中途断开")
                          .arg(segment.url)
                          .arg(entry.copies)
                          .arg(entry.unconfirmed_bytes)
                          .arg(bytes);
        // The copy at hand may be cut short: it does not stay in the cache.
        QFile::remove(segment.file);
        return false;
    }
    entry.unconfirmed_bytes = bytes;
    return false;
}

void SegmentWalk::drop_files_after(int k)
{
    // Fetched one after another, nothing after segment k would have been asked for: the
    // files fetched beside it go, so the cache holds what the one-by-one walk leaves.
    for (int j = k + 1; j < int(entries_.size()); ++j) {
        const Entry &later = entries_[size_t(j)];
        if (later.attempts == 0 || later.state != State::Done || later.result != Outcome::Completed)
            continue;
        bool shared = false;
        for (int i = 0; i <= k && !shared; ++i)
            shared = segments_.at(i).file == segments_.at(j).file;
        if (shared)
            continue;
        if (segments_.at(j).drop)
            segments_.at(j).drop();
        else
            QFile::remove(segments_.at(j).file);
    }
}

void SegmentWalk::end_at(int k)
{
    end_ = k;
    for (int j = k + 1; j < int(entries_.size()); ++j) {
        Entry &later = entries_[size_t(j)];
        if (later.state == State::Running) {
            later.state = State::Done;
            --running_;
            std::unique_ptr<HttpTransfer> transfer = std::move(later.transfer);
            transfer->abort();
        }
        later.lines.clear();
    }
    drop_files_after(k);
}

void SegmentWalk::print_ready_lines()
{
    while (!done_ && head_ < int(entries_.size())) {
        Entry &entry = entries_[size_t(head_)];
        while (!done_ && entry.printed < entry.lines.size())
            print_(entry.lines.at(entry.printed++));
        if (done_)
            return;
        if (entry.state != State::Done)
            return;
        if (head_ == end_) {
            Outcome outcome;
            outcome.kind = entry.result;
            outcome.cause = entry.cause;
            outcome.retried_ms = entry.retried_ms;
            finish(outcome);
            return;
        }
        ++head_;
    }
    if (!done_ && head_ == int(entries_.size()))
        finish({});
}

void SegmentWalk::finish(Outcome outcome)
{
    done_ = true;
    outcome_ = outcome;
    for (Entry &entry : entries_) {
        if (entry.transfer && !entry.transfer->is_finished()) {
            std::unique_ptr<HttpTransfer> transfer = std::move(entry.transfer);
            transfer->abort();
        }
    }
    if (loop_)
        loop_->quit();
}
