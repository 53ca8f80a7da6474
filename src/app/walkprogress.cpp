/*
 * Turns the events of a download walk into row states, a window title, a status line and taskbar
 * progress. begin_lesson() sets current_ and resets what belongs to one lesson; later events
 * change share_, the meter and the waiting note; finish_lesson() records the end in ends_, from
 * which the counts and the overall share are worked out. Most events first set the row through
 * set_state() and then the rest through show_title(). ends_ and listed_ run parallel to
 * lesson_names_, and listed_ is only as fresh as the last list_changed().
 */
#include "walkprogress.h"

#include "statusline.h"
#include "taskbarprogress.h"

#include <QWidget>

#include <algorithm>

WalkProgress::WalkProgress(QWidget *window, SelectionList &list, const QStringList &lesson_names,
                           StatusLine *status)
    : window_(window), list_(list), status_(status), lesson_names_(lesson_names), title_(window->windowTitle()),
      ends_(lesson_names.size(), State::None)
{
    // Fills listed_, which show_title() below reads by index.
    read_list();
    // set_state() writes to the row of current_, so current_ itself is the loop variable. It goes
    // back to -1 afterwards: no lesson has begun.
    for (current_ = 0; current_ < lesson_names_.size(); ++current_)
        set_state(State::Waiting, 0);
    current_ = -1;
    show_title();
}

WalkProgress::~WalkProgress()
{
    // window_ is a plain pointer, so the window has to outlive this object.
    window_->setWindowTitle(title_);
}

QString WalkProgress::describe(State state, const QString &detail)
{
    switch (state) {
    case State::None:
        return QString();
    case State::Waiting:
        return detail.isEmpty() ? tr("等待下载") : tr("等待下载：%1").arg(detail);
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
    lesson_open_ = true;
    share_ = 0;
    joined_as_is_ = false;
    // Until lesson_started() the row speaks of the page, and arrived() keeps the bytes out of the
    // meter.
    reading_page_ = true;
    // -1 stands for a size not known; 0 would be shown as a size.
    output_bytes_ = -1;
    meter_.start(0);
    waiting_note_.clear();
    lesson_clock_.start();
    // detail() reads the page flag, the meter and the note, so all of them are reset before this
    // call.
    set_state(State::Downloading, 0, detail());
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
    lesson_open_ = false;
    // ends_ is left as it was, unlike in finish_lesson(), so a stop adds to neither the done nor
    // the failed lessons.
    set_state(State::Stopped, 1.0);
    share_ = 0;
    show_title();
}

void WalkProgress::lesson_waits(const QString &reason)
{
    // With the lesson closed, tick() and the overall share pass it over until begin_lesson() opens
    // one again.
    lesson_open_ = false;
    reading_page_ = false;
    share_ = 0;
    waiting_note_.clear();
    set_state(State::Waiting, 0, reason);
    show_title();
}

void WalkProgress::lesson_started(int segments)
{
    reading_page_ = false;
    meter_.start(segments);
    share_ = 0;
    set_state(State::Downloading, 0, detail());
    show_title();
}

void WalkProgress::lesson_size_known(qint64 bytes)
{
    // The meter is started again with the same number of segments, now with the size; share_ keeps
    // its value.
    meter_.start(meter_.segments(), bytes);
    set_state(State::Downloading, share_, detail());
}

void WalkProgress::segment_done(int done, int segments, qint64 bytes)
{
    if (meter_.segments() != segments)
        meter_.start(segments);
    meter_.segment_done(done, bytes);
    // Never backwards, whatever was fetched again.
    share_ = std::max(share_, meter_.share());
    // A segment came in: whatever the lesson waited for has passed.
    if (!network_gone_)
        waiting_note_.clear();
    set_state(State::Downloading, share_, detail());
    show_title();
}

void WalkProgress::arrived(qint64 bytes)
{
    if (current_ >= 0 && !reading_page_)
        meter_.arrived(bytes);
}

void WalkProgress::tick()
{
    // merging() sets share_ to 1, so this also keeps a tick from turning a merging row back to
    // downloading.
    if (!lesson_open_ || reading_page_ || share_ >= 1)
        return;
    set_state(State::Downloading, share_, detail());
    show_title();
}

void WalkProgress::retrying(int retry)
{
    retry_waits(retry, 0);
}

void WalkProgress::retry_waits(int retry, qint64 delay_ms)
{
    // While the network is gone its note stands; the retry of a single request must not replace
    // it.
    if (network_gone_)
        return;
    // Rounded up to whole seconds: 1 ms gives 1 and 1500 ms gives 2. Only no delay at all gives 0,
    // which drops the seconds from the note.
    const qint64 seconds = (delay_ms + 999) / 1000;
    waiting_note_ = seconds > 0 ? tr("第 %1 次重试，%2 秒后").arg(retry).arg(seconds) : tr("第 %1 次重试").arg(retry);
    set_state(State::Downloading, share_, detail());
    show_title();
}

void WalkProgress::network_waits(qint64 next_try_ms)
{
    network_gone_ = true;
    // A time already past counts as 0 and reads as a try under way.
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
    const QString progress = reading_page_ ? tr("读取页面") : meter_.text();
    if (waiting_note_.isEmpty())
        return progress;
    // Waiting for the network is the lesson's phase: it comes first.
    return network_gone_ ? waiting_note_ + QStringLiteral("，") + progress : progress + QStringLiteral("，") + waiting_note_;
}

void WalkProgress::merging()
{
    // The lesson counts as whole in the overall share while its segments are joined.
    share_ = 1.0;
    set_state(State::Merging, 1.0);
    show_title();
}

void WalkProgress::lesson_joined_as_is()
{
    // Kept until lesson_done() puts it into words; begin_lesson() clears it.
    joined_as_is_ = true;
}

void WalkProgress::output_size(qint64 bytes)
{
    output_bytes_ = bytes;
}

void WalkProgress::lesson_done()
{
    // The clock is invalid if no lesson was begun. Only lessons done are timed, so quick skips and
    // failures do not distort the mean in seconds_left().
    if (lesson_clock_.isValid())
        done_ms_.append(lesson_clock_.elapsed());
    QStringList words;
    if (output_bytes_ >= 0)
        words << LessonMeter::size_text(output_bytes_);
    if (joined_as_is_)
        words << tr("已按原样合并（可能无法在所有播放器中播放）");
    finish_lesson(State::Done, words.join(QStringLiteral("，")));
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
    // Written before show_title() so that the counts include this end. A second try overwrites the
    // first result: a lesson that failed and then succeeds moves from the failed to the done.
    if (current_ >= 0 && current_ < ends_.size())
        ends_[current_] = state;
    share_ = 0;
    lesson_open_ = false;
    reading_page_ = false;
    waiting_note_.clear();
    network_gone_ = false;
    set_state(state, 1.0, detail);
    show_title();
}

void WalkProgress::set_state(State state, double share, const QString &detail)
{
    // Before the first lesson current_ is -1 and there is no row to change.
    if (current_ < 0 || current_ >= lesson_names_.size())
        return;
    // While the page is read the row says just that, without the downloading words in front. Once
    // there is a waiting note, describe() is used so that the note shows.
    const QString words = state == State::Downloading && reading_page_ && waiting_note_.isEmpty()
                              ? tr("读取页面")
                              : describe(state, detail);
    list_.show_state(lesson_names_.at(current_), state, share, words);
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

int WalkProgress::count_of(State state) const
{
    int count = 0;
    for (int i = 0; i < ends_.size(); ++i) {
        // The lesson in progress counts even if its row was deleted.
        if ((i == current_ || listed_.at(i)) && ends_.at(i) == state)
            ++count;
    }
    return count;
}

int WalkProgress::failed_count() const
{
    return count_of(State::Failed) + count_of(State::GivenUp);
}

double WalkProgress::overall_share() const
{
    // The walk follows the list: a lesson whose row was deleted counts no more, unless it
    // is the one in progress.
    int total = 0, finished = 0;
    for (int i = 0; i < lesson_names_.size(); ++i) {
        if (i != current_ && !listed_.at(i))
            continue;
        ++total;
        if (ends_.at(i) != State::None)
            ++finished;
    }
    // A lesson tried once more at the walk's end counts as it ended the first time.
    const bool in_progress = lesson_open_ && current_ >= 0 && ends_.at(current_) == State::None;
    // With four lessons, one finished and the current one half in, this is 1.5 / 4 = 0.375. With
    // nothing to count it is 0, which avoids a division by zero.
    return total == 0 ? 0 : std::min(finished + (in_progress ? share_ : 0), double(total)) / total;
}

qint64 WalkProgress::seconds_left() const
{
    const bool in_progress = lesson_open_;
    const qint64 elapsed_s = in_progress && lesson_clock_.isValid() ? lesson_clock_.elapsed() / 1000 : 0;
    const qint64 lesson_left = in_progress ? meter_.seconds_left() : 0;
    // Stays negative while there is neither a lesson done nor an estimate from the meter.
    double mean_s = -1;
    if (!done_ms_.isEmpty()) {
        qint64 sum = 0;
        for (qint64 ms : done_ms_)
            sum += ms;
        // Milliseconds to seconds: lessons of 60000 and 120000 ms give a mean of 90.
        mean_s = double(sum) / done_ms_.size() / 1000;
    } else if (lesson_left >= 0 && in_progress) {
        // No lesson done yet: the one in progress, as far as it shows, stands for the rest.
        mean_s = double(elapsed_s + lesson_left);
    }
    if (mean_s < 0)
        return -1;
    int to_come = 0;
    for (int i = 0; i < lesson_names_.size(); ++i) {
        if (i != current_ && listed_.at(i) && ends_.at(i) == State::None && i > current_)
            ++to_come;
    }
    // The meter's own estimate comes first. Without one, the mean less the time already spent
    // stands in: a mean of 90 after 30 seconds leaves 60, and after 100 seconds 0 rather than a
    // negative time.
    const qint64 current_left = !in_progress ? 0
                                : lesson_left >= 0 ? lesson_left
                                                   : std::max<qint64>(qint64(mean_s) - elapsed_s, 0);
    // With 60 seconds left, a mean of 90 and three lessons to come, the result is 60 + 270 = 330.
    return current_left + qint64(mean_s * to_come);
}

QString WalkProgress::counts_text() const
{
    // Done and failed are shown even at 0, skipped only above 0, and the time left only when there
    // is an estimate.
    QStringList parts{tr("完成 %1").arg(count_of(State::Done))};
    if (const int skipped = count_of(State::Skipped))
        parts << tr("跳过 %1").arg(skipped);
    parts << tr("失败 %1").arg(failed_count());
    const qint64 left = seconds_left();
    if (left >= 0)
        parts << tr("约剩 %1").arg(LessonMeter::duration_text(left));
    return parts.join(QStringLiteral(" · "));
}

void WalkProgress::show_title()
{
    int total = 0, lesson = 0;
    for (int i = 0; i < lesson_names_.size(); ++i) {
        if (i != current_ && !listed_.at(i))
            continue;
        ++total;
        // The place is counted among the rows still listed: of five lessons with the second
        // deleted, the fourth is shown as 3/4.
        if (i <= current_)
            ++lesson;
    }
    // With no row left and no lesson begun, the title stays as it stands.
    if (total == 0)
        return;
    // Before the first lesson the count is 0, which would read as lesson 0.
    lesson = std::max(lesson, 1);
    // Cut off, not rounded, so a share of 0.999 shows as 99 and not yet as 100.
    const int percent = int(100.0 * overall_share());
    const QString counts = counts_text();
    QString title = tr("%1 - 正在下载第 %2/%3 课，总进度 %4%").arg(title_).arg(lesson).arg(total).arg(percent);
    title += QStringLiteral(" · ") + counts;
    if (network_gone_)
        title += QStringLiteral("，") + waiting_note_;
    window_->setWindowTitle(title);
    // Null until set_taskbar() is called.
    if (taskbar_) {
        taskbar_->set_progress(overall_share());
        taskbar_->set_paused(network_gone_);
        taskbar_->set_error(failed_count() > 0);
    }
    if (status_ && current_ >= 0 && current_ < lesson_names_.size()) {
        // The speed is shown only between the first segment and the last, and a waiting note takes
        // its place.
        const bool transferring = share_ > 0 && share_ < 1;
        const qint64 rate = meter_.speed();
        QStringList notes;
        if (!waiting_note_.isEmpty())
            notes << waiting_note_;
        else if (transferring && rate >= 0)
            notes << LessonMeter::speed_text(rate);
        notes << counts;
        status_->show_progress(lesson, total, lesson_names_.at(current_), notes.join(QStringLiteral(" · ")));
    }
}
