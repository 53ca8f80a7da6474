#include "walknotice.h"

#include <QPointer>
#include <QSystemTrayIcon>
#include <QWidget>
#include <QtTest>

namespace {

const QString kTitle = QStringLiteral("Velmora 课程视频下载 1.1");
const QString kSummary = QStringLiteral("下载完成：完成 11 课，失败 1 课");

// The program's window, and another window of the desktop that may be the active one.
struct Desktop {
    Desktop()
    {
        window.setWindowTitle(kTitle);
        window.resize(300, 200);
        other.resize(300, 200);
        window.show();
        other.show();
    }
    bool activate(QWidget &which)
    {
        which.activateWindow();
        return QTest::qWaitForWindowActive(&which);
    }
    QWidget window;
    QWidget other;
};

// Records what a WalkNotice does to the desktop, and lets it do it.
struct NoticeRecorder {
    NoticeRecorder(WalkNotice &notice, bool tray)
    {
        notice.alert = [this](QWidget *window) { alerted.append(window); };
        notice.tray_available = [tray] { return tray; };
        const auto show = notice.show_message;
        notice.show_message = [this, show](QSystemTrayIcon *icon, const QString &title, const QString &summary,
                                           bool failures) {
            messages.append({title, summary, failures ? "failures" : "all done"});
            icon_shown = icon->isVisible();
            show(icon, title, summary, failures);
        };
    }
    QVector<QWidget *> alerted;
    QVector<QStringList> messages; // title, summary, and whether lessons failed
    bool icon_shown = false;
};

} // namespace

class TestWalkNotice : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void tells_a_user_elsewhere_data();
    void tells_a_user_elsewhere();
    void clicked_message_brings_the_window_forward_data();
    void clicked_message_brings_the_window_forward();
    void unclicked_icon_goes_after_its_time();
};

void TestWalkNotice::tells_a_user_elsewhere_data()
{
    QTest::addColumn<bool>("window_active");
    QTest::addColumn<bool>("tray");
    QTest::addColumn<bool>("failures");
    QTest::addColumn<int>("alerts");
    QTest::addColumn<QVector<QStringList>>("messages");
    const QVector<QStringList> none;
    QTest::newRow("the window is active") << true << true << false << 0 << none;
    QTest::newRow("another window is active") << false << true << false << 1
                                               << QVector<QStringList>{{kTitle, kSummary, "all done"}};
    QTest::newRow("lessons failed") << false << true << true << 1
                                    << QVector<QStringList>{{kTitle, kSummary, "failures"}};
    QTest::newRow("no notification area") << false << false << false << 1 << none;
}

// A walk that ends while the user is in another window: the taskbar button asks for
// attention and, where there is a notification area, the summary comes as a message from
// a tray icon shown for it. In the window itself the summary box is enough.
void TestWalkNotice::tells_a_user_elsewhere()
{
    QFETCH(bool, window_active);
    QFETCH(bool, tray);
    QFETCH(bool, failures);
    QFETCH(int, alerts);
    QFETCH(QVector<QStringList>, messages);
    Desktop desktop;
    WalkNotice notice(&desktop.window);
    desktop.window.setWindowTitle(kTitle + QStringLiteral(" - 正在下载第 12/12 课，总进度 99%"));
    NoticeRecorder recorder(notice, tray);
    QVERIFY(desktop.activate(window_active ? desktop.window : desktop.other));

    notice.walk_ended(kSummary, failures);

    QCOMPARE(recorder.alerted, QVector<QWidget *>(alerts, &desktop.window));
    QCOMPARE(recorder.messages, messages);
    QCOMPARE(recorder.icon_shown, !messages.isEmpty());
    QCOMPARE(notice.tray_icon() != nullptr, !messages.isEmpty());
    if (notice.tray_icon()) {
        QVERIFY(notice.tray_icon()->isVisible());
        QVERIFY(!notice.tray_icon()->icon().isNull());
    }
}

void TestWalkNotice::clicked_message_brings_the_window_forward_data()
{
    QTest::addColumn<bool>("minimized");
    QTest::addColumn<QString>("click"); // on the message, or the icon: a click or its menu
    QTest::addColumn<bool>("forward");
    QTest::newRow("behind another window, message clicked") << false << "message" << true;
    QTest::newRow("minimized, message clicked") << true << "message" << true;
    QTest::newRow("behind another window, icon clicked") << false << "icon" << true;
    QTest::newRow("the icon's menu asked for") << false << "menu" << false;
}

// A click on the message (or on its icon) raises and activates the window, and the icon
// goes away.
void TestWalkNotice::clicked_message_brings_the_window_forward()
{
    QFETCH(bool, minimized);
    QFETCH(QString, click);
    QFETCH(bool, forward);
    Desktop desktop;
    WalkNotice notice(&desktop.window);
    NoticeRecorder recorder(notice, true);
    QVERIFY(desktop.activate(desktop.other));
    if (minimized)
        desktop.window.showMinimized();
    notice.walk_ended(kSummary);
    const QPointer<QSystemTrayIcon> icon = notice.tray_icon();
    QVERIFY(icon);

    if (click == "message")
        Q_EMIT icon->messageClicked();
    else
        Q_EMIT icon->activated(click == "icon" ? QSystemTrayIcon::Trigger : QSystemTrayIcon::Context);

    if (!forward) {
        QCoreApplication::processEvents();
        QVERIFY(desktop.other.isActiveWindow());
        QCOMPARE(notice.tray_icon(), icon.data());
        return;
    }
    QTRY_VERIFY(desktop.window.isActiveWindow());
    QVERIFY(!desktop.window.isMinimized());
    QVERIFY(notice.tray_icon() == nullptr);
    QTRY_VERIFY(icon.isNull());
}

// Left alone, the message's icon goes after its time; the window stays where it is.
void TestWalkNotice::unclicked_icon_goes_after_its_time()
{
    Desktop desktop;
    WalkNotice notice(&desktop.window);
    notice.message_time = 50;
    NoticeRecorder recorder(notice, true);
    QVERIFY(desktop.activate(desktop.other));
    notice.walk_ended(kSummary);
    const QPointer<QSystemTrayIcon> icon = notice.tray_icon();
    QVERIFY(icon && icon->isVisible());

    QTRY_VERIFY(icon.isNull());
    QVERIFY(notice.tray_icon() == nullptr);
    QVERIFY(desktop.other.isActiveWindow());
}

QTEST_MAIN(TestWalkNotice)
#include "tst_walknotice.moc"
