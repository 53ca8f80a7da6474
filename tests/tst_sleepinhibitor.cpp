#include "consolecapture.h"
#include "downloadwalk.h"
#include "lessonchoice.h"
#include "modalanswerer.h"
#include "opaquesegments.h"
#ifndef Q_OS_WIN
#include "privatebus.h"
#endif
#include "programend.h"
#include "shorttimeouts.h"
#include "sleepinhibitor.h"
#include "walkfixture.h"

#include <QAbstractEventDispatcher>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include "privatebus.h"

#include <QProcess>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif


namespace {


#ifndef Q_OS_WIN

// The login manager as the program meets it on the system bus: Inhibit answers with the
// writing end of a pipe, whose reading end here tells whether the taker still holds it;
// PrepareForSleep goes out when the test says.
class StandInLoginManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    explicit StandInLoginManager(const PrivateBus &bus) : bus_(bus), connection_(bus.connect("login manager"))
    {
        registered_ = connection_.registerObject(QStringLiteral("/org/freedesktop/login1"), this,
                                                 QDBusConnection::ExportScriptableSlots) &&
                      connection_.registerService(QStringLiteral("org.freedesktop.login1"));
    }
    ~StandInLoginManager() override
    {
        for (const int reader : readers_)
            ::close(reader);
        bus_.disconnect("login manager");
    }

    bool registered() const { return registered_; }
    // Each call's what, who, why and mode.
    QVector<QStringList> calls;
    // How many descriptors given out are still open at the taker's end.
    int held() const
    {
        int open = 0;
        for (const int reader : readers_) {
            pollfd end = {reader, POLLIN, 0};
            // Nobody writes: readable or hung up means every writing end is closed.
            if (::poll(&end, 1, 0) == 0)
                ++open;
        }
        return open;
    }
    void prepare_for_sleep(bool going_to_sleep)
    {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                         QStringLiteral("org.freedesktop.login1.Manager"),
                                                         QStringLiteral("PrepareForSleep"));
        signal << going_to_sleep;
        connection_.send(signal);
    }

public Q_SLOTS:
    Q_SCRIPTABLE QDBusUnixFileDescriptor Inhibit(const QString &what, const QString &who, const QString &why,
                                                 const QString &mode)
    {
        calls.append({what, who, why, mode});
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return {};
        readers_.append(ends[0]);
        const QDBusUnixFileDescriptor given(ends[1]); // a copy of its own
        ::close(ends[1]);
        return given;
    }

private:
    const PrivateBus &bus_;
    QDBusConnection connection_;
    bool registered_ = false;
    QVector<int> readers_;
};

// The desktop's screen saver on the session bus: cookies given out and given back.
class StandInScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

public:
    explicit StandInScreenSaver(const PrivateBus &bus) : bus_(bus), connection_(bus.connect("screen saver"))
    {
        registered_ = connection_.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), this,
                                                 QDBusConnection::ExportScriptableSlots) &&
                      connection_.registerService(QStringLiteral("org.freedesktop.ScreenSaver"));
    }
    ~StandInScreenSaver() override { bus_.disconnect("screen saver"); }

    bool registered() const { return registered_; }
    QVector<QStringList> calls; // who and why
    QVector<uint> given;
    QVector<uint> given_back;

public Q_SLOTS:
    Q_SCRIPTABLE uint Inhibit(const QString &who, const QString &why)
    {
        calls.append({who, why});
        given.append(uint(4711 + given.size()));
        return given.last();
    }
    Q_SCRIPTABLE void UnInhibit(uint cookie) { given_back.append(cookie); }

private:
    const PrivateBus &bus_;
    QDBusConnection connection_;
    bool registered_ = false;
};

#endif

// What keeps the computer awake, as a test sees it: on Linux a stand-in login manager on
// a private system bus (and nothing at the session bus's address), on Windows the thread's
// execution state as the inhibitor sets it.
class AwakeWatch {
public:
    AwakeWatch()
#ifndef Q_OS_WIN
        : system_("DBUS_SYSTEM_BUS_ADDRESS"), session_("DBUS_SESSION_BUS_ADDRESS", false), login_(system_)
#endif
    {
#ifdef Q_OS_WIN
        previous_ = SleepInhibitor::set_execution_state;
        SleepInhibitor::set_execution_state = [this](unsigned long flags) {
            calls_.append(flags);
            previous_(flags);
        };
#endif
    }
    ~AwakeWatch()
    {
#ifdef Q_OS_WIN
        SleepInhibitor::set_execution_state = previous_;
#endif
    }
    AwakeWatch(const AwakeWatch &) = delete;
    AwakeWatch &operator=(const AwakeWatch &) = delete;

    // Whether it could be set up here, and if not why.
    QString unusable() const
    {
#ifndef Q_OS_WIN
        if (!system_.usable())
            return QStringLiteral("dbus-daemon did not start (./scripts/install-deps.sh dbus-daemon)");
        if (!login_.registered())
            return QStringLiteral("the stand-in login manager could not register");
#endif
        return QString();
    }
#ifndef Q_OS_WIN
    // What the login manager was asked: what, who, why and mode of each call.
    QVector<QStringList> login_calls() const { return login_.calls; }
#endif
    // How often the computer was kept awake, and whether it still is.
    int taken() const
    {
#ifdef Q_OS_WIN
        return int(calls_.count(ES_CONTINUOUS | ES_SYSTEM_REQUIRED));
#else
        return login_.calls.size();
#endif
    }
    bool held() const
    {
#ifdef Q_OS_WIN
        return !calls_.isEmpty() && calls_.last() == (ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
#else
        return login_.held() > 0;
#endif
    }
    // The system tells that it goes to sleep, or that it woke.
    void announce(bool going_to_sleep)
    {
#ifdef Q_OS_WIN
        MSG message = {};
        message.message = WM_POWERBROADCAST;
        message.wParam = going_to_sleep ? PBT_APMSUSPEND : PBT_APMRESUMEAUTOMATIC;
        long result = 0;
        // Every top-level window gets it; here the main window and the course picker.
        for (int window = 0; window < 2; ++window)
            QAbstractEventDispatcher::instance()->filterNativeEvent("windows_generic_MSG", &message, &result);
        QCoreApplication::processEvents();
#else
        login_.prepare_for_sleep(going_to_sleep);
#endif
    }

private:
#ifdef Q_OS_WIN
    std::function<void(unsigned long)> previous_;
    QVector<unsigned long> calls_;
#else
    PrivateBus system_;
    PrivateBus session_;
    StandInLoginManager login_;
#endif
};

} // namespace

// The computer is kept from sleeping while a walk runs, however the walk ends, and the
// walk hears when the system wakes from a sleep that came anyway.
class TestSleepInhibitor : public QObject, protected WalkFixture {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { serve_opaque_segments(); }
    void init();
    void cleanup();

    void walk_keeps_the_computer_awake_data();
    void walk_keeps_the_computer_awake();
    void walk_hears_the_wake_from_sleep();
    void no_bus_leaves_one_line_and_the_walk_goes_on_data();
    void no_bus_leaves_one_line_and_the_walk_goes_on();

    void login_manager_gives_a_sleep_block_data();
    void login_manager_gives_a_sleep_block();
    void screen_saver_without_a_login_manager_data();
    void screen_saver_without_a_login_manager();
    void wake_comes_only_from_the_login_manager_data();
    void wake_comes_only_from_the_login_manager();
    void execution_state_follows_the_hold();
};

void TestSleepInhibitor::init()
{
    set_up();
    // Two segments each; 1002 lacks its second and fails.
    segments_ = 2;
    publish_lesson("1001");
    publish_lesson("1002", Fault::MissingSegment);
    publish_week({kWeek, "第二周"});
    open_window(short_timeouts());
}

void TestSleepInhibitor::cleanup()
{
    tear_down();
}

void TestSleepInhibitor::walk_keeps_the_computer_awake_data()
{
    QTest::addColumn<QString>("end");
    QTest::newRow("the walk ends, its failure shown") << "ends";
    QTest::newRow("stop") << "stop";
    QTest::newRow("window closed") << "close";
    QTest::newRow("SIGTERM") << "sigterm";
    QTest::newRow("the session ends") << "session";
}

// Held from the walk's start until it ends, by itself or by any of the ways a user or the
// system ends it; given back before the walk's summary waits for a click, and taken once.
void TestSleepInhibitor::walk_keeps_the_computer_awake()
{
    QFETCH(QString, end);
#ifdef Q_OS_WIN
    if (end == "sigterm")
        QSKIP("no SIGTERM on Windows: its console events end the program through ProgramEnd alike");
#endif
    AwakeWatch watch;
    if (!watch.unusable().isEmpty())
        QFAIL(qPrintable(watch.unusable()));
    ::choose_lessons(*window_, {"一师一优-1001", "一师一优-1002"});
    const QString slow = "/hls/1001/seg2.ts";
    site_->set_delay(slow, end == "ends" ? 300 : 3000);
#ifndef Q_OS_WIN
    ProgramEnd program_end;
    connect(&program_end, &ProgramEnd::end_requested, window_.get(), &MainOrvanta::end_program);
#endif

    bool held_in_the_walk = false;
    bool held_after_the_end = true;
    bool held_at_the_summary = true;
    QTimer ender;
    connect(&ender, &QTimer::timeout, window_.get(), [&] {
        if (!window_->downloading() || site_->hits(slow) == 0 || !watch.held())
            return;
        ender.stop();
        held_in_the_walk = true;
        if (end == "stop") {
            window_->btn_down->click();
        } else if (end == "close") {
            window_->close();
        } else if (end == "sigterm") {
#ifndef Q_OS_WIN
            ::kill(::getpid(), SIGTERM);
#endif
        } else if (end == "session") {
            // The process may be gone as soon as this returns.
            window_->end_with_session();
            held_after_the_end = watch.held();
        }
    });
    ender.start(5);
    ModalAnswerer answerer([&](QWidget *widget) {
        if (auto *box = qobject_cast<QMessageBox *>(widget)) {
            if (box->text().contains(QStringLiteral("课下载失败：")))
                held_at_the_summary = watch.held();
            QAbstractButton *yes = box->button(QMessageBox::Yes);
            (yes ? yes : box->button(QMessageBox::Ok))->click();
        }
    });
    window_->btn_down->click();

    QVERIFY(!window_->downloading());
    QVERIFY(held_in_the_walk);
    QCOMPARE(watch.taken(), 1);
    QTRY_VERIFY(!watch.held());
    if (end == "ends") {
        QVERIFY(QFile::exists(output("1001")));
        QVERIFY(!held_at_the_summary);
    } else {
        QVERIFY(!QFile::exists(output("1001")));
    }
    if (end == "session")
        QVERIFY(!held_after_the_end);
}

// A wake from sleep during the walk reaches the walk; the one before the walk does not. The
// segment in flight, on a connection the sleep may have killed, is asked for again at once
// instead of after the stall rule's 20 s.
void TestSleepInhibitor::walk_hears_the_wake_from_sleep()
{
    AwakeWatch watch;
    if (!watch.unusable().isEmpty())
        QFAIL(qPrintable(watch.unusable()));
    FetchSettings settings = short_timeouts();
    settings.low_speed_time_s = 20;
    open_window(settings);
    QSignalSpy woke(window_->walk(), &DownloadWalk::resumed_from_sleep);
    watch.announce(false);
    ::choose_lessons(*window_, {"一师一优-1001"});
    const QString slow = "/hls/1001/seg2.ts";
    site_->set_delay(slow, 15000);
    bool announced = false;
    QTimer waker;
    connect(&waker, &QTimer::timeout, window_.get(), [&] {
        if (!window_->downloading() || site_->hits(slow) == 0 || !watch.held())
            return;
        if (!announced) {
            announced = true;
            watch.announce(false);
        } else if (!woke.isEmpty() && site_->hits(slow) >= 2) {
            waker.stop();
            window_->btn_down->click();
        }
    });
    waker.start(5);
    ModalAnswerer answerer;
    window_->btn_down->click();

    QVERIFY(announced);
    QCOMPARE(woke.size(), 1);
    QCOMPARE(site_->hits(slow), 2);
}

void TestSleepInhibitor::no_bus_leaves_one_line_and_the_walk_goes_on_data()
{
    QTest::addColumn<bool>("daemons");
    QTest::newRow("no bus at all") << false;
    QTest::newRow("buses without a login manager or screen saver") << true;
}

// Where nothing can keep the computer awake, one console line says so, and the walk
// downloads as ever.
void TestSleepInhibitor::no_bus_leaves_one_line_and_the_walk_goes_on()
{
#ifdef Q_OS_WIN
    QSKIP("D-Bus is the Linux way");
#else
    QFETCH(bool, daemons);
    PrivateBus system("DBUS_SYSTEM_BUS_ADDRESS", daemons);
    PrivateBus session("DBUS_SESSION_BUS_ADDRESS", daemons);
    QVERIFY2(system.usable() && session.usable(), "dbus-daemon did not start (./scripts/install-deps.sh dbus-daemon)");
    ::choose_lessons(*window_, {"一师一优-1001"});
    site_->set_delay("/hls/1001/seg2.ts", 500); // the buses' answers come before the walk's end
    ConsoleCapture console;
    ModalAnswerer answerer;
    window_->btn_down->click();

    QVERIFY(answerer.seen.isEmpty());
    QVERIFY(QFile::exists(output("1001")));
    const QStringList said = console.lines().filter(QStringLiteral("休眠"));
    QCOMPARE(said.size(), 1);
    QVERIFY2(said[0].startsWith(QStringLiteral("无法阻止电脑休眠（登录管理器：")) &&
                 said[0].endsWith(QStringLiteral("），下载时电脑可能进入睡眠")),
             qPrintable(said[0]));
#endif
}

void TestSleepInhibitor::login_manager_gives_a_sleep_block_data()
{
    QTest::addColumn<QString>("when");
    QTest::newRow("released once it holds the block") << "after";
    QTest::newRow("released before the answer came") << "before";
    QTest::newRow("gone before the answer came") << "gone";
}

// The login manager is asked for a "sleep:idle" block inhibitor in the program's name;
// its descriptor is kept open until the release, and one that arrives after the release
// is closed at once.
void TestSleepInhibitor::login_manager_gives_a_sleep_block()
{
#ifdef Q_OS_WIN
    QSKIP("D-Bus is the Linux way");
#else
    QFETCH(QString, when);
    AwakeWatch watch;
    if (!watch.unusable().isEmpty())
        QFAIL(qPrintable(watch.unusable()));
    auto inhibitor = std::make_unique<SleepInhibitor>();
    if (when == "after") {
        QTRY_VERIFY(watch.held());
        inhibitor->release();
    } else if (when == "before") {
        inhibitor->release();
    } else {
        inhibitor.reset();
    }
    QTRY_COMPARE(watch.taken(), 1);
    QCOMPARE(watch.login_calls(), (QVector<QStringList>{{"sleep:idle", QCoreApplication::applicationName(),
                                                         SleepInhibitor::reason(), "block"}}));
    QTRY_VERIFY(!watch.held());
    if (inhibitor)
        inhibitor->release();
    QCOMPARE(watch.taken(), 1);
#endif
}

void TestSleepInhibitor::screen_saver_without_a_login_manager_data()
{
    QTest::addColumn<bool>("system_bus");
    QTest::addColumn<bool>("released_at_once");
    QTest::newRow("system bus without a login manager") << true << false;
    QTest::newRow("no system bus") << false << false;
    // Without a system bus the screen saver is asked at once.
    QTest::newRow("released before the answer came") << false << true;
}

// Without a login manager the desktop's screen saver is asked to stay off, and its
// cookie given back at the release, also when it arrives after.
void TestSleepInhibitor::screen_saver_without_a_login_manager()
{
#ifdef Q_OS_WIN
    QSKIP("D-Bus is the Linux way");
#else
    QFETCH(bool, system_bus);
    QFETCH(bool, released_at_once);
    PrivateBus system("DBUS_SYSTEM_BUS_ADDRESS", system_bus);
    PrivateBus session("DBUS_SESSION_BUS_ADDRESS");
    QVERIFY2(system.usable() && session.usable(), "dbus-daemon did not start (./scripts/install-deps.sh dbus-daemon)");
    StandInScreenSaver screen_saver(session);
    QVERIFY(screen_saver.registered());
    ConsoleCapture console;

    SleepInhibitor inhibitor;
    if (released_at_once) {
        inhibitor.release();
        QTRY_COMPARE(screen_saver.given.size(), 1);
    } else {
        QTRY_COMPARE(screen_saver.given.size(), 1);
        QTest::qWait(50); // the answer on its way back
        QCOMPARE(screen_saver.given_back, QVector<uint>());
        inhibitor.release();
    }
    QCOMPARE(screen_saver.calls, (QVector<QStringList>{{QCoreApplication::applicationName(), SleepInhibitor::reason()}}));
    QTRY_COMPARE(screen_saver.given_back, screen_saver.given);
    QCOMPARE(console.lines(), QStringList());
#endif
}

void TestSleepInhibitor::wake_comes_only_from_the_login_manager_data()
{
    // Each case ends with a wake from the login manager, which a second inhibitor waits
    // for: whatever came before it has been delivered by then.
    QTest::addColumn<QString>("event");
    QTest::addColumn<int>("heard");
    QTest::newRow("the system woke") << "woke" << 2;
    QTest::newRow("the system goes to sleep") << "sleeps" << 1;
    QTest::newRow("woke, after the release") << "woke after release" << 0;
    QTest::newRow("the same signal from another name") << "forged" << 1;
}

// resumed() comes for the login manager's PrepareForSleep(false) (Windows: the power
// broadcast of an automatic resume) while the inhibitor is held, and for nothing else.
void TestSleepInhibitor::wake_comes_only_from_the_login_manager()
{
    QFETCH(QString, event);
    QFETCH(int, heard);
    AwakeWatch watch;
    if (!watch.unusable().isEmpty())
        QFAIL(qPrintable(watch.unusable()));
    SleepInhibitor inhibitor;
    SleepInhibitor marker;
    QTRY_VERIFY(watch.held());
    QSignalSpy resumed(&inhibitor, &SleepInhibitor::resumed);
    QSignalSpy marker_resumed(&marker, &SleepInhibitor::resumed);

    if (event == "woke") {
        watch.announce(false);
    } else if (event == "sleeps") {
        watch.announce(true);
    } else if (event == "woke after release") {
        inhibitor.release();
        watch.announce(false);
    } else {
#ifdef Q_OS_WIN
        QSKIP("a window message has no sender");
#else
        const QString address = qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS");
        QDBusConnection forger = QDBusConnection::connectToBus(address, QStringLiteral("forger"));
        QDBusMessage signal = QDBusMessage::createSignal("/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                                         "PrepareForSleep");
        signal << false;
        QVERIFY(forger.send(signal));
        // A call answered by the bus after the signal: the bus has passed the signal on.
        QVERIFY(forger.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.login1")).value());
        QDBusConnection::disconnectFromBus(QStringLiteral("forger"));
#endif
    }
    watch.announce(false);
    QTRY_VERIFY(!marker_resumed.isEmpty());
    // Each inhibitor hears the bus on a connection of its own: the marker's wake may come
    // in a moment before the other's.
    QTRY_COMPARE(resumed.size(), heard);
}

// Windows: the thread asks the system to stay on (not the display) while held, and gives
// that up once at the release.
void TestSleepInhibitor::execution_state_follows_the_hold()
{
#ifndef Q_OS_WIN
    QSKIP("the thread's execution state is the Windows way");
#else
    QVector<unsigned long> calls;
    const auto previous = SleepInhibitor::set_execution_state;
    SleepInhibitor::set_execution_state = [&](unsigned long flags) {
        calls.append(flags);
        previous(flags);
    };
    {
        SleepInhibitor inhibitor;
        QCOMPARE(calls, (QVector<unsigned long>{ES_CONTINUOUS | ES_SYSTEM_REQUIRED}));
        inhibitor.release();
        inhibitor.release();
    }
    {
        SleepInhibitor inhibitor;
    }
    SleepInhibitor::set_execution_state = previous;
    QCOMPARE(calls, (QVector<unsigned long>{ES_CONTINUOUS | ES_SYSTEM_REQUIRED, ES_CONTINUOUS,
                                            ES_CONTINUOUS | ES_SYSTEM_REQUIRED, ES_CONTINUOUS}));
#endif
}

QTEST_MAIN(TestSleepInhibitor)
#include "tst_sleepinhibitor.moc"
