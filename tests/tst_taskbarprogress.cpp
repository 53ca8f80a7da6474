#include "taskbarprogress.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QWidget>
#include <QtTest>

#include <cmath>
#include <memory>

#ifndef Q_OS_WIN
#include "privatebus.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#endif

using Shown = TaskbarProgress::Shown;

Q_DECLARE_METATYPE(Shown)

namespace {

Shown shown(int thousandths, bool paused = false, bool error = false)
{
    Shown s;
    s.visible = true;
    s.thousandths = thousandths;
    s.paused = paused;
    s.error = error;
    return s;
}

const Shown kHidden;

// Records what a TaskbarProgress sends, and still sends it. Made before the progress,
// which sends its clear as it is destroyed.
struct Recorder {
    void listen(TaskbarProgress &progress)
    {
        send = progress.show;
        clock.start();
        progress.show = [this](const Shown &s) {
            sent.append(s);
            at.append(clock.elapsed());
            send(s);
        };
    }
    std::function<void(const Shown &)> send;
    QVector<Shown> sent;
    QVector<qint64> at; // ms since the recorder was made
    QElapsedTimer clock;
};

} // namespace

namespace QTest {
template <>
char *toString(const Shown &s)
{
    if (!s.visible)
        return qstrdup("hidden");
    return qstrdup(QByteArray::number(s.thousandths) + (s.paused ? " paused" : "") + (s.error ? " error" : ""));
}
template <>
char *toString(const QVector<Shown> &list)
{
    QByteArray text;
    for (const Shown &s : list) {
        char *one = toString(s);
        text += (text.isEmpty() ? "" : ", ") + QByteArray(one);
        delete[] one;
    }
    return qstrdup("[" + text + "]");
}
} // namespace QTest

class TestTaskbarProgress : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void shows_the_walk_data();
    void shows_the_walk();
    void sends_a_few_times_a_second();
    void launcher_entry_on_the_session_bus_data();
    void launcher_entry_on_the_session_bus();

public Q_SLOTS:
#ifndef Q_OS_WIN
    void heard(const QDBusMessage &message) { heard_.append(message); }
#endif

private:
#ifndef Q_OS_WIN
    QVector<QDBusMessage> heard_;
#endif
};

void TestTaskbarProgress::shows_the_walk_data()
{
    // Steps: "0.25" a share of the walk done, "P"/"p" paused on/off, "E"/"e" the error on/off,
    // "C" clear, "X" the object destroyed.
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QVector<Shown>>("sent");
    QTest::newRow("rises, never back") << "0.25 0.1 0.5 0.5004 1"
                                       << QVector<Shown>{shown(250), shown(500), shown(1000)};
    QTest::newRow("out of range") << "nan -1 0.0004 0.0016 7" << QVector<Shown>{shown(0), shown(1), shown(1000)};
    QTest::newRow("waits for the network") << "0.3 P 0.4 p" << QVector<Shown>{shown(300), shown(300, true),
                                                                             shown(400, true), shown(400)};
    QTest::newRow("error until the end, the next walk from 0")
        << "0.5 E P p 0.6 C 0.1"
        << QVector<Shown>{shown(500), shown(500, false, true), shown(500, true, true), shown(500, false, true),
                          shown(600, false, true), kHidden, shown(100)};
    QTest::newRow("error or pause shows before any progress") << "E C P" << QVector<Shown>{shown(0, false, true),
                                                                                           kHidden, shown(0, true)};
    QTest::newRow("nothing shown, nothing to take off") << "p e C" << QVector<Shown>{};
    QTest::newRow("destroyed while shown") << "0.2 X" << QVector<Shown>{shown(200), kHidden};
}

// What the button shows through a walk, each change sent at once (no throttle here).
void TestTaskbarProgress::shows_the_walk()
{
    QFETCH(QString, steps);
    QFETCH(QVector<Shown>, sent);
    QWidget window;
    Recorder recorder;
    auto progress = std::make_unique<TaskbarProgress>(&window, 0);
    recorder.listen(*progress);
    for (const QString &step : steps.split(' ')) {
        if (step == "P" || step == "p")
            progress->set_paused(step == "P");
        else if (step == "E" || step == "e")
            progress->set_error(step == "E");
        else if (step == "C")
            progress->clear();
        else if (step == "X")
            progress.reset();
        else
            progress->set_progress(step == "nan" ? std::nan("") : step.toDouble());
    }
    QCOMPARE(recorder.sent, sent);
}

// A stream of progress is sent at most once an interval, the latest value each time; the
// end of the walk goes at once and drops what waited.
void TestTaskbarProgress::sends_a_few_times_a_second()
{
    QWidget window;
    const int interval = 100;
    Recorder recorder;
    TaskbarProgress progress(&window, interval);
    recorder.listen(progress);
    for (int i = 1; i <= 200; ++i)
        progress.set_progress(i / 400.0);
    progress.set_paused(true);
    QCOMPARE(recorder.sent, QVector<Shown>{shown(2)});
    QTRY_COMPARE(recorder.sent.size(), 2);
    QCOMPARE(recorder.sent.last(), shown(500, true));
    // QTimer's default precision lets it fire up to 5% early.
    QVERIFY2(recorder.at[1] - recorder.at[0] >= interval * 95 / 100, qPrintable(QString::number(recorder.at[1])));

    progress.set_paused(false); // not yet an interval after the last
    progress.set_progress(0.7);
    progress.set_progress(0.75);
    progress.clear();
    QCOMPARE(recorder.sent, (QVector<Shown>{shown(2), shown(500, true), kHidden}));
    // A change that goes back to what is shown before its turn sends nothing.
    progress.set_progress(0.1);
    progress.set_paused(true);
    progress.set_paused(false);
    QTest::qWait(2 * interval);
    QCOMPARE(recorder.sent, (QVector<Shown>{shown(2), shown(500, true), kHidden, shown(100)}));
}

void TestTaskbarProgress::launcher_entry_on_the_session_bus_data()
{
    QTest::addColumn<bool>("bus");
    QTest::addColumn<QString>("desktop_file");
    QTest::newRow("session bus") << true << "example.velmora.orvanta";
    QTest::newRow("desktop file named with its suffix") << true << "example.velmora.orvanta.desktop";
    QTest::newRow("no desktop file named") << true << "";
    QTest::newRow("no session bus answers") << false << "example.velmora.orvanta";
}

// Linux: the dock hears the launcher entry's Update for the program's desktop file: the
// progress while shown, urgent for a failed lesson, and the progress taken off at the end.
void TestTaskbarProgress::launcher_entry_on_the_session_bus()
{
#ifdef Q_OS_WIN
    QSKIP("the taskbar list is the Windows way");
#else
    QFETCH(bool, bus);
    QFETCH(QString, desktop_file);
    PrivateBus session("DBUS_SESSION_BUS_ADDRESS", bus);
    QVERIFY2(session.usable(), "dbus-daemon did not start (./scripts/install-deps.sh dbus-daemon)");
    const QString named_before = QGuiApplication::desktopFileName();
    QGuiApplication::setDesktopFileName(desktop_file);
    heard_.clear();
    QDBusConnection dock = session.connect("dock");
    QCOMPARE(dock.isConnected(), bus);
    if (bus) {
        QVERIFY(dock.connect(QString(), QString(), "com.canonical.Unity.LauncherEntry", "Update", this,
                             SLOT(heard(QDBusMessage))));
    }

    QWidget window;
    Recorder recorder;
    TaskbarProgress progress(&window, 0);
    recorder.listen(progress);
    progress.set_progress(0.25);
    progress.set_error(true);
    progress.clear();
    QGuiApplication::setDesktopFileName(named_before);
    QCOMPARE(recorder.sent, (QVector<Shown>{shown(250), shown(250, false, true), kHidden}));

    if (bus && !desktop_file.isEmpty()) {
        QTRY_COMPARE(heard_.size(), 3);
        const QVector<QVariantMap> properties{
            {{"progress", 0.25}, {"progress-visible", true}, {"urgent", false}},
            {{"progress", 0.25}, {"progress-visible", true}, {"urgent", true}},
            {{"progress", 0.0}, {"progress-visible", false}, {"urgent", false}},
        };
        for (int i = 0; i < heard_.size(); ++i) {
            const QDBusMessage &update = heard_[i];
            QCOMPARE(update.path(), QStringLiteral("/org/orvanta/LauncherEntry"));
            QCOMPARE(update.signature(), QStringLiteral("sa{sv}"));
            QCOMPARE(update.arguments().value(0).toString(), QStringLiteral("application://example.velmora.orvanta.desktop"));
            QCOMPARE(qdbus_cast<QVariantMap>(update.arguments().value(1)), properties[i]);
        }
    } else if (bus) {
        QTest::qWait(50); // what was sent has had time to arrive
        QCOMPARE(heard_.size(), 0);
    }
    session.disconnect("dock");
#endif
}

QTEST_MAIN(TestTaskbarProgress)
#include "tst_taskbarprogress.moc"
