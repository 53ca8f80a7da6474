#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>

class QWidget;

// Shows a walk's progress on the window's taskbar button.
//
// Windows: the taskbar's progress bar of the window (ITaskbarList3): green while the walk
// goes, yellow while it waits for the network, red once a lesson failed. Linux: the
// launcher entry signal of the desktop's dock (com.canonical.Unity.LauncherEntry) on the
// session bus, for the desktop file the application names (QGuiApplication::
// desktopFileName); a failed lesson marks the entry urgent, a wait for the network shows
// as the progress standing still. Where no session bus answers, nothing is shown.
//
// Within a walk the progress shown never goes back (rows taken out of the list shrink the
// walk), and it is sent at most every kInterval ms: values that come in between are
// gathered into the next, and what is already shown is not sent again.
class TaskbarProgress : public QObject {
    Q_OBJECT

public:
    static constexpr int kInterval = 250; // ms
    static constexpr int kSteps = 1000;   // the progress is shown in thousandths

    // What the button shows.
    struct Shown {
        bool visible = false;
        int thousandths = 0; // of the walk done
        bool paused = false; // waits for the network
        bool error = false;  // a lesson failed
        bool operator==(const Shown &other) const
        {
            return visible == other.visible && thousandths == other.thousandths && paused == other.paused &&
                   error == other.error;
        }
        bool operator!=(const Shown &other) const { return !(*this == other); }
    };

    explicit TaskbarProgress(QWidget *window, int interval_ms = kInterval);
    // Takes the progress off the button.
    ~TaskbarProgress() override;
    TaskbarProgress(const TaskbarProgress &) = delete;
    TaskbarProgress &operator=(const TaskbarProgress &) = delete;

    // The share of the walk done, 0 to 1; shows the progress if it was not shown.
    void set_progress(double share);
    // The walk waits for the network to come back.
    void set_paused(bool paused);
    // A lesson of the walk failed: shown until clear().
    void set_error(bool error);
    // The walk ended: the button shows no progress, and the next walk starts from 0.
    void clear();

    // Every change of what the button shows goes through here (by default to the
    // platform's taskbar or dock), so a test can see what was sent.
    std::function<void(const Shown &)> show;

private:
    void update();
    void send();

    struct Platform;
    std::unique_ptr<Platform> platform_;
    QPointer<QWidget> window_;
    int interval_;
    Shown wanted_;
    Shown shown_;
    QElapsedTimer since_sent_;
    QTimer pending_;
};
