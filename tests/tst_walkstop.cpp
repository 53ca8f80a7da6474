#include "consolecapture.h"
#include "downloadwalk.h"
#include "filelinks.h"
#include "filenames.h"
#include "fixturepages.h"
#include "lessonchoice.h"
#include "modalanswerer.h"
#include "programend.h"
#include "opaquesegments.h"
#include "progressdelegate.h"
#include "recordfile.h"
#include "lessoncache.h"
#include "lessonfailure.h"
#include "lessonweekfixture.h"
#include "lessonmerge.h"
#include "savedqueue.h"
#include "qttranslation.h"
#include "rememberedfolder.h"
#include "selectionmenu.h"
#include "settingsfile.h"
#include "shorttimeouts.h"
#include "testfiles.h"
#include "tooltiptext.h"
#include "two.h"
#include "walklock.h"
#include "walkprogress.h"

#include <QAccessible>
#include <QAction>
#include <QButtonGroup>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QImage>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QToolTip>
#include <QtTest>

#include <csignal>
#include <atomic>
#include <functional>
#include <memory>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using fixture_pages::Course;
using fixture_pages::Subject;

// The whole road in the real main window against a fixture course site on 127.0.0.1:
// grade, week, subject, picks, start; then the files, the record and what the user saw.
//
// A walk stopped or ended before its end: the stop button, a window close, the program's
// end by a signal or the session's end; what is kept and what is cleaned up.
class TestWalkStop : public QObject, protected LessonWeekFixture {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init() { set_up(); }
    void cleanup() { tear_down(); }

    void closing_during_a_walk_asks_first_data();
    void closing_during_a_walk_asks_first();
    void closing_the_window_closes_the_picker();
    void ending_the_program_dismisses_open_questions();
#ifndef Q_OS_WIN
    void end_signals_end_the_program_as_a_close_does_data();
    void end_signals_end_the_program_as_a_close_does();
#endif
    void session_end_cleans_up_before_returning();
    void session_end_waits_for_the_merge_in_its_last_sync();
    void start_button_stops_and_no_second_walk_starts();
    void stop_ends_the_walk_at_once_data();
    void stop_ends_the_walk_at_once();
    void stopped_walk_resumes_from_its_cache();
    void closing_the_window_ends_the_walk_at_once_data();
    void closing_the_window_ends_the_walk_at_once();

private:
    // Closes the window, as its close button would, once path is first asked for.
    void close_once_asked_for(QTimer &closer, const QString &path);
};

void TestWalkStop::close_once_asked_for(QTimer &closer, const QString &path)
{
    connect(&closer, &QTimer::timeout, window_.get(), [this, &closer, path] {
        if (site_->hits(path) > 0) {
            closer.stop();
            window_->close();
        }
    });
    closer.start(5);
}

void TestWalkStop::initTestCase()
{
    serve_opaque_segments();
    // As the program does at start-up: the message boxes' own buttons speak Chinese.
    QVERIFY2(install_qt_chinese(*qApp), "Qt's Chinese translation is missing (./scripts/install-deps.sh)");
}

// During a walk the start button stops it; a walk asked for meanwhile by any other way
// (a retry, a direct call) starts nothing.
void TestWalkStop::start_button_stops_and_no_second_walk_starts()
{
    choose_lessons({"1001", "1004"});
    int tries = 0;
    QString tooltip;
    QTimer other_starts;
    connect(&other_starts, &QTimer::timeout, this, [&] {
        if (!window_->downloading())
            return;
        ++tries;
        tooltip = window_->btn_down->toolTip();
        select_rows({"1004"});
        window_->selection_menu()->retry_action->trigger();
        window_->walk()->run(window_->dict_subject.entries(), save_root_->path(), kGrade);
    });
    other_starts.start(0);
    ConsoleCapture console;
    window_->btn_down->click();
    other_starts.stop();

    QVERIFY(tries > 0);
    QVERIFY2(tooltip.startsWith(QStringLiteral("停止下载")), qPrintable(tooltip));
    QCOMPARE(console.lines().count("开始下载:"), 2);
    QCOMPARE(read_lines(save_root_->path() + "/ydown.txt").size(), 2);
    QCOMPARE(window_->btn_down->text(), QStringLiteral("开始下载"));
    QVERIFY(window_->btn_down->isEnabled());
}

void TestWalkStop::stop_ends_the_walk_at_once_data()
{
    QTest::addColumn<QString>("slow");
    QTest::addColumn<bool>("drip");
    QTest::addColumn<QStringList>("done");
    QTest::addColumn<QString>("stopped");
    QTest::newRow("segment stalls") << "/hls/1001/seg2.ts" << false << QStringList{} << "1001";
    QTest::newRow("segment drips") << "/hls/1001/seg2.ts" << true << QStringList{} << "1001";
    QTest::newRow("lesson page drips") << "/lesson/1001.html" << true << QStringList{} << "1001";
    QTest::newRow("second lesson's segment stalls") << "/hls/1004/seg2.ts" << false << QStringList{"1001"} << "1004";
}

// Stopped while a transfer hangs, the walk ends before that transfer could time out (the
// server saw one request and, for a drip, the client hanging up): no message, nothing
// recorded for the stopped lesson, its whole segments kept, the lessons after it waiting.
void TestWalkStop::stop_ends_the_walk_at_once()
{
    QFETCH(QString, slow);
    QFETCH(bool, drip);
    QFETCH(QStringList, done);
    QFETCH(QString, stopped);

    choose_lessons({"1001", "1004", "1005"});
    if (drip)
        site_->set_drip(slow);
    else
        site_->set_delay(slow, 3000);
    ConsoleCapture console;
    ModalAnswerer answerer;
    start_and_stop_when([&] { return site_->hits(slow) > 0; });

    QVERIFY(!window_->downloading());
    QCOMPARE(answerer.seen.size(), 0);
    QCOMPARE(site_->hits(slow), 1);
    if (drip)
        QTRY_COMPARE(site_->hangups(), 1);
    QStringList recorded;
    for (const QString &id : done) {
        recorded << file_name(id) + id;
        QCOMPARE(read_file(output(id)), expected_output(id));
        QCOMPARE(state_of(id), State::Done);
    }
    QCOMPARE(read_lines(save_root_->path() + "/ydown.txt"), recorded);
    QVERIFY(!QFile::exists(output(stopped)));
    QCOMPARE(state_of(stopped), State::Stopped);
    QCOMPARE(tooltip_of(stopped), "一师一优-" + stopped + "\n已停止：再次下载时从已下载的分段继续");
    // The row shows its end in colour, however little of it had arrived.
    QTableWidget *table = window_->tableWidget;
    const QImage picture = table->viewport()->grab().toImage();
    const QRect cell = lesson_cell(*window_, row_of(stopped));
    QCOMPARE(QColor(picture.pixel(cell.right() - 3, cell.top() + 3)), ProgressDelegate::fill_colour(State::Stopped));
    QCOMPARE(state_of("1005"), State::Waiting);
    // Whatever reached the cache is whole and stays there for the next start.
    if (slow.startsWith("/hls/")) {
        const QStringList files = tree(cache_folder(stopped));
        QVERIFY2(files.contains(".orvanta-lesson"), qPrintable(files.join('|')));
        for (const QString &file : files) {
            if (file == ".orvanta-lesson" || LessonCache::is_sidecar_name(file))
                continue;
            const int index = file.mid(3, 1).toInt();
            const QString segment = QStringLiteral("seg%1.ts").arg(index);
            QVERIFY2(cache_folder(stopped) + "/" + file == cached(stopped, segment) && index != 2, qPrintable(files.join('|')));
            QVERIFY2(files.contains(LessonCache::sidecar_name(file)), qPrintable(files.join('|')));
            QCOMPARE(read_file(cache_folder(stopped) + "/" + file), segment_bytes(stopped, index));
        }
    }
    QCOMPARE(console.lines().last(), QStringLiteral("已停止下载"));
    QCOMPARE(console.lines().count(QStringLiteral("已停止下载")), 1);
    QCOMPARE(window_->btn_down->text(), QStringLiteral("开始下载"));
    QVERIFY(window_->btn_down->isEnabled());
    QVERIFY2(window_->label->text().startsWith(QStringLiteral("已停止下载：完成 %1 课，跳过 0 课，失败 0 课").arg(done.size())),
             qPrintable(window_->label->text()));
}

// "重新下载" on a stopped and a waiting row fetches only what the cache lacks, and the
// videos equal those of a download that was never stopped.
void TestWalkStop::stopped_walk_resumes_from_its_cache()
{
    choose_lessons({"1001", "1004"});
    const QString slow = "/hls/1001/seg2.ts";
    site_->set_delay(slow, 3000);
    ModalAnswerer answerer;
    start_and_stop_when([&] {
        return site_->hits(slow) > 0 && QFile::exists(LessonCache::sidecar_name(cached("1001", "seg1.ts")));
    });
    QCOMPARE(state_of("1001"), State::Stopped);
    QCOMPARE(state_of("1004"), State::Waiting);

    site_->set_delay(slow, 0);
    select_rows({"1001", "1004"});
    QAction *retry = window_->selection_menu()->retry_action;
    QVERIFY(retry->isEnabled());
    ConsoleCapture console;
    retry->trigger();

    QCOMPARE(answerer.seen.size(), 0);
    for (const QString id : {"1001", "1004"}) {
        QCOMPARE(state_of(id), State::Done);
        QCOMPARE(read_file(output(id)), expected_output(id));
    }
    QCOMPARE(read_lines(save_root_->path() + "/ydown.txt"),
             (QStringList{file_name("1001") + "1001", file_name("1004") + "1004"}));
    // The cache keeps what a one-by-one walk would have: the segments before the stopped one,
    // the first of which is asked for again only as its last bytes (the site gives no validators).
    QCOMPARE(site_->hits("/hls/1001/seg1.ts"), 2);
    QCOMPARE(site_->hits(slow), 2);
    QVERIFY(!QFile::exists(cache_folder("1001")));
    // Done rows are walked again only on request, past the duplicate prompt.
    QCOMPARE(window_->selection_menu()->retry_rows(), (QVector<int>{row_of("1001"), row_of("1004")}));
}

void TestWalkStop::closing_the_window_ends_the_walk_at_once_data()
{
    QTest::addColumn<QString>("slow");
    QTest::addColumn<bool>("drip");
    QTest::addColumn<QStringList>("left");
    const QStringList started = {"cache/", "ydown.txt", kGrade + "/"};
    QTest::newRow("segment stalls") << "/hls/1001/seg2.ts" << false << started;
    QTest::newRow("segment drips") << "/hls/1001/seg2.ts" << true << started;
    QTest::newRow("lesson page drips") << "/lesson/1001.html" << true << QStringList{};
}

// Closed while a transfer hangs, the walk ends before that transfer could time out (the
// server saw one request and, for a drip, the client hanging up), shows nothing, records
// nothing and leaves no file of the unfinished lesson.
void TestWalkStop::closing_the_window_ends_the_walk_at_once()
{
    QFETCH(QString, slow);
    QFETCH(bool, drip);
    QFETCH(QStringList, left);

    choose_lessons({"1001", "1004"});
    if (drip)
        site_->set_drip(slow);
    else
        site_->set_delay(slow, 3000);
    QTimer closer;
    close_once_asked_for(closer, slow);
    ModalAnswerer answerer(QMessageBox::Yes);
    window_->btn_down->click();

    QVERIFY(!window_->downloading());
    QVERIFY(!window_->isVisible());
    // Only the question before closing came up.
    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(answerer.seen[0].text, QStringLiteral("正在下载，确定停止并退出吗？"));
    QCOMPARE(site_->hits(slow), 1);
    if (drip)
        QTRY_COMPARE(site_->hangups(), 1);
    // What stays is the lesson's cache of whole segments, for the next start: no partial
    // file, no output.
    const QStringList files = tree(save_root_->path());
    for (const QString &path : left)
        QVERIFY2(files.contains(path), qPrintable(files.join('|')));
    for (const QString &path : files) {
        QVERIFY2(path.endsWith('/') || path == "ydown.txt" || (path.startsWith("cache/") && (path.endsWith(".ts") || path.endsWith(".ts.about") || path.endsWith("/.orvanta-lesson"))),
                 qPrintable(files.join('|')));
    }
    QCOMPARE(read_file(save_root_->path() + "/ydown.txt"), QByteArray(left.isEmpty() ? "<missing>" : ""));
    QVERIFY(!QFile::exists(output("1004")));
}

void TestWalkStop::closing_during_a_walk_asks_first_data()
{
    QTest::addColumn<int>("answer");
    QTest::newRow("No: the walk goes on") << int(QMessageBox::No);
    QTest::newRow("Yes: stopped and closed") << int(QMessageBox::Yes);
}

void TestWalkStop::closing_during_a_walk_asks_first()
{
    QFETCH(int, answer);
    choose_lessons({"1001", "1004"});
    const QString slow = "/hls/1001/seg2.ts";
    site_->set_delay(slow, 600);
    QTimer closer;
    close_once_asked_for(closer, slow);
    ModalAnswerer answerer{QMessageBox::StandardButton(answer)};
    window_->btn_down->click();

    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(answerer.seen[0].caption, QStringLiteral("提示"));
    QCOMPARE(answerer.seen[0].text, QStringLiteral("正在下载，确定停止并退出吗？"));
    QVERIFY(answerer.seen[0].buttons == (QMessageBox::Yes | QMessageBox::No));
    QCOMPARE(answerer.seen[0].default_button, QMessageBox::No);
    if (answer == QMessageBox::No) {
        QVERIFY(window_->isVisible());
        QCOMPARE(read_file(output("1001")), expected_output("1001"));
        QCOMPARE(read_file(output("1004")), expected_output("1004"));
        return;
    }
    verify_walk_ended_keeping_both();
}

// The course picker goes with the main window, so no window is left to keep the program.
void TestWalkStop::closing_the_window_closes_the_picker()
{
    choose_lessons({"1001"});
    QVERIFY(window_->t && window_->t->isVisible());
    window_->close();
    QVERIFY(!window_->isVisible());
    QVERIFY(!window_->t || !window_->t->isVisible());
    for (QWidget *widget : QApplication::topLevelWidgets())
        QVERIFY2(!widget->isVisible(), qPrintable(widget->metaObject()->className() + QStringLiteral(" ") + widget->windowTitle()));
}

#ifndef Q_OS_WIN
// Ctrl+C, `kill` or the terminal that started the program closed, in the middle of a
// lesson: the program, run as main runs it, ends as a window close does, without the
// question before closing; the partial file and the folder's lock go, both lessons stay
// queued.
void TestWalkStop::end_signals_end_the_program_as_a_close_does_data()
{
    QTest::addColumn<int>("signal_number");
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void TestWalkStop::end_signals_end_the_program_as_a_close_does()
{
    QFETCH(int, signal_number);
    choose_lessons({"1001", "1004"});
    const QString slow = "/hls/1001/seg2.ts";
    site_->set_delay(slow, 3000);
    const QString partial = output("1001") + ".part";
    bool sent = false;
    QTimer watcher;
    connect(&watcher, &QTimer::timeout, window_.get(), [&] {
        if (!window_->downloading() || site_->hits(slow) == 0 || !QFile::exists(partial))
            return;
        watcher.stop();
        sent = true;
        std::raise(signal_number);
    });
    watcher.start(5);
    QTimer start;
    start.setSingleShot(true);
    connect(&start, &QTimer::timeout, window_->btn_down, &QPushButton::click);
    start.start(0);
    // Should the end never come, the event loop is left all the same.
    bool gave_up = false;
    QTimer patience;
    patience.setSingleShot(true);
    connect(&patience, &QTimer::timeout, qApp, [&] {
        gave_up = true;
        QCoreApplication::quit();
    });
    patience.start(20000);
    ModalAnswerer answerer;
    const int status = ProgramEnd::run(*qApp, *window_);

    QVERIFY(sent);
    QVERIFY(!gave_up);
    QCOMPARE(status, 0);
    QVERIFY(answerer.seen.isEmpty());
    QVERIFY(!window_->downloading());
    QVERIFY(!QFile::exists(partial));
    QVERIFY(!QFile::exists(save_root_->path() + "/" + WalkLock::file_name()));
    verify_walk_ended_keeping_both();
}
#endif

// An end asked for by the system (SIGTERM, a console closed) while the duplicate prompt
// waits for an answer: the prompt goes, the walk ends, the lesson stays queued.
void TestWalkStop::ending_the_program_dismisses_open_questions()
{
    choose_lessons({"1001", "1004"});
    QFile record(save_root_->path() + "/ydown.txt");
    QVERIFY(record.open(QIODevice::WriteOnly));
    record.write((file_name("1001") + "1001\n").toUtf8());
    record.close();
    int questions = 0;
    ModalAnswerer answerer([&](QWidget *) {
        ++questions;
        window_->end_program();
    });
    window_->btn_down->click();

    QCOMPARE(questions, 1);
    QVERIFY(!window_->downloading());
    QVERIFY(!window_->isVisible());
    QVERIFY(QApplication::activeModalWidget() == nullptr);
    verify_walk_ended_keeping_both();
}

// A log-off or shut-down ends the process as soon as the window has been told: the merge's
// partial file and the save folder's lock must be gone, and the queue stored, by the time
// the call returns, not when the walk unwinds later.
void TestWalkStop::session_end_cleans_up_before_returning()
{
    choose_lessons({"1001", "1004"});
    const QString slow = "/hls/1001/seg2.ts";
    site_->set_delay(slow, 3000);
    const QString partial = output("1001") + ".part";
    const QString lock = save_root_->path() + "/" + WalkLock::file_name();
    bool ended = false;
    bool part_seen = false;
    bool lock_seen = false;
    QStringList left_at_return;
    bool queue_stored = false;
    QTimer watcher;
    connect(&watcher, &QTimer::timeout, window_.get(), [&] {
        if (!window_->downloading() || site_->hits(slow) == 0 || !QFile::exists(partial))
            return;
        watcher.stop();
        part_seen = true;
        lock_seen = QFile::exists(lock);
        window_->end_with_session();
        ended = true;
        for (const QString &path : tree(save_root_->path())) {
            if (path.endsWith(".part") || path == WalkLock::file_name())
                left_at_return.append(path);
        }
        queue_stored = QSettings().contains(SavedQueue::key());
    });
    watcher.start(5);
    ModalAnswerer answerer;
    window_->btn_down->click();

    QVERIFY(ended);
    QVERIFY(part_seen);
    QVERIFY(lock_seen);
    QCOMPARE(left_at_return, QStringList());
    QVERIFY(queue_stored);
    QVERIFY(answerer.seen.isEmpty());
    // The walk then unwinds as after a close, if the process lives on that long.
    QVERIFY(!window_->downloading());
    verify_walk_ended_keeping_both();
}

namespace {
std::atomic<bool> merge_in_last_sync{false};
std::atomic<bool> session_ending{false};

// Holds the merge in its last sync until the session ends, and a moment longer: a session
// end that does not wait for the merge returns while its partial file is still there.
void hold_last_sync()
{
    merge_in_last_sync = true;
    for (int waited = 0; !session_ending && waited < 10000; waited += 5)
        QThread::msleep(5);
    QThread::msleep(200);
}
} // namespace

// The session ends while the merge's worker is busy in the last sync of the output (a slow
// disk): the call returns only once the worker has stopped and removed the partial file.
void TestWalkStop::session_end_waits_for_the_merge_in_its_last_sync()
{
    choose_lessons({"1001", "1004"});
    const QString partial = output("1001") + ".part";
    merge_in_last_sync = false;
    session_ending = false;
    LessonMerge::set_final_sync_hook(&hold_last_sync);
    bool ended = false;
    bool part_seen = false;
    QStringList left_at_return;
    QTimer watcher;
    connect(&watcher, &QTimer::timeout, window_.get(), [&] {
        if (!merge_in_last_sync)
            return;
        watcher.stop();
        part_seen = QFile::exists(partial);
        session_ending = true;
        window_->end_with_session();
        ended = true;
        for (const QString &path : tree(save_root_->path())) {
            if (path.endsWith(".part"))
                left_at_return.append(path);
        }
    });
    watcher.start(5);
    ModalAnswerer answerer;
    window_->btn_down->click();
    LessonMerge::set_final_sync_hook(nullptr);

    QVERIFY(ended);
    QVERIFY(part_seen);
    QCOMPARE(left_at_return, QStringList());
    QVERIFY(!QFile::exists(output("1001")));
    QVERIFY(!window_->downloading());
}

QTEST_MAIN(TestWalkStop)
#include "tst_walkstop.moc"
