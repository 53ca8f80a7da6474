/*
 * Takes a queue of lessons through the downloader one by one and keeps how each ended. run() locks
 * the save folder, makes the downloader and keeps the computer awake; walk() goes through the
 * queue and then once more through the lessons worth another try; walk_lesson() turns the result
 * of download_lesson() and the flags into an outcome. Meanwhile the downloader calls the observer
 * methods, which move the progress and set outcomes. stop(), forget() and abandon() can come in
 * the middle of a walk, so they set flags and abort what is in flight, and the loops act on the
 * flags once the current lesson returns.
 */
#include "downloadwalk.h"

#include "console.h"
#include "diskspaceshortage.h"
#include "downm3u8.h"
#include "filenames.h"
#include "httpengine.h"
#include "lessoncache.h"
#include "lessonpage.h"
#include "siteaddress.h"
#include "siteclient.h"
#include "sleepinhibitor.h"
#include "selectionlist.h"
#include "statusline.h"
#include "tipbox.h"
#include "walklock.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <QWidget>

#include <algorithm>

using State = LessonState;

DownloadWalk::DownloadWalk(QWidget *message_parent, SelectionList &list, SiteClient &site, HttpEngine &engine,
                           DuplicatePrompt *prompt, StatusLine &status)
    : QObject(message_parent), message_parent_(message_parent), list_(list), site_(site), engine_(engine),
      prompt_(prompt), status_(status), taskbar_(message_parent->window()), notice_(message_parent->window())
{
    connect(&status_, &StatusLine::folder_link_activated, this,
            [this](const QString &folder) { file_manager.open(folder, QString()); });
    // Where no file manager answers, the user still gets the folder: named, and on the
    // clipboard to paste wherever it helps.
    connect(&file_manager, &FileManager::cannot_open, this, [this](const QString &folder) {
        const QString path = QDir::toNativeSeparators(folder);
        QApplication::clipboard()->setText(path);
        status_.show_notice(tr("无法打开文件夹：%1").arg(path));
    });
}

DownloadWalk::~DownloadWalk() = default;

QString DownloadWalk::summary_text(const Summary &summary)
{
    // With 3 done, 1 skipped, none failed and 2 waiting this gives "完成 3 课，跳过 1 课，失败 0 课，等待 2 课".
    // The first three counts appear even at zero, the waiting one does not.
    QString counts = tr("完成 %1 课，跳过 %2 课，失败 %3 课").arg(summary.done).arg(summary.skipped).arg(summary.failed);
    if (summary.waiting > 0)
        counts += tr("，等待 %1 课").arg(summary.waiting);
    return summary.stopped ? tr("已停止下载：") + counts : counts;
}

QString DownloadWalk::failures_text(const QVector<FailedLesson> &failures)
{
    // The headline counts what follows; each line says what happened to its lesson.
    QStringList lines{tr("%1 课下载失败：").arg(failures.size())};
    for (const FailedLesson &failed : failures)
        lines << failed.lesson_name + QStringLiteral("：") + failed.failure.summary();
    return lines.join(QLatin1Char('\n'));
}

QString DownloadWalk::failures_details(const QVector<FailedLesson> &failures)
{
    QStringList lines;
    for (const FailedLesson &failed : failures)
        lines << failed.lesson_name + QStringLiteral("：\n") + failed.failure.technical();
    return lines.join(QStringLiteral("\n\n"));
}

void DownloadWalk::show_info(const QString &text)
{
    TipBox::inform(message_parent_, text);
}

bool DownloadWalk::refuses(const QString &save_root)
{
    // Nothing is started into a folder that is not there, such as the first "D:" on a
    // machine without that drive: every lesson would only fail on the record file.
    if (!QFileInfo(save_root).isDir()) {
        show_info(save_root.isEmpty()
                      ? tr("还没有选择保存地址。\n请点击“浏览”选择保存文件夹。")
                      : tr("找不到保存文件夹“%1”。\n请点击“浏览”选择保存文件夹。").arg(save_root));
        return true;
    }
    return false;
}

void DownloadWalk::run(QVector<SelectionEntry> lessons, QString save_root, QString grade_folder, Sum sum)
{
    // Events are handled during a walk, so a second start can arrive while the first is still on
    // the stack; it is dropped without a message. refuses() comes last because it may show one.
    if (running_ || lessons.isEmpty() || refuses(save_root))
        return;
    // One walk at a time per save folder, across windows and processes.
    WalkLock lock(save_root);
    switch (lock.acquire()) {
    case WalkLock::Outcome::Busy:
        show_info(QStringLiteral("另一个窗口正在向此文件夹下载。\n") + save_root + QStringLiteral("\n锁文件：") +
                  lock.path());
        return;
    case WalkLock::Outcome::Blocked:
        show_info(lock.cause());
        return;
    // Unavailable starts the walk just as Held does; Busy and Blocked have already returned.
    case WalkLock::Outcome::Held:
    case WalkLock::Outcome::Unavailable:
        break;
    }
    // Comes after the lock check, so the cache folder is left alone while another walk is known to
    // use this save folder.
    LessonCache::remove_idle(save_root + QLatin1Char('/') + LessonCache::root_name());

    downloader_ = std::make_unique<DownM3u8>(save_root, prompt_, engine_);
    // Listeners get a bare pointer while downloader_ keeps the ownership, so the signal is sent
    // again whenever renew_downloader() puts another object in its place.
    Q_EMIT downloader_changed(downloader_.get());
    running_ = true;
    stop_asked_ = false;
    skip_current_ = false;
    // The flags and results of this walk start empty, but outcomes_ is kept: it holds the last
    // state of lessons from earlier walks, which sum_up() needs to count the whole list.
    no_room_.clear();
    summary_ = Summary();
    failures_.clear();
    walk_failures_.clear();
    ends_.clear();
    Q_EMIT started();

    // The computer stays awake while the walk runs, not while its summary waits for a click.
    SleepInhibitor awake;
    connect(&awake, &SleepInhibitor::resumed, this, &DownloadWalk::resumed_from_sleep);
    // Connections made before a sleep are dead, and the network may be back: what waits
    // for a retry goes now, and what was in flight starts again, instead of after the
    // stall rule's time-out.
    connect(&awake, &SleepInhibitor::resumed, &engine_, &HttpEngine::retry_now);
    // Both objects live on this stack frame. The pointers let abandon() release them while walk()
    // is still running, and they are set back to null before the frame ends.
    awake_ = &awake;
    lock_ = &lock;
    walk(lessons, save_root, grade_folder);
    awake.release();
    taskbar_.clear();

    awake_ = nullptr;
    lock_ = nullptr;
    running_ = false;
    QStringList names;
    for (const SelectionEntry &entry : lessons)
        names << entry.lesson_name;
    sum_up(names, sum);
    Q_EMIT finished();
    // A walk ended by closing the window stays silent from here on: no summary, no notice and no
    // message box.
    if (closing_)
        return;
    if (stop_asked_)
        Console::write_line(QStringLiteral("已停止下载"));
    status_.show_summary(summary_text(summary_), save_root + QLatin1Char('/') + grade_folder);
    // ended_by_itself() brings up the countdown box for sleep or shutdown. It is sent before the
    // messages below, so that one waiting for a click does not hold the countdown back.
    if (!stop_asked_) {
        notice_.walk_ended(tr("下载完成：") + summary_text(summary_), summary_.failed > 0 || !no_room_.isEmpty());
        Q_EMIT ended_by_itself();
    }
    if (!no_room_.isEmpty())
        TipBox::inform(message_parent_, no_room_);
    show_failures();
}

void DownloadWalk::sum_up(const QStringList &names, Sum sum)
{
    summary_.stopped = stop_asked_;
    QStringList counted = names;
    if (sum == Sum::WholeList) {
        counted.clear();
        counted = list_.lesson_names();
    }
    for (const QString &name : counted) {
        if (!is_listed(name))
            continue;
        // WholeList goes by the kept outcomes, otherwise only this walk's ends_ count. In a list
        // of 5 where this walk finished one lesson and failed another, the plain sum is 1 done and
        // 1 failed; WholeList adds the other 3 by their own last states, as waiting where that is
        // none of the four cases.
        const State state = sum == Sum::WholeList ? outcomes_.value(name).state : ends_.value(name, State::None);
        switch (state) {
        case State::Done:
            ++summary_.done;
            break;
        case State::Skipped:
            ++summary_.skipped;
            break;
        case State::Failed:
        case State::GivenUp:
            ++summary_.failed;
            break;
        default:
            if (sum == Sum::WholeList)
                ++summary_.waiting;
            break;
        }
    }
    // Failures are collected apart during the walk because a second try can take them back; what
    // is left now is final, less the lessons deleted from the list.
    for (const FailedLesson &failed : walk_failures_) {
        if (is_listed(failed.lesson_name))
            failures_.append(failed);
    }
}

void DownloadWalk::show_failures()
{
    if (failures_.isEmpty())
        return;
    // One message for the whole walk, after it: nobody has to sit by a queue to click
    // each failure away. The addresses and libcurl's words are in the details.
    TipBox::warn(message_parent_, failures_text(failures_), failures_details(failures_));
}

bool DownloadWalk::is_listed(const QString &lesson_name) const
{
    return list_.contains(lesson_name);
}

void DownloadWalk::forget(const QString &lesson_name)
{
    outcomes_.remove(lesson_name);
    if (progress_)
        progress_->list_changed();
    // Only the lesson in flight needs cancelling. walk_lesson() finds skip_current_ set once the
    // download returns. A repeated call, or one after a stop, does nothing more here.
    if (running_ && !stop_asked_ && !skip_current_ && lesson_name == current_name_) {
        // Stopped as the stop button does, for this lesson alone: the walk goes on.
        skip_current_ = true;
        if (downloader_)
            downloader_->cancel();
        engine_.abort_all(); // a lesson page in flight
    }
}

void DownloadWalk::forget_all()
{
    // Between walks, and while the questions are asked ahead, current_name_ is empty and clearing
    // the outcomes is enough. Otherwise forget() also cancels the lesson in flight.
    const QString current = current_name_;
    outcomes_.clear();
    if (!current.isEmpty())
        forget(current);
}

void DownloadWalk::renew_downloader(const QString &save_root)
{
    auto fresh = std::make_unique<DownM3u8>(save_root, prompt_, engine_);
    // The old downloader was cancelled for one deleted lesson, so the rest of the walk gets a new
    // one. The answers must be taken over before the move, which destroys the old object. Its
    // pointer is already dead when downloader_changed() is sent.
    fresh->keep_answers_of(*downloader_);
    downloader_->set_observer(nullptr);
    downloader_ = std::move(fresh);
    downloader_->set_observer(this);
    Q_EMIT downloader_changed(downloader_.get());
}

void DownloadWalk::walk(const QVector<SelectionEntry> &lessons, const QString &save_root,
                        const QString &grade_folder)
{
    QStringList names;
    for (const SelectionEntry &entry : lessons) {
        names.append(entry.lesson_name);
        // Replaces the state of an earlier walk, so a lesson that failed last time counts as
        // waiting until its turn comes.
        outcomes_.insert(entry.lesson_name, Outcome{State::Waiting, QString()});
    }
    WalkProgress progress(message_parent_->window(), list_, names, &status_);
    progress.set_taskbar(&taskbar_);
    progress_ = &progress;
    downloader_->set_observer(this);
    // Owns the timers and the engine connections of this walk. When it goes out of scope they go
    // too; without it each walk would add another set, and every retry would be reported several
    // times.
    QObject watching_retries;
    watch_retries(watching_retries);
    again_.clear();
    // Every question about a recorded lesson comes now, before anything is fetched: the
    // walk itself then runs to its end without waiting for anyone.
    QVector<DownM3u8::RecordKey> keys;
    for (const SelectionEntry &entry : lessons)
        keys.append({LessonPage::lesson_id(entry.path), QStringList{entry.file_name} + entry.earlier_file_names});
    downloader_->ask_ahead(message_parent_, keys);
    // The flags are read before each lesson, so a stop or a full disk ends the loop, and lessons
    // not reached keep the Waiting state set above.
    for (int i = 0; i < lessons.size() && !stop_asked_ && no_room_.isEmpty(); ++i) {
        if (is_listed(lessons.at(i).lesson_name)) // else deleted before its turn
            walk_lesson(i, lessons.at(i), save_root, grade_folder);
    }
    // What failed because of the network or a busy server had its retries while the rest
    // went on; it gets one more try once the others are through.
    const QVector<int> again = again_;
    // With a retry budget of zero there is no second round, and the lessons collected for it keep
    // their first failure.
    const bool retries_on = engine_.settings().retry_budget_ms > 0;
    if (retries_on && !stop_asked_ && no_room_.isEmpty() && !again.isEmpty())
        Console::write_line(tr("再次尝试下载失败的 %1 课").arg(again.size()));
    for (int i : again) {
        const SelectionEntry &entry = lessons.at(i);
        if (!retries_on || stop_asked_ || !no_room_.isEmpty())
            break;
        if (!is_listed(entry.lesson_name))
            continue;
        // A value of zero or more tells walk_lesson() that this is the second try. A given-up
        // lesson with no stored time passes 0.
        const qint64 tried_before = tried_ms_.value(entry.lesson_name, 0);
        // The first failure and end are taken back before the new try; otherwise a lesson that now
        // succeeds would still stand in the failure message.
        walk_failures_.erase(std::remove_if(walk_failures_.begin(), walk_failures_.end(),
                                            [&](const FailedLesson &failed) { return failed.lesson_name == entry.lesson_name; }),
                             walk_failures_.end());
        ends_.remove(entry.lesson_name);
        walk_lesson(i, entry, save_root, grade_folder, tried_before);
    }
    // The observer methods use progress_ without a null check, so the downloader has to lose its
    // observer before the pointer is cleared.
    downloader_->set_observer(nullptr);
    progress_ = nullptr;
    current_name_.clear();
}

void DownloadWalk::watch_retries(QObject &scope)
{
    auto *countdown = new QTimer(&scope);
    countdown->setInterval(1000);
    connect(countdown, &QTimer::timeout, this, [this] {
        if (progress_)
            progress_->network_waits(engine_.next_probe_in_ms());
    });
    connect(&engine_, &HttpEngine::retry_scheduled, &scope,
            [this](const QString &, int retry, qint64 delay_ms, const QString &cause) {
                // Adding 999 rounds up to whole seconds: 1500 ms is told as 2, 2000 ms as 2 and 1
                // ms as 1.
                Console::write_line(tr("网络错误，%1 秒后重试：%2").arg((delay_ms + 999) / 1000).arg(cause));
                if (progress_)
                    progress_->retry_waits(retry, delay_ms);
            });
    connect(&engine_, &HttpEngine::network_wait_changed, &scope, [this, countdown](bool waiting) {
        if (waiting) {
            Console::write_line(tr("无法连接网络，等待网络恢复"));
            // The timer first fires after a second, so the wait is also shown at once below.
            countdown->start();
            if (progress_)
                progress_->network_waits(engine_.next_probe_in_ms());
            return;
        }
        countdown->stop();
        if (progress_)
            progress_->retry_over();
    });
    connect(&engine_, &HttpEngine::network_answered, &scope, [] { Console::write_line(tr("网络已恢复，继续下载")); });
    connect(&engine_, &HttpEngine::received, &scope, [this](qint64 bytes) {
        if (progress_)
            progress_->arrived(bytes);
    });
    // The speed and the times left move on between segments too.
    auto *clock = new QTimer(&scope);
    clock->setInterval(1000);
    connect(clock, &QTimer::timeout, this, [this] {
        if (progress_)
            progress_->tick();
    });
    clock->start();
}

void DownloadWalk::walk_lesson(int index, const SelectionEntry &entry, const QString &save_root,
                               const QString &grade_folder, qint64 tried_before)
{
    current_name_ = entry.lesson_name;
    current_index_ = index;
    // finish_lesson() stores this path with a done lesson and open_output_folder() uses it later,
    // so it has to name the file the downloader writes.
    current_output_ = save_root + QLatin1Char('/') + grade_folder + QLatin1Char('/') +
                      FileNames::output_file_name(entry.file_name, LessonPage::lesson_id(entry.path));
    outcomes_.insert(current_name_, Outcome{State::Downloading, QString()});
    progress_->begin_lesson(index);
    LessonFailure failure = download_lesson(entry, grade_folder);
    // The order of these checks matters because a cancelled download can also return a failure.
    // Deletion, lack of room and stop are looked at first, so that none of them is reported as a
    // failed lesson. When a stop and a deletion meet, the stop wins.
    if (skip_current_ && !stop_asked_) {
        skip_current_ = false;
        // The lesson may have reached an end before the deletion took effect; that end is dropped
        // with it.
        ends_.remove(current_name_);
        renew_downloader(save_root);
        return;
    }
    if (!no_room_.isEmpty()) {
        // Nothing of it was fetched: it waits for a start with room on the disk, as the
        // lessons after it do.
        outcomes_.insert(current_name_, Outcome{State::Waiting, QString()});
        progress_->lesson_waits(no_room_);
        Console::write_line(entry.file_name + QStringLiteral("：") + no_room_);
        return;
    }
    if (stop_asked_) {
        // The lesson may have been recorded before the stop came; then it is done.
        if (outcomes_.value(current_name_).state == State::Downloading) {
            progress_->lesson_stopped();
            outcomes_.insert(current_name_, Outcome{State::Stopped, QString()});
        }
        return;
    }
    // A null failure is not always a success: skipped and given-up lessons come back this way too,
    // with their outcome set by the observer calls.
    if (failure.is_null())
        return;
    if (failure.transient()) {
        // On the first pass the lesson is queued for another try, yet it is still recorded as
        // failed below. If a stop or a full disk prevents the second pass, that failure stands.
        if (tried_before < 0) {
            again_.append(index);
            tried_ms_.insert(current_name_, failure.retried_ms());
        } else {
            // The time reported covers both tries: 40000 ms before and 20000 ms now make 60000 ms.
            failure = failure.with_time_tried(tried_before + failure.retried_ms());
        }
    }
    // When the two texts are the same, one is enough; otherwise the technical one follows on its
    // own line.
    const QString words = failure.technical() == failure.summary()
                              ? failure.summary()
                              : failure.summary() + QLatin1Char('\n') + failure.technical();
    progress_->lesson_failed(words);
    finish_lesson(State::Failed);
    walk_failures_.append({current_name_, failure});
    Console::write_line(entry.file_name + QStringLiteral("：") + failure.technical());
}

void DownloadWalk::stop()
{
    if (!running_ || stop_asked_)
        return;
    // Set before the cancelling, so that whatever returns because of it already counts as stopped.
    // run() still has to unwind through walk() before finished() is sent.
    stop_asked_ = true;
    if (downloader_)
        downloader_->cancel();
    engine_.abort_all(); // a lesson page in flight
}

void DownloadWalk::abort_for_close()
{
    if (!running_)
        return;
    // Set ahead of stop(), which returns early when a stop was already asked; the walk must end
    // silently in that case too.
    closing_ = true;
    stop();
}

void DownloadWalk::abandon()
{
    abort_for_close();
    if (running_ && downloader_)
        downloader_->abandon();
    // From here on this does at once what run() does after the walk. run() may still get there
    // later, so these calls have to bear being made twice.
    taskbar_.clear();
    if (lock_)
        lock_->release();
    if (awake_)
        awake_->release();
}

void DownloadWalk::finish_lesson(State state)
{
    Outcome outcome{state, QString()};
    if (state == State::Done)
        outcome.output_file = current_output_;
    // A lesson deleted while it ran gets no outcome back. ends_ takes it all the same, as sum_up()
    // leaves out names no longer listed.
    if (is_listed(current_name_))
        outcomes_.insert(current_name_, outcome);
    ends_.insert(current_name_, state);
}

void DownloadWalk::open_output_folder(const QString &lesson_name)
{
    const Outcome found = outcomes_.value(lesson_name);
    // An unknown name gives a default outcome without a file, and nothing is opened.
    if (found.state != State::Done || found.output_file.isEmpty())
        return;
    file_manager.open(QFileInfo(found.output_file).path(), found.output_file);
}

LessonFailure DownloadWalk::download_lesson(const SelectionEntry &entry, const QString &grade_folder)
{
    using Stage = LessonFailure::Stage;
    const QString address = site_.lesson_page_url(entry.path);
    // Checked before any request, so an entry whose address is off the course site ends as a
    // failed lesson without a fetch.
    if (!SiteAddress::is_on_site(address, SiteClient::base_address()))
        return LessonFailure(Stage::LessonPage, QStringLiteral("课程页面地址不在课程网站上：") + address);
    try {
        // Asked before the page is fetched, so a lesson to be skipped costs no request.
        if (downloader_->skips(LessonPage::lesson_id(entry.path))) {
            downloader_->skip_lesson(entry.file_name);
            return LessonFailure();
        }
        const HtmlDocument page = site_.get_lesson_html(address);
        const LessonPage::PlaylistAddress playlist = LessonPage::find_playlist_address(page);
        if (!playlist.found)
            return LessonFailure(Stage::LessonPage, playlist.cause);
        downloader_->down_message_box(message_parent_, playlist.address, LessonPage::lesson_id(entry.path),
                                      entry.file_name, grade_folder, entry.earlier_file_names);
    } catch (const DiskSpaceShortage &shortage) {
        // The shortage concerns the disk and not this lesson, so it is kept for the whole walk and
        // no failure is returned. walk_lesson() puts the lesson back to Waiting, and walk() starts
        // no other.
        no_room_ = shortage.cause();
    } catch (...) {
        // An aborted page fetch can land here as well; walk_lesson() looks at the skip and stop
        // flags before it uses the failure.
        return LessonFailure::from_current_exception();
    }
    return LessonFailure();
}

void DownloadWalk::lesson_started(int segments)
{
    progress_->lesson_started(segments);
}

void DownloadWalk::lesson_size_known(qint64 bytes)
{
    progress_->lesson_size_known(bytes);
}

void DownloadWalk::output_size(qint64 bytes)
{
    progress_->output_size(bytes);
}

void DownloadWalk::segment_done(int done, int segments, qint64 bytes)
{
    progress_->segment_done(done, segments, bytes);
}

void DownloadWalk::merging()
{
    progress_->merging();
}

void DownloadWalk::lesson_recorded()
{
    // A close or an end request while the cache goes must not keep the lesson for the
    // next start: it is done for the queue from here on.
    finish_lesson(State::Done);
}

void DownloadWalk::lesson_joined_as_is()
{
    progress_->lesson_joined_as_is();
}

void DownloadWalk::lesson_done()
{
    progress_->lesson_done();
    // After lesson_recorded() this only sets the same state again, since the inserts replace what
    // is there.
    finish_lesson(State::Done);
}

void DownloadWalk::lesson_skipped()
{
    progress_->lesson_skipped();
    finish_lesson(State::Skipped);
}

void DownloadWalk::retrying(int retry)
{
    progress_->retrying(retry);
}

void DownloadWalk::lesson_given_up()
{
    progress_->lesson_given_up();
    finish_lesson(State::GivenUp);
    // On the second pass the index is still in the list from the first, so the check keeps it from
    // being added twice.
    if (!again_.contains(current_index_))
        again_.append(current_index_);
    // download_lesson() may return no failure for a given-up lesson, so its entry is made here.
    // walk() removes it again before the second try.
    walk_failures_.append({current_name_, LessonFailure::plain(tr("分段多次下载超时，已放弃（已记入失败日志）"))});
}
