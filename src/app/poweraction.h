#pragma once

#include <QObject>
#include <QString>

#include <functional>

// What the computer does once a walk has ended by itself.
enum class AfterWalk { Nothing, Sleep, ShutDown };

// Puts the computer to sleep or shuts it down.
//
// Linux: the login manager on the system bus (the one DBUS_SYSTEM_BUS_ADDRESS names, looked
// up at each run) is asked for Suspend or PowerOff, without asking the user for a password:
// where its policy wants one, the request is refused. Windows: SetSuspendState, or
// ExitWindowsEx once the process holds the shut-down privilege.
//
// A request that cannot be made or is refused comes back as failed() with its cause in
// the user's words; one that the system takes shows nothing here.
class PowerAction : public QObject {
    Q_OBJECT

public:
    explicit PowerAction(QObject *parent = nullptr);

    // Asks the system for the action; Nothing asks nothing.
    void run(AfterWalk action);

    // "睡眠" or "关机": what the window calls the action.
    static QString name_of(AfterWalk action);
    // "无法关机：<cause>", as the window tells a failure.
    static QString failure_text(AfterWalk action, const QString &cause);

    // When set, run() hands the action here in place of the system, and a non-empty answer
    // comes back as failed(): tests see what would have run.
    static std::function<QString(AfterWalk action)> stand_in;

Q_SIGNALS:
    // Always after run() has returned.
    void failed(AfterWalk action, const QString &cause);

private:
    void fail_later(AfterWalk action, const QString &cause);
#ifdef Q_OS_WIN
    static QString run_on_windows(AfterWalk action);
#else
    void run_through_login_manager(AfterWalk action);
#endif
};
