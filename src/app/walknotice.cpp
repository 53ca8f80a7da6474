/*
 * Reports the end of a walk by a window alert and a tray message of limited life. walk_ended()
 * makes the icon when none is out and starts the timer; a click, the timeout or the destructor
 * leads to take_icon_away(). A second report while the icon is out reuses it and starts its time
 * afresh.
 */
#include "walknotice.h"

#include <QApplication>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QWidget>

WalkNotice::WalkNotice(QWidget *window) : window_(window), title_(window->windowTitle())
{
    alert = [](QWidget *to_alert) { QApplication::alert(to_alert); };
    tray_available = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    show_message = [this](QSystemTrayIcon *icon, const QString &title, const QString &summary, bool failures) {
        icon->showMessage(title, summary, failures ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information,
                          message_time);
    };
    icon_time_.setSingleShot(true);
    connect(&icon_time_, &QTimer::timeout, this, &WalkNotice::take_icon_away);
}

WalkNotice::~WalkNotice()
{
    take_icon_away();
}

QSystemTrayIcon *WalkNotice::tray_icon() const
{
    return icon_;
}

void WalkNotice::walk_ended(const QString &summary, bool failures)
{
    // window_ turns null by itself when the window is deleted.
    if (!window_ || window_->isActiveWindow())
        return;
    alert(window_);
    if (!tray_available())
        return;
    if (!icon_) {
        QIcon look = window_->windowIcon();
        if (look.isNull())
            look = window_->style()->standardIcon(QStyle::SP_ArrowDown);
        icon_ = new QSystemTrayIcon(look, this);
        icon_->setToolTip(title_);
        connect(icon_, &QSystemTrayIcon::messageClicked, this, &WalkNotice::bring_window_forward);
        // A request for the context menu is the one activation that does not bring up the window.
        connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason != QSystemTrayIcon::Context)
                bring_window_forward();
        });
    }
    icon_->show();
    show_message(icon_, title_, summary, failures);
    icon_time_.start(message_time);
}

void WalkNotice::bring_window_forward()
{
    take_icon_away();
    if (!window_)
        return;
    // Only the minimized flag is cleared, so a window that was maximized comes back maximized.
    if (window_->isMinimized())
        window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void WalkNotice::take_icon_away()
{
    icon_time_.stop();
    if (!icon_)
        return;
    // Not at once: this may run in the icon's own signal.
    icon_->hide();
    icon_->deleteLater();
    // Cleared while the old icon still awaits deletion, so the next walk_ended() makes a new one.
    icon_ = nullptr;
}
