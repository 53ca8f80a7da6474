#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>

class QSystemTrayIcon;
class QWidget;

// Tells a user who works in another window that a walk has ended: the window's taskbar
// button asks for attention, and where the desktop has a notification area a message
// with the walk's summary comes from a tray icon of the program. Clicking the message or
// the icon brings the window to the front; the icon goes away with the message (clicked,
// or after kMessageTime).
class WalkNotice : public QObject {
    Q_OBJECT

public:
    static constexpr int kMessageTime = 15000; // ms

    // Takes the window's title for its messages: made before a walk puts its progress there.
    explicit WalkNotice(QWidget *window);
    ~WalkNotice() override;
    WalkNotice(const WalkNotice &) = delete;
    WalkNotice &operator=(const WalkNotice &) = delete;

    // The walk ended by itself; summary says how, failures whether a lesson failed. Does
    // nothing while the window is the active one.
    void walk_ended(const QString &summary, bool failures = false);

    // The tray icon while a message is out, else null.
    QSystemTrayIcon *tray_icon() const;

    // What the notice does to the desktop, each replaceable by a test.
    std::function<void(QWidget *window)> alert;
    std::function<bool()> tray_available;
    std::function<void(QSystemTrayIcon *icon, const QString &title, const QString &summary, bool failures)> show_message;
    int message_time = kMessageTime; // ms until the icon goes if the message is not clicked

private:
    void bring_window_forward();
    void take_icon_away();

    QPointer<QWidget> window_;
    QString title_; // the window's own, before a walk writes its progress there
    QSystemTrayIcon *icon_ = nullptr;
    QTimer icon_time_;
};
