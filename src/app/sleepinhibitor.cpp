#include "sleepinhibitor.h"

#include "console.h"

#include <QCoreApplication>
#include <QTimer>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QPointer>
#endif

struct SleepInhibitor::Hold {
    bool released = false;
#ifdef Q_OS_WIN
    bool wake_told = false; // a wake is on its way to resumed()
#else
    // The login manager's inhibitor lasts as long as this descriptor is open.
    QDBusUnixFileDescriptor descriptor;
    // The screen saver's: its cookie, on the session bus connection that took it.
    bool has_cookie = false;
    uint cookie = 0;
    QString session_bus_name;
#endif
};

QString SleepInhibitor::reason()
{
    return QStringLiteral("正在下载课程视频");
}

#ifdef Q_OS_WIN

std::function<void(unsigned long)> SleepInhibitor::set_execution_state = [](unsigned long flags) {
    SetThreadExecutionState(EXECUTION_STATE(flags));
};

SleepInhibitor::SleepInhibitor(QObject *parent) : QObject(parent), hold_(std::make_shared<Hold>())
{
    set_execution_state(ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
    if (QCoreApplication *app = QCoreApplication::instance())
        app->installNativeEventFilter(this);
}

void SleepInhibitor::release()
{
    if (hold_->released)
        return;
    hold_->released = true;
    if (QCoreApplication *app = QCoreApplication::instance())
        app->removeNativeEventFilter(this);
    set_execution_state(ES_CONTINUOUS);
}

bool SleepInhibitor::nativeEventFilter(const QByteArray &event_type, void *message, long *)
{
    if (event_type != "windows_generic_MSG" && event_type != "windows_dispatcher_MSG")
        return false;
    const MSG *msg = static_cast<const MSG *>(message);
    // Sent to every top-level window when the system has woken, whether or not a user is
    // there to touch it: one resumed() for all of them.
    if (msg->message == WM_POWERBROADCAST && msg->wParam == PBT_APMRESUMEAUTOMATIC && !hold_->released &&
        !hold_->wake_told) {
        hold_->wake_told = true;
        // Not from inside the window procedure that is telling us.
        QTimer::singleShot(0, this, [this] {
            hold_->wake_told = false;
            if (!hold_->released)
                Q_EMIT resumed();
        });
    }
    return false;
}

// The login manager's signal; Windows says it through the window messages above.
void SleepInhibitor::on_prepare_for_sleep(bool) {}

#else

namespace {

const QString kLogin = QStringLiteral("org.freedesktop.login1");
const QString kLoginPath = QStringLiteral("/org/freedesktop/login1");
const QString kLoginManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kScreenSaver = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kScreenSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");

// The bus the environment names now. Qt's own bus connections take the address once per
// process; one connection per address is kept here instead, for the process: a screen
// saver inhibit lasts as long as the connection that took it.
QDBusConnection bus(QDBusConnection::BusType type)
{
    const bool system = type == QDBusConnection::SystemBus;
    const QString address = qEnvironmentVariable(system ? "DBUS_SYSTEM_BUS_ADDRESS" : "DBUS_SESSION_BUS_ADDRESS");
    if (address.isEmpty())
        return system ? QDBusConnection::systemBus() : QDBusConnection::sessionBus();
    const QString name = QStringLiteral("orvanta sleep inhibitor ") + address;
    if (!QDBusConnection(name).isConnected())
        QDBusConnection::disconnectFromBus(name); // a bus that went away: try it afresh
    return QDBusConnection::connectToBus(address, name);
}

void give_back_cookie(const QString &bus_name, uint cookie)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kScreenSaver, kScreenSaverPath, kScreenSaver,
                                                       QStringLiteral("UnInhibit"));
    call << cookie;
    QDBusConnection(bus_name).send(call);
}

} // namespace

SleepInhibitor::SleepInhibitor(QObject *parent) : QObject(parent), hold_(std::make_shared<Hold>())
{
    take_from_login_manager();
}

void SleepInhibitor::take_from_login_manager()
{
    const QDBusConnection system = bus(QDBusConnection::SystemBus);
    if (!system.isConnected()) {
        take_from_screen_saver(system.lastError().message());
        return;
    }
    system_bus_name_ = system.name();
    QDBusConnection(system).connect(kLogin, kLoginPath, kLoginManager, QStringLiteral("PrepareForSleep"), this,
                                    SLOT(on_prepare_for_sleep(bool)));
    QDBusMessage call = QDBusMessage::createMethodCall(kLogin, kLoginPath, kLoginManager, QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep:idle") << QCoreApplication::applicationName() << reason() << QStringLiteral("block");
    // The watcher outlives the inhibitor if it must: it belongs to the application.
    auto *watcher = new QDBusPendingCallWatcher(system.asyncCall(call), QCoreApplication::instance());
    const QPointer<SleepInhibitor> self(this);
    const std::shared_ptr<Hold> hold = hold_;
    connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [self, hold](QDBusPendingCallWatcher *answer) {
        answer->deleteLater();
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *answer;
        if (hold->released || !self)
            return; // the descriptor closes with the reply
        if (reply.isError())
            self->take_from_screen_saver(reply.error().message());
        else
            hold->descriptor = reply.value();
    });
}

void SleepInhibitor::take_from_screen_saver(const QString &login_cause)
{
    const auto give_up = [](const QString &login, const QString &screen_saver) {
        Console::write_line(QStringLiteral("无法阻止电脑休眠（登录管理器：%1；屏幕保护：%2），下载时电脑可能进入睡眠")
                                .arg(login, screen_saver));
    };
    const QDBusConnection session = bus(QDBusConnection::SessionBus);
    if (!session.isConnected()) {
        give_up(login_cause, session.lastError().message());
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kScreenSaver, kScreenSaverPath, kScreenSaver, QStringLiteral("Inhibit"));
    call << QCoreApplication::applicationName() << reason();
    auto *watcher = new QDBusPendingCallWatcher(session.asyncCall(call), QCoreApplication::instance());
    const std::shared_ptr<Hold> hold = hold_;
    const QString bus_name = session.name();
    connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
            [hold, bus_name, login_cause, give_up](QDBusPendingCallWatcher *answer) {
                answer->deleteLater();
                const QDBusPendingReply<uint> reply = *answer;
                if (reply.isError()) {
                    if (!hold->released)
                        give_up(login_cause, reply.error().message());
                    return;
                }
                if (hold->released) {
                    give_back_cookie(bus_name, reply.value());
                    return;
                }
                hold->has_cookie = true;
                hold->cookie = reply.value();
                hold->session_bus_name = bus_name;
            });
}

void SleepInhibitor::release()
{
    if (hold_->released)
        return;
    hold_->released = true;
    if (!system_bus_name_.isEmpty()) {
        QDBusConnection(system_bus_name_)
            .disconnect(kLogin, kLoginPath, kLoginManager, QStringLiteral("PrepareForSleep"), this,
                        SLOT(on_prepare_for_sleep(bool)));
    }
    hold_->descriptor = QDBusUnixFileDescriptor();
    if (hold_->has_cookie) {
        hold_->has_cookie = false;
        give_back_cookie(hold_->session_bus_name, hold_->cookie);
    }
}

void SleepInhibitor::on_prepare_for_sleep(bool going_to_sleep)
{
    if (!going_to_sleep && !hold_->released)
        Q_EMIT resumed();
}

bool SleepInhibitor::nativeEventFilter(const QByteArray &, void *, long *)
{
    return false;
}

#endif

SleepInhibitor::~SleepInhibitor()
{
    release();
}
