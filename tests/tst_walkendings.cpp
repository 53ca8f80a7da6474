#include "afterwalkaction.h"
#include "afterwalkcountdown.h"
#include "downloadwalk.h"
#include "freespacecheck.h"
#include "lessonmerge.h"
#include "modalanswerer.h"
#include "opaquesegments.h"
#include "optionsbutton.h"
#include "poweraction.h"
#include "qttranslation.h"
#include "selectionrows.h"
#include "shorttimeouts.h"
#include "tooltiptext.h"
#include "walkfixture.h"
#include "walkoptions.h"

#include <QFileInfo>
#include <QPushButton>
#include <QSemaphore>
#include <QTableWidget>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <functional>

namespace {

const QStringList kLessons = {"4001", "4002", "4003"};

// The first lesson's merge waits here, on its own thread, until the test has seen its row.
QSemaphore merge_may_finish;
std::atomic<bool> merge_held{false};
void hold_the_first_merge()
{
    if (!merge_held.exchange(true))
        merge_may_finish.tryAcquire(1, 10000);
}

} // namespace

// How a walk ends and what its rows say on the way: the phases, sizes and counts of the
// rows and the status line, the computer's sleep or shut-down when chosen, and the stop
// before a lesson that the disk has no room for.
class TestWalkEndings : public QObject, protected WalkFixture {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void rows_tell_phase_size_and_end();
    void after_walk_follows_only_a_walk_that_ended_by_itself_data();
    void after_walk_follows_only_a_walk_that_ended_by_itself();
    void no_room_stops_the_walk_before_the_segments();
    void speed_limit_reaches_the_engine();

private:
    // Starts the walk of the chosen lessons and runs watch every few milliseconds while it
    // goes; returns the boxes that came up, answered with OK.
    QVector<ModalAnswerer::Seen> walk(const std::function<void()> &watch = {});
};

void TestWalkEndings::initTestCase()
{
    QVERIFY(install_qt_chinese(*qApp));
    serve_opaque_segments();
}

void TestWalkEndings::init()
{
    set_up();
    for (const QString &id : kLessons)
        publish_lesson(id);
    publish_week();
    open_window(short_timeouts());
    choose_lessons(kLessons);
    QCOMPARE(window_->tableWidget->rowCount(), kLessons.size());
}

void TestWalkEndings::cleanup()
{
    PowerAction::stand_in = {};
    AfterWalkCountdown::timing = {};
    FreeSpaceCheck::set_free_space({});
    LessonMerge::set_final_sync_hook(nullptr);
    tear_down();
}

QVector<ModalAnswerer::Seen> TestWalkEndings::walk(const std::function<void()> &watch)
{
    QTimer watcher;
    if (watch) {
        connect(&watcher, &QTimer::timeout, this, watch);
        watcher.start(2);
    }
    ModalAnswerer answerer;
    window_->btn_down->click();
    watcher.stop();
    return answerer.seen;
}

// A lesson's row reads its page, counts its segments with the size so far against the
// estimate, says it merges after the last segment while the merge is still at work, and
// ends with the size of its video; the status line counts the lessons done and failed.
void TestWalkEndings::rows_tell_phase_size_and_end()
{
    merge_held = false;
    LessonMerge::set_final_sync_hook(hold_the_first_merge);
    bool released = false;
    QStringList seen;
    QStringList status;
    const auto note = [&] {
        const QString tip = tooltip_text(tooltip_of(*window_, "4001"));
        if (seen.isEmpty() || seen.last() != tip)
            seen << tip;
        if (tip.contains(QStringLiteral("正在合并分段")) && !released) {
            released = true;
            merge_may_finish.release();
        }
        if (window_->downloading() && (status.isEmpty() || status.last() != window_->label->text()))
            status << window_->label->text();
    };
    // Every change of a cell is seen as it is made, not only those a timer would catch.
    connect(window_->tableWidget->model(), &QAbstractItemModel::dataChanged, this, note);
    const QVector<ModalAnswerer::Seen> boxes = walk(note);
    QVERIFY2(boxes.isEmpty(), boxes.isEmpty() ? "" : qPrintable(boxes.first().text));
    const QString joined = seen.join(QStringLiteral(" | "));
    QVERIFY2(!seen.filter(QRegularExpression("\n读取页面$")).isEmpty(), qPrintable(joined));
    QVERIFY2(!seen.filter(QRegularExpression("\n正在下载：[1-3]/3 个分段 · [0-9.]+ / 约 [0-9.]+ [KMG]B")).isEmpty(),
             qPrintable(joined));
    QVERIFY2(!seen.filter(QRegularExpression("\n正在合并分段$")).isEmpty(), qPrintable(joined));
    // The order of the phases, each seen at least once.
    int reading = -1, counting = -1, merging = -1;
    for (int i = 0; i < seen.size(); ++i) {
        if (reading < 0 && seen[i].endsWith(QStringLiteral("读取页面")))
            reading = i;
        if (counting < 0 && seen[i].contains(QStringLiteral("个分段")))
            counting = i;
        if (merging < 0 && seen[i].contains(QStringLiteral("正在合并分段")))
            merging = i;
    }
    QVERIFY2(reading < counting && counting < merging, qPrintable(joined));
    const qint64 size = QFileInfo(output("4001")).size();
    QVERIFY(size > 0);
    // The segments here are bytes that are no media: joined as they are, which the row adds.
    const QString done = tooltip_text(tooltip_of(*window_, "4001")).section('\n', 1);
    QVERIFY2(done.startsWith(QStringLiteral("下载完成：") + LessonMeter::size_text(size) + QStringLiteral("，")),
             qPrintable(done));
    QVERIFY2(!status.filter(QRegularExpression("^正在下载第 2/3 课：一师一优-4002 · .*完成 1 · 失败 0")).isEmpty(),
             qPrintable(status.join(" | ")));
}

void TestWalkEndings::after_walk_follows_only_a_walk_that_ended_by_itself_data()
{
    QTest::addColumn<int>("choice");
    QTest::addColumn<bool>("stop");
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<QStringList>("actions");
    QTest::newRow("睡眠 after the walk, the countdown runs out")
        << int(AfterWalk::Sleep) << false << false << QStringList{"睡眠"};
    QTest::newRow("关机 after the walk, the countdown runs out")
        << int(AfterWalk::ShutDown) << false << false << QStringList{"关机"};
    QTest::newRow("关机, 取消 in the countdown") << int(AfterWalk::ShutDown) << false << true << QStringList{};
    QTest::newRow("关机, but the walk was stopped") << int(AfterWalk::ShutDown) << true << false << QStringList{};
    QTest::newRow("无操作") << int(AfterWalk::Nothing) << false << false << QStringList{};
}

void TestWalkEndings::after_walk_follows_only_a_walk_that_ended_by_itself()
{
    QFETCH(int, choice);
    QFETCH(bool, stop);
    QFETCH(bool, cancel);
    QFETCH(QStringList, actions);
    QStringList done;
    PowerAction::stand_in = [&](AfterWalk action) {
        done << PowerAction::name_of(action);
        return QString();
    };
    AfterWalkCountdown::timing = {3, std::chrono::milliseconds(20)};
    WalkOptions &options = window_->options_button()->options();
    options.set_after_walk(AfterWalk(choice));
    bool stopped = false;
    const QVector<ModalAnswerer::Seen> boxes = walk([&] {
        if (stop && !stopped && window_->downloading()) {
            stopped = true;
            window_->btn_down->click();
        }
    });
    QVERIFY(boxes.isEmpty());
    // The box is up as the walk returns, and counts down on its own.
    AfterWalkCountdown *box = window_->after_walk()->countdown();
    const bool countdown_seen = box != nullptr;
    if (box) {
        QVERIFY(box->isVisible());
        QVERIFY2(box->text().endsWith(PowerAction::name_of(AfterWalk(choice))), qPrintable(box->text()));
        if (cancel)
            box->cancel_button()->click();
    }
    QTRY_VERIFY(!window_->after_walk()->countdown());
    QCOMPARE(done, actions);
    QCOMPARE(countdown_seen, !stop && choice != int(AfterWalk::Nothing));
    // Whatever happened, the next walk asks again.
    QCOMPARE(int(options.after_walk()), stop ? choice : int(AfterWalk::Nothing));
}

// Too little room on the save folder's disk for the first lesson: the walk stops before
// any segment is fetched, every lesson still waits for the next start, and one box says
// how much the lesson needs.
void TestWalkEndings::no_room_stops_the_walk_before_the_segments()
{
    FreeSpaceCheck::set_free_space([](const QString &) { return qint64(1) << 20; });
    site_->clear_requests();
    const QVector<ModalAnswerer::Seen> boxes = walk();
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(boxes.first().text.startsWith(QStringLiteral("磁盘空间不足：这一课约需 ")), qPrintable(boxes.first().text));
    QVERIFY2(boxes.first().text.contains(QStringLiteral("，可用 1.0 MB")), qPrintable(boxes.first().text));
    QVERIFY2(site_->requests().filter(".ts").isEmpty(), qPrintable(site_->requests().join(' ')));
    for (const QString &id : kLessons) {
        QCOMPARE(state_of(id), State::Waiting);
        QVERIFY(!QFileInfo::exists(output(id)));
    }
    QVERIFY2(tooltip_text(tooltip_of(*window_, "4001")).contains(QStringLiteral("等待下载：磁盘空间不足")),
             qPrintable(tooltip_of(*window_, "4001")));
    QCOMPARE(window_->unfinished_entries().size(), kLessons.size());
    // With room again, the next start takes every lesson.
    FreeSpaceCheck::set_free_space({});
    QVERIFY(walk().isEmpty());
    for (const QString &id : kLessons)
        QCOMPARE(state_of(id), State::Done);
}

void TestWalkEndings::speed_limit_reaches_the_engine()
{
    WalkOptions &options = window_->options_button()->options();
    options.set_speed_limit(512 * 1024);
    QCOMPARE(window_->walk()->engine().receive_limit(), qint64(512 * 1024));
    options.set_speed_limit(0);
    QCOMPARE(window_->walk()->engine().receive_limit(), qint64(0));
}

QTEST_MAIN(TestWalkEndings)
#include "tst_walkendings.moc"
