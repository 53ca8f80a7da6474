/*
 * Runs an AfterWalkCountdown through its two endings, running out and being refused, with its
 * static timing cut to milliseconds. Each test sets an action in the options, builds a box on them
 * and on the power action, and lets the event loop drive the box's timer. What was carried out is
 * read from the recorder, never from the box. The timing is shared by all boxes, so init sets it
 * and cleanup puts the default back.
 */
#include "afterwalkcountdown.h"
#include "recordedpoweraction.h"
#include "scratchsettings.h"
#include "walkoptions.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <memory>

// The data tables carry the enum in a QVariant, which needs it known as a metatype.
Q_DECLARE_METATYPE(AfterWalk)

using namespace std::chrono_literals;

// The box after a walk counts down from its showing, runs the chosen action once when it
// runs out, and keeps the computer on when the user says no; either way the choice goes
// back to 无操作.
class TestAfterWalkCountdown : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void text_counts_down_data();
    void text_counts_down();
    void running_out_runs_the_action_once_data();
    void running_out_runs_the_action_once();
    void cancelling_keeps_the_computer_on_data();
    void cancelling_keeps_the_computer_on();

private:
    std::unique_ptr<ScratchSettings> settings_;
    // Never passed to the box; its runs list shows which actions were carried out.
    std::unique_ptr<RecordedPowerAction> recorded_;
    std::unique_ptr<WalkOptions> options_;
    std::unique_ptr<PowerAction> power_;
};

void TestAfterWalkCountdown::init()
{
    settings_ = std::make_unique<ScratchSettings>();
    recorded_ = std::make_unique<RecordedPowerAction>();
    options_ = std::make_unique<WalkOptions>();
    power_ = std::make_unique<PowerAction>();
    // Three ticks of 10 ms: a whole count takes about 30 ms.
    AfterWalkCountdown::timing = {3, 10ms};
}

void TestAfterWalkCountdown::cleanup()
{
    AfterWalkCountdown::timing = AfterWalkCountdown::Timing();
    power_.reset();
    options_.reset();
    recorded_.reset();
    settings_.reset();
}

void TestAfterWalkCountdown::text_counts_down_data()
{
    QTest::addColumn<AfterWalk>("action");
    QTest::addColumn<QString>("name");
    QTest::newRow("shut down") << AfterWalk::ShutDown << "关机";
    QTest::newRow("sleep") << AfterWalk::Sleep << "睡眠";
}

// "60 秒后关机" from the start, one second less at each tick, not counting before it shows.
void TestAfterWalkCountdown::text_counts_down()
{
    QFETCH(AfterWalk, action);
    QFETCH(QString, name);
    options_->set_after_walk(action);
    // init has shortened the timing, so the default is put back to see the real starting text;
    // this box is never shown.
    AfterWalkCountdown::timing = AfterWalkCountdown::Timing();
    QCOMPARE(AfterWalkCountdown(*options_, *power_).text(), "60 秒后" + name);

    AfterWalkCountdown::timing = {3, 10ms};
    AfterWalkCountdown box(*options_, *power_);
    QCOMPARE(box.action(), action);
    QVERIFY(box.findChild<QLabel *>()->text() == box.text());
    QStringList shown{box.text()};
    QTimer *ticks = box.findChild<QTimer *>();
    QVERIFY(ticks);
    QVERIFY(!ticks->isActive());
    // Qt calls slots in the order they were connected, so the box has handled the tick before its
    // text is noted. The other way round, the first tick would note "3" again.
    connect(ticks, &QTimer::timeout, &box, [&] {
        // The third tick hides the box, so the list ends at "1" and gets no fourth entry.
        if (box.isVisible())
            shown << box.text();
    });
    box.show();
    QTRY_VERIFY(!box.isVisible());
    QCOMPARE(shown, (QStringList{"3 秒后" + name, "2 秒后" + name, "1 秒后" + name}));
}

void TestAfterWalkCountdown::running_out_runs_the_action_once_data()
{
    text_counts_down_data();
}

void TestAfterWalkCountdown::running_out_runs_the_action_once()
{
    QFETCH(AfterWalk, action);
    options_->set_after_walk(action);
    // Made after the action is set, so the one change it counts is the return to Nothing.
    QSignalSpy changed(options_.get(), &WalkOptions::after_walk_changed);
    AfterWalkCountdown box(*options_, *power_);
    box.show();
    QVERIFY(recorded_->runs.isEmpty());

    QTRY_COMPARE(recorded_->runs, QVector<AfterWalk>{action});
    QVERIFY(!box.isVisible());
    QCOMPARE(box.result(), int(QDialog::Accepted));
    QCOMPARE(options_->after_walk(), AfterWalk::Nothing);
    QCOMPARE(changed.size(), 1);
    // Ten ticks later, still once.
    QTest::qWait(100);
    QCOMPARE(recorded_->runs.size(), 1);
}

void TestAfterWalkCountdown::cancelling_keeps_the_computer_on_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("取消") << "button";
    QTest::newRow("Esc") << "escape";
    QTest::newRow("window closed") << "close";
}

void TestAfterWalkCountdown::cancelling_keeps_the_computer_on()
{
    QFETCH(QString, how);
    // Long ticks: the box is answered before it would run out.
    AfterWalkCountdown::timing = {3, 10s};
    options_->set_after_walk(AfterWalk::ShutDown);
    AfterWalkCountdown box(*options_, *power_);
    box.show();
    // The mouse and key events below need a window that is really on screen.
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    QTimer *ticks = box.findChild<QTimer *>();
    QVERIFY(ticks->isActive());
    QCOMPARE(box.cancel_button()->text(), QStringLiteral("取消"));
    QVERIFY(!box.cancel_button()->toolTip().isEmpty());

    if (how == "button")
        QTest::mouseClick(box.cancel_button(), Qt::LeftButton);
    else if (how == "escape")
        QTest::keyClick(&box, Qt::Key_Escape);
    else
        QVERIFY(box.close());

    QVERIFY(!box.isVisible());
    QCOMPARE(box.result(), int(QDialog::Rejected));
    QCOMPARE(options_->after_walk(), AfterWalk::Nothing);
    QVERIFY(!ticks->isActive());
    // Ran out now, it would shut down: the stopped count never gets there.
    ticks->setInterval(1);
    // At 1 ms a tick, 50 ms would be ample for three ticks if the timer still ran; setInterval
    // does not start a stopped one.
    QTest::qWait(50);
    QCOMPARE(recorded_->runs, QVector<AfterWalk>());
}

QTEST_MAIN(TestAfterWalkCountdown)
#include "tst_afterwalkcountdown.moc"
