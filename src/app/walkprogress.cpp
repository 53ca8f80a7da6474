#include "walkprogress.h"

#include "statusline.h"

#include <QLocale>
#include <QWidget>

#include <algorithm>


WalkProgress::WalkProgress(QWidget *window, SelectionList &list, const QStringList &lesson_names,
                           StatusLine *status)
    : window_(window), list_(list), status_(status), lesson_names_(lesson_names), title_(window->windowTitle()),
      finished_(lesson_names.size(), false)
{
    read_list();
    for (current_ = 0; current_ < lesson_names_.size(); ++current_)
        set_state(State::Waiting, 0);
    current_ = -1;
    show_title();
}

WalkProgress::~WalkProgress()
{
    window_->setWindowTitle(title_);
}

QString WalkProgress::describe(State state, const QString &detail)
{
    switch (state) {
    case State::None:
        return QString();
    case State::Waiting:
        return tr("等待下载");
    case State::Downloading:
        return detail.isEmpty() ? tr("正在下载") : tr("正在下载：%1").arg(detail);
    case State::Merging:
        return tr("正在合并分段");
    case State::Done:
        return detail.isEmpty() ? tr("下载完成") : tr("下载完成：%1").arg(detail);
    case State::Skipped:
        return tr("已在下载记录中，跳过");
    case State::Failed:
        return tr("下载失败：%1").arg(detail);
    case State::GivenUp:
        return tr("已放弃：分段多次超时，已记入失败日志");
    case State::Stopped:
        return tr("已停止：再次下载时从已下载的分段继续");
    }
    return QString();
}

void WalkProgress::begin_lesson(int index)
{
    current_ = index;
    share_ = 0;
    joined_as_is_ = false;
    lesson_bytes_ = 0;
    progress_detail_.clear();
    waiting_note_.clear();
    set_state(State::Downloading, 0);
    show_title();
    show_row(index);
}

void WalkProgress::lesson_failed(const QString &cause)
{
    finish_lesson(State::Failed, cause);
    show_row(current_);
}

void WalkProgress::show_row(int index)
{
    if (index >= 0 && index < lesson_names_.size())
        list_.scroll_to(lesson_names_.at(index));
}

void WalkProgress::lesson_stopped()
{
    // Filled like every end, so a row stopped before its first segment shows it too.
    set_state(State::Stopped, 1.0);
    share_ = 0;
    show_title();
}

void WalkProgress::lesson_started(int segments)
{
    lesson_bytes_ = 0;
    lesson_clock_.start();
    share_ = 0;
    progress_detail_ = tr("0/%1 个分段").arg(segments);
    set_state(State::Downloading, 0, detail());
    show_title();
}

void WalkProgress::segment_done(int done, int segments, qint64 bytes)
{
    lesson_bytes_ += bytes;
    share_ = segments > 0 ? double(done) / segments : 1.0;
    progress_detail_ = tr("%1/%2 个分段").arg(done).arg(segments);
    const QString rate = speed();
    if (!rate.isEmpty())
        progress_detail_ += QStringLiteral("，") + rate;
    // A segment came in: whatever the lesson waited for has passed.
    if (!network_gone_)
        waiting_note_.clear();
    set_state(State::Downloading, share_, detail());
    show_title();
}

void WalkProgress::retrying(int retry)
{
    retry_waits(retry, 0);
}

void WalkProgress::retry_waits(int retry, qint64 delay_ms)
{
    if (network_gone_)
        return;
    const qint64 seconds = (delay_ms + 999) / 1000;
    waiting_note_ = seconds > 0 ? tr("第 %1 次重试，%2 秒后").arg(retry).arg(seconds) : tr("第 %1 次重试").arg(retry);
    set_state(State::Downloading, share_, detail());
    show_title();
}

void WalkProgress::network_waits(qint64 next_try_ms)
{
    network_gone_ = true;
    const qint64 seconds = (std::max<qint64>(next_try_ms, 0) + 999) / 1000;
    waiting_note_ = seconds > 0 ? tr("等待网络恢复，%1 秒后重试").arg(seconds) : tr("等待网络恢复，正在重试");
    set_state(State::Downloading, share_, detail());
    show_title();
}

void WalkProgress::retry_over()
{
    network_gone_ = false;
    waiting_note_.clear();
    set_state(State::Downloading, share_, detail());
    show_title();
}

QString WalkProgress::detail() const
{
    if (waiting_note_.isEmpty())
        return progress_detail_;
    return progress_detail_.isEmpty() ? waiting_note_ : progress_detail_ + QStringLiteral("，") + waiting_note_;
}

void WalkProgress::merging()
{
    share_ = 1.0;
    set_state(State::Merging, 1.0);
    show_title();
}

void WalkProgress::lesson_joined_as_is()
{
    joined_as_is_ = true;
}

void WalkProgress::lesson_done()
{
    finish_lesson(State::Done, joined_as_is_ ? tr("已按原样合并（可能无法在所有播放器中播放）") : QString());
}

void WalkProgress::lesson_skipped()
{
    finish_lesson(State::Skipped);
}

void WalkProgress::lesson_given_up()
{
    finish_lesson(State::GivenUp);
}

void WalkProgress::finish_lesson(State state, const QString &detail)
{
    if (current_ >= 0 && current_ < finished_.size())
        finished_[current_] = true;
    share_ = 0;
    waiting_note_.clear();
    network_gone_ = false;
    set_state(state, 1.0, detail);
    show_title();
}

void WalkProgress::set_state(State state, double share, const QString &detail)
{
    if (current_ >= 0 && current_ < lesson_names_.size())
        list_.show_state(lesson_names_.at(current_), state, share, describe(state, detail));
}

void WalkProgress::list_changed()
{
    read_list();
    show_title();
}

void WalkProgress::read_list()
{
    listed_.resize(lesson_names_.size());
    for (int i = 0; i < lesson_names_.size(); ++i)
        listed_[i] = list_.contains(lesson_names_.at(i));
}

void WalkProgress::show_title()
{
    // The walk follows the list: a lesson whose row was deleted counts no more, unless it
    // is the one in progress.
    int total = 0, lesson = 0, finished = 0;
    for (int i = 0; i < lesson_names_.size(); ++i) {
        if (i != current_ && !listed_.at(i))
            continue;
        ++total;
        if (i <= current_)
            ++lesson;
        if (finished_.at(i))
            ++finished;
    }
    if (total == 0)
        return;
    lesson = std::max(lesson, 1);
    const int percent = int(100.0 * std::min(finished + share_, double(total)) / total);
    QString title = tr("%1 - 正在下载第 %2/%3 课，总进度 %4%").arg(title_).arg(lesson).arg(total).arg(percent);
    const QString rate = speed();
    if (network_gone_)
        title += QStringLiteral("，") + waiting_note_;
    else if (!rate.isEmpty() && share_ > 0 && share_ < 1)
        title += QStringLiteral("，") + rate;
    window_->setWindowTitle(title);
    if (status_ && current_ >= 0 && current_ < lesson_names_.size()) {
        const bool transferring = share_ > 0 && share_ < 1;
        const QString note = waiting_note_.isEmpty() ? (transferring ? rate : QString()) : waiting_note_;
        status_->show_progress(lesson, total, lesson_names_.at(current_), note);
    }
}

QString WalkProgress::speed() const
{
    if (!lesson_clock_.isValid() || lesson_bytes_ <= 0)
        return QString();
    const qint64 elapsed_ms = std::max<qint64>(lesson_clock_.elapsed(), 1);
    const qint64 per_second = lesson_bytes_ * 1000 / elapsed_ms;
    return QLocale().formattedDataSize(per_second, 1, QLocale::DataSizeTraditionalFormat) + QStringLiteral("/s");
}
