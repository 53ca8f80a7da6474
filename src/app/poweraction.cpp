/*
 * Sends a sleep or shut-down request to the system and reports a failure through failed(). run()
 * leaves at once for Nothing, prefers stand_in when it is set, and otherwise takes the path
 * compiled for the platform. Causes known during the call are strings, empty for success, and go
 * through fail_later; the login manager's answer arrives from the event loop and is emitted
 * directly.
 */
#include "poweraction.h"

#include <QTimer>

#ifdef Q_OS_WIN
#include <windows.h>
#include <powrprof.h>
#else
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#endif

// Shared by all PowerAction objects; while it is empty, run() goes to the system.
std::function<QString(AfterWalk)> PowerAction::stand_in;

PowerAction::PowerAction(QObject *parent) : QObject(parent) {}

QString PowerAction::name_of(AfterWalk action)
{
    switch (action) {
    case AfterWalk::Sleep:
        return QStringLiteral("睡眠");
    case AfterWalk::ShutDown:
        return QStringLiteral("关机");
    case AfterWalk::Nothing:
        break;
    }
    return QStringLiteral("无操作");
}

QString PowerAction::failure_text(AfterWalk action, const QString &cause)
{
    // Both values go into one arg() call, so a "%1" inside the cause stays as it is and is not
    // replaced in turn.
    return QStringLiteral("无法%1：%2").arg(name_of(action), cause);
}

void PowerAction::run(AfterWalk action)
{
    if (action == AfterWalk::Nothing)
        return;
    if (stand_in) {
        const QString cause = stand_in(action);
        if (!cause.isEmpty())
            fail_later(action, cause);
        return;
    }
#ifdef Q_OS_WIN
    const QString cause = run_on_windows(action);
    if (!cause.isEmpty())
        fail_later(action, cause);
#else
    run_through_login_manager(action);
#endif
}

void PowerAction::fail_later(AfterWalk action, const QString &cause)
{
    // The zero timer fires from the event loop, after run() has returned. The values are copied
    // because the caller's are gone by then, and with this as context nothing fires once the
    // object is destroyed.
    QTimer::singleShot(0, this, [this, action, cause] { Q_EMIT failed(action, cause); });
}

#ifdef Q_OS_WIN

namespace {

// Must be called straight after the failing call, since another system call may overwrite the last
// error.
QString system_error(const QString &what)
{
    return QStringLiteral("%1（%2）").arg(what, qt_error_string(int(GetLastError())));
}

// Lets the process shut the computer down: a user who may do so holds the privilege, but
// it is off until a process turns it on.
QString enable_shut_down_privilege()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
        return system_error(QStringLiteral("无法取得关机权限"));
    TOKEN_PRIVILEGES privileges = {};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    QString cause;
    // The || stops at the first failure, so the error read below belongs to the call that failed.
    if (!LookupPrivilegeValueW(nullptr, L"SeShutdownPrivilege", &privileges.Privileges[0].Luid) ||
        !AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr))
        cause = system_error(QStringLiteral("无法取得关机权限"));
    else if (GetLastError() == ERROR_NOT_ALL_ASSIGNED) // it succeeds without the privilege too
        cause = QStringLiteral("当前用户没有关机的权限");
    // The cause is already built here, so closing the token cannot disturb the error it reports.
    // Paths that opened the token must all reach this line.
    CloseHandle(token);
    return cause;
}

} // namespace

QString PowerAction::run_on_windows(AfterWalk action)
{
    if (action == AfterWalk::Sleep) {
        // The first FALSE asks for sleep rather than hibernation, the last leaves wake events
        // enabled.
        if (!SetSuspendState(FALSE, FALSE, FALSE))
            return system_error(QStringLiteral("系统拒绝了睡眠"));
        return QString();
    }
    // The privilege has to be on before ExitWindowsEx, which is refused without it.
    const QString cause = enable_shut_down_privilege();
    if (!cause.isEmpty())
        return cause;
    // Success means only that the shut-down has begun: no force flag is given, so other programs
    // can still hold it up.
    if (!ExitWindowsEx(EWX_SHUTDOWN | EWX_POWEROFF, SHTDN_REASON_MAJOR_OTHER | SHTDN_REASON_FLAG_PLANNED))
        return system_error(QStringLiteral("系统拒绝了关机"));
    return QString();
}

#else

namespace {

// The system bus the environment names now, on a connection of this class's own: Qt's own
// system bus connection takes the address once per process.
QDBusConnection system_bus()
{
    const QString address = qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS");
    if (address.isEmpty())
        return QDBusConnection::systemBus();
    // The address is part of the name, so a changed address gets a new connection while the same
    // one reuses its open connection.
    const QString name = QStringLiteral("orvanta power action ") + address;
    if (!QDBusConnection(name).isConnected())
        QDBusConnection::disconnectFromBus(name); // a bus that went away: try it afresh
    return QDBusConnection::connectToBus(address, name);
}

QString with_detail(const QString &what, const QString &detail)
{
    return detail.isEmpty() ? what : QStringLiteral("%1（%2）").arg(what, detail);
}

// Errors with an enumerator of their own are told apart by type; the rest leave the switch and are
// known only by name. What matches neither is shown with the system's message.
QString login_manager_cause(const QDBusError &error)
{
    switch (error.type()) {
    case QDBusError::ServiceUnknown:
        return QStringLiteral("系统中没有登录管理器");
    case QDBusError::NoReply:
    case QDBusError::Timeout:
        return QStringLiteral("登录管理器没有回答");
    case QDBusError::AccessDenied:
        return with_detail(QStringLiteral("系统不允许本程序这样做"), error.message());
    default:
        break;
    }
    // The login manager's own refusals: a password it would have to ask for, another
    // program holding the computer awake.
    if (error.name() == QLatin1String("org.freedesktop.DBus.Error.InteractiveAuthorizationRequired"))
        return QStringLiteral("系统要求输入密码才能这样做");
    return with_detail(QStringLiteral("登录管理器拒绝了请求"), error.message());
}

} // namespace

void PowerAction::run_through_login_manager(AfterWalk action)
{
    const QDBusConnection bus = system_bus();
    if (!bus.isConnected()) {
        fail_later(action, with_detail(QStringLiteral("无法连接系统总线"), bus.lastError().message()));
        return;
    }
    // Whatever is not Sleep becomes PowerOff, so Nothing must not get here; run() has already
    // returned for it.
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"),
        action == AfterWalk::Sleep ? QStringLiteral("Suspend") : QStringLiteral("PowerOff"));
    call << false; // not interactive: nobody may be at the computer to type a password
    // The call does not block the thread while the login manager decides. The watcher is a child
    // of this object and goes with it.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, action](QDBusPendingCallWatcher *answer) {
        // Deletion is put off because this runs inside the watcher's own signal, and the answer is
        // still read below.
        answer->deleteLater();
        const QDBusPendingReply<> reply = *answer;
        if (reply.isError())
            Q_EMIT failed(action, login_manager_cause(reply.error()));
    });
}

#endif
