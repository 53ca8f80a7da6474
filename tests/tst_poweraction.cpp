#include "poweraction.h"

#include <QSignalSpy>
#include <QtTest>

#ifndef Q_OS_WIN
#include "privatebus.h"

#include <QDBusConnection>
#include <QDBusContext>
#endif

Q_DECLARE_METATYPE(AfterWalk)

namespace {

#ifndef Q_OS_WIN

// The login manager's power calls on the test's system bus: each call is recorded as its
// name and its interactive flag, and answered with the refusal when one is set.
class StandInPowerManager : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    explicit StandInPowerManager(const PrivateBus &bus) : bus_(bus), connection_(bus.connect("power manager"))
    {
        registered_ = connection_.registerObject(QStringLiteral("/org/freedesktop/login1"), this,
                                                 QDBusConnection::ExportScriptableSlots) &&
                      connection_.registerService(QStringLiteral("org.freedesktop.login1"));
    }
    ~StandInPowerManager() override { bus_.disconnect("power manager"); }

    bool registered() const { return registered_; }
    QStringList calls;
    QString refusal_name;
    QString refusal_message;

public Q_SLOTS:
    Q_SCRIPTABLE void Suspend(bool interactive) { answer("Suspend", interactive); }
    Q_SCRIPTABLE void PowerOff(bool interactive) { answer("PowerOff", interactive); }

private:
    void answer(const QString &call, bool interactive)
    {
        calls << call + (interactive ? " interactive" : " not interactive");
        if (!refusal_name.isEmpty())
            sendErrorReply(refusal_name, refusal_message);
    }

    const PrivateBus &bus_;
    QDBusConnection connection_;
    bool registered_ = false;
};

#endif

} // namespace

// Sleep and shut-down reach the login manager as it is asked on a real system, and each way
// they can fail comes back in words the window can show.
class TestPowerAction : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { qRegisterMetaType<AfterWalk>(); }

    void login_manager_is_asked_without_a_password_data();
    void login_manager_is_asked_without_a_password();
    void failure_comes_back_with_its_cause_data();
    void failure_comes_back_with_its_cause();
    void stand_in_takes_the_place_of_the_system();
};

void TestPowerAction::login_manager_is_asked_without_a_password_data()
{
    QTest::addColumn<AfterWalk>("action");
    QTest::addColumn<QString>("call");
    QTest::newRow("sleep") << AfterWalk::Sleep << "Suspend not interactive";
    QTest::newRow("shut down") << AfterWalk::ShutDown << "PowerOff not interactive";
}

// Nothing asks nothing; sleep and shut-down each make one call with interactive false, and
// an accepted call tells nothing back.
void TestPowerAction::login_manager_is_asked_without_a_password()
{
#ifdef Q_OS_WIN
    QSKIP("D-Bus is the Linux way");
#else
    QFETCH(AfterWalk, action);
    QFETCH(QString, call);
    PrivateBus system("DBUS_SYSTEM_BUS_ADDRESS");
    QVERIFY2(system.usable(), "dbus-daemon did not start (./scripts/install-deps.sh dbus-daemon)");
    StandInPowerManager manager(system);
    QVERIFY(manager.registered());
    PowerAction power;
    QSignalSpy failed(&power, &PowerAction::failed);

    power.run(AfterWalk::Nothing);
    power.run(action);
    QTRY_COMPARE(manager.calls, QStringList{call});
    // A refused call behind it: its answer comes after the first one's.
    manager.refusal_name = QStringLiteral("org.freedesktop.login1.OperationInProgress");
    power.run(action);
    QTRY_COMPARE(failed.size(), 1);
    QCOMPARE(manager.calls, (QStringList{call, call}));
#endif
}

void TestPowerAction::failure_comes_back_with_its_cause_data()
{
    QTest::addColumn<QString>("bus");
    QTest::addColumn<QString>("refusal_name");
    QTest::addColumn<QString>("refusal_message");
    QTest::addColumn<AfterWalk>("action");
    QTest::addColumn<QString>("text");
    QTest::newRow("access denied") << "manager" << "org.freedesktop.DBus.Error.AccessDenied" << "Permission denied"
                                   << AfterWalk::ShutDown << "无法关机：系统不允许本程序这样做（Permission denied）";
    QTest::newRow("a password wanted")
        << "manager" << "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired" << "Interactive authentication required."
        << AfterWalk::Sleep << "无法睡眠：系统要求输入密码才能这样做";
    QTest::newRow("the manager's own refusal")
        << "manager" << "org.freedesktop.login1.OperationInProgress" << "There's already a shutdown or sleep operation in progress"
        << AfterWalk::Sleep << "无法睡眠：登录管理器拒绝了请求（There's already a shutdown or sleep operation in progress）";
    QTest::newRow("no login manager") << "bus" << QString() << QString() << AfterWalk::ShutDown
                                      << "无法关机：系统中没有登录管理器";
    QTest::newRow("no system bus") << "none" << QString() << QString() << AfterWalk::ShutDown << "无法关机：无法连接系统总线";
}

// A refused or impossible request comes back once, after run() returned, with the action
// and a cause that names what went wrong.
void TestPowerAction::failure_comes_back_with_its_cause()
{
#ifdef Q_OS_WIN
    QSKIP("D-Bus is the Linux way");
#else
    QFETCH(QString, bus);
    QFETCH(QString, refusal_name);
    QFETCH(QString, refusal_message);
    QFETCH(AfterWalk, action);
    QFETCH(QString, text);
    PrivateBus system("DBUS_SYSTEM_BUS_ADDRESS", bus != "none");
    QVERIFY2(system.usable(), "dbus-daemon did not start (./scripts/install-deps.sh dbus-daemon)");
    std::unique_ptr<StandInPowerManager> manager;
    if (bus == "manager") {
        manager = std::make_unique<StandInPowerManager>(system);
        QVERIFY(manager->registered());
        manager->refusal_name = refusal_name;
        manager->refusal_message = refusal_message;
    }
    PowerAction power;
    QSignalSpy failed(&power, &PowerAction::failed);

    power.run(action);
    QCOMPARE(failed.size(), 0);
    QTRY_COMPARE(failed.size(), 1);
    QCOMPARE(failed[0][0].value<AfterWalk>(), action);
    const QString shown = PowerAction::failure_text(action, failed[0][1].toString());
    // Without a bus the cause ends with what the connection says, in whatever words.
    QVERIFY2(bus == "none" ? shown.startsWith(text + "（") : shown == text, qPrintable(shown));
#endif
}

// With the stand-in set, nothing reaches the system: the stand-in sees each action, and its
// refusal comes back as the system's would.
void TestPowerAction::stand_in_takes_the_place_of_the_system()
{
#ifndef Q_OS_WIN
    PrivateBus system("DBUS_SYSTEM_BUS_ADDRESS");
    QVERIFY2(system.usable(), "dbus-daemon did not start (./scripts/install-deps.sh dbus-daemon)");
    StandInPowerManager manager(system);
    QVERIFY(manager.registered());
#endif
    QVector<AfterWalk> seen;
    PowerAction::stand_in = [&](AfterWalk action) {
        seen << action;
        return action == AfterWalk::ShutDown ? QStringLiteral("不行") : QString();
    };
    PowerAction power;
    QSignalSpy failed(&power, &PowerAction::failed);
    power.run(AfterWalk::Nothing);
    power.run(AfterWalk::Sleep);
    power.run(AfterWalk::ShutDown);
    PowerAction::stand_in = nullptr;

    QCOMPARE(seen, (QVector<AfterWalk>{AfterWalk::Sleep, AfterWalk::ShutDown}));
    QTRY_COMPARE(failed.size(), 1);
    QCOMPARE(failed[0][0].value<AfterWalk>(), AfterWalk::ShutDown);
    QCOMPARE(failed[0][1].toString(), QStringLiteral("不行"));
#ifndef Q_OS_WIN
    // Without the stand-in a call goes out; had the earlier ones gone, they would come first.
    power.run(AfterWalk::ShutDown);
    QTRY_COMPARE(manager.calls, QStringList{"PowerOff not interactive"});
#endif
}

QTEST_MAIN(TestPowerAction)
#include "tst_poweraction.moc"
