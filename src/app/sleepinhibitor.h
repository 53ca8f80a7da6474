#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>

#include <functional>
#include <memory>

// Keeps the computer from going to sleep while it lives (or until release()), and tells
// when the system wakes from a sleep that came anyway (the lid closed, the sleep button).
//
// Windows: the thread's execution state asks for the system to stay on; the display may
// still turn off. Linux: the login manager's "sleep:idle" block inhibitor on the system
// bus, held as the descriptor it answers with; where there is no login manager, the
// desktop's screen saver inhibit on the session bus. Where neither answers, one console
// line says so and nothing else changes. The buses are those the environment names
// (DBUS_SYSTEM_BUS_ADDRESS, DBUS_SESSION_BUS_ADDRESS), looked up at each take.
//
// The bus is asked without waiting for its answer: a taken inhibitor never holds up the
// thread that takes it, and one released before the answer came gives back what arrives.
class SleepInhibitor : public QObject, private QAbstractNativeEventFilter {
    Q_OBJECT

public:
    explicit SleepInhibitor(QObject *parent = nullptr);
    ~SleepInhibitor() override;
    SleepInhibitor(const SleepInhibitor &) = delete;
    SleepInhibitor &operator=(const SleepInhibitor &) = delete;

    // Lets the computer sleep again. Later calls do nothing.
    void release();

    // What the login manager and the screen saver are told.
    static QString reason();

#ifdef Q_OS_WIN
    // Every change of the thread's execution state goes through here (by default
    // SetThreadExecutionState), so a test can see which were made.
    static std::function<void(unsigned long flags)> set_execution_state;
#endif

Q_SIGNALS:
    // The system woke from sleep while the inhibitor was held: transfers that were under
    // way may have died in the sleep.
    void resumed();

private Q_SLOTS:
    void on_prepare_for_sleep(bool going_to_sleep);

private:
    bool nativeEventFilter(const QByteArray &event_type, void *message, long *result) override;
#ifndef Q_OS_WIN
    void take_from_login_manager();
    void take_from_screen_saver(const QString &login_cause);
#endif

    // What the bus answered, kept apart from the inhibitor so that an answer arriving after
    // the inhibitor is gone is still given back.
    struct Hold;
    std::shared_ptr<Hold> hold_;
#ifndef Q_OS_WIN
    QString system_bus_name_; // where the wake from sleep is listened for
#endif
};
