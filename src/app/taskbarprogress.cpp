/*
 * Carries a walk's state to the taskbar button or dock entry, at a limited rate. The setters
 * change wanted_ and call update(), which sends at once or starts pending_ for the rest of the
 * interval. send() passes wanted_ to show and then records it in shown_, the state that later
 * changes are compared with. By default show leads to Platform, which has one form for Windows and
 * one for D-Bus. clear() skips the wait, so the end of a walk shows immediately.
 */
#include "taskbarprogress.h"

#include <QGuiApplication>
#include <QWidget>

#include <algorithm>

#ifdef Q_OS_WIN
#include <windows.h>
#include <shobjidl.h>
#else
#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>
#endif

#ifdef Q_OS_WIN

struct TaskbarProgress::Platform {
    ITaskbarList3 *taskbar = nullptr;
    bool asked = false;

    ~Platform()
    {
        if (taskbar)
            taskbar->Release();
    }

    // The taskbar's interface, asked for once; null where the shell has none.
    ITaskbarList3 *list()
    {
        if (asked)
            return taskbar;
        // Set before the attempt, so a failure is remembered too and later calls return null
        // without trying again.
        asked = true;
        ITaskbarList3 *made = nullptr;
        // The GUI thread's COM is set up by Qt's platform plugin.
        if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                                    reinterpret_cast<void **>(&made))))
            return nullptr;
        // HrInit() must succeed before other methods of the interface are used; made is released
        // here because taskbar does not own it yet.
        if (FAILED(made->HrInit())) {
            made->Release();
            return nullptr;
        }
        taskbar = made;
        return taskbar;
    }

    void show(QWidget *window, const Shown &shown)
    {
        // A window not created yet has no taskbar button to show anything on.
        if (!window || !window->internalWinId())
            return;
        ITaskbarList3 *taskbar_list = list();
        if (!taskbar_list)
            return;
        const HWND button = reinterpret_cast<HWND>(window->internalWinId());
        if (shown.visible)
            taskbar_list->SetProgressValue(button, ULONGLONG(shown.thousandths), ULONGLONG(kSteps));
        // Sent after the value, because SetProgressValue turns a button without progress to the
        // normal state. Paused wins over error: a walk with a failed lesson shows yellow while it
        // waits, then red again.
        const TBPFLAG state = !shown.visible ? TBPF_NOPROGRESS
                              : shown.paused ? TBPF_PAUSED
                              : shown.error  ? TBPF_ERROR
                                             : TBPF_NORMAL;
        taskbar_list->SetProgressState(button, state);
    }
};

#else

namespace {
const QString kLauncherEntryPath = QStringLiteral("/org/orvanta/LauncherEntry");
const QString kLauncherEntry = QStringLiteral("com.canonical.Unity.LauncherEntry");
} // namespace

struct TaskbarProgress::Platform {
    QString bus_name; // the session bus connection, once made

    // The session bus the environment names now; looked up again at each walk's start if
    // the last one went away. Connections are shared by address within the process.
    QDBusConnection bus(bool walk_starts)
    {
        if (walk_starts && (bus_name.isEmpty() || !QDBusConnection(bus_name).isConnected())) {
            const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
            if (address.isEmpty()) {
                bus_name = QDBusConnection::sessionBus().name();
            } else {
                bus_name = QStringLiteral("orvanta launcher entry ") + address;
                // connectToBus() hands back an existing connection of the same name, so a dead one
                // has to be dropped first.
                if (!QDBusConnection(bus_name).isConnected())
                    QDBusConnection::disconnectFromBus(bus_name);
                QDBusConnection::connectToBus(address, bus_name);
            }
        }
        return QDBusConnection(bus_name);
    }

    void show(const Shown &shown, bool walk_starts)
    {
        // The dock finds the entry by its desktop file, "application://<name>.desktop".
        QString desktop_file = QGuiApplication::desktopFileName();
        if (desktop_file.isEmpty())
            return;
        if (!desktop_file.endsWith(QLatin1String(".desktop")))
            desktop_file += QLatin1String(".desktop");
        const QDBusConnection session = bus(walk_starts);
        if (!session.isConnected())
            return;
        QDBusMessage update = QDBusMessage::createSignal(kLauncherEntryPath, kLauncherEntry, QStringLiteral("Update"));
        // The share goes out as a fraction: 373 thousandths become 0.373.
        update << QStringLiteral("application://") + desktop_file
               << QVariantMap{{QStringLiteral("progress"), double(shown.thousandths) / kSteps},
                              {QStringLiteral("progress-visible"), shown.visible},
                              {QStringLiteral("urgent"), shown.visible && shown.error}};
        session.send(update);
    }
};

#endif

TaskbarProgress::TaskbarProgress(QWidget *window, int interval_ms)
    : platform_(std::make_unique<Platform>()), window_(window), interval_(interval_ms)
{
    show = [this](const Shown &shown) {
#ifdef Q_OS_WIN
        platform_->show(window_ ? window_->window() : nullptr, shown);
#else
        // A walk starts when the entry goes from hidden to visible; shown_ still holds the
        // previous state during this call.
        platform_->show(shown, shown.visible && !shown_.visible);
#endif
    };
    pending_.setSingleShot(true);
    connect(&pending_, &QTimer::timeout, this, &TaskbarProgress::send);
}

TaskbarProgress::~TaskbarProgress()
{
    // platform_ is still alive in the destructor's body, so the default show can take the progress
    // off.
    clear();
}

void TaskbarProgress::set_progress(double share)
{
    if (!(share > 0)) // NaN too
        share = 0;
    // Rounded down: the button is full only when the walk is.
    const int thousandths = int(std::min(share, 1.0) * kSteps);
    wanted_.visible = true;
    // Keeps the highest value of the walk: 600 after 640 leaves 640, until clear() resets it.
    wanted_.thousandths = std::max(wanted_.thousandths, thousandths);
    update();
}

void TaskbarProgress::set_paused(bool paused)
{
    wanted_.paused = paused;
    // Pausing can bring up the progress, but ending the pause does not hide it.
    wanted_.visible = wanted_.visible || paused;
    update();
}

void TaskbarProgress::set_error(bool error)
{
    wanted_.error = error;
    wanted_.visible = wanted_.visible || error;
    update();
}

void TaskbarProgress::clear()
{
    wanted_ = Shown();
    pending_.stop();
    send();
}

void TaskbarProgress::update()
{
    // A change undone within the interval, such as a short pause, leaves nothing to send, so the
    // waiting send is dropped.
    if (wanted_ == shown_) {
        pending_.stop();
        return;
    }
    // The waiting send reads wanted_ when it fires, so it takes this change along.
    if (pending_.isActive())
        return;
    // Before the first send the interval counts as over. Later, with 250 ms and 100 ms gone, the
    // timer runs for 150 ms.
    const qint64 waited = since_sent_.isValid() ? since_sent_.elapsed() : interval_;
    if (waited >= interval_)
        send();
    else
        pending_.start(int(interval_ - waited));
}

void TaskbarProgress::send()
{
    // clear() comes here without comparing first, so clearing a hidden button sends nothing.
    if (wanted_ == shown_)
        return;
    // show() compares with what was shown before.
    if (show)
        show(wanted_);
    shown_ = wanted_;
    since_sent_.start();
}
