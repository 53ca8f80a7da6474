#pragma once

#include "poweraction.h"

#include <QDialog>

#include <chrono>

class PowerAction;
class QLabel;
class QPushButton;
class QTimer;
class WalkOptions;

// The box that follows a walk that ended by itself when 睡眠 or 关机 is chosen: "60 秒后关机",
// counting down once a second from its showing. When it runs out the box closes and the
// action runs; 取消, Esc or closing the box keeps the computer on. Either way the choice
// goes back to 无操作: a later walk puts the computer to sleep only when asked again.
class AfterWalkCountdown : public QDialog {
    Q_OBJECT

public:
    struct Timing {
        int seconds = 60;
        std::chrono::milliseconds tick{1000}; // one of the seconds shown
    };
    // For every box made after the change (tests shorten it).
    static Timing timing;

    // The action is the one chosen in options now.
    AfterWalkCountdown(WalkOptions &options, PowerAction &power, QWidget *parent = nullptr);

    AfterWalk action() const { return action_; }
    // "60 秒后关机" as the box shows it now.
    QString text() const;
    QPushButton *cancel_button() const { return cancel_; }

public Q_SLOTS:
    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void count();
    void show_remaining();

    WalkOptions &options_;
    PowerAction &power_;
    const AfterWalk action_;
    int remaining_;
    bool ran_out_ = false;
    QLabel *label_ = nullptr;
    QPushButton *cancel_ = nullptr;
    QTimer *timer_ = nullptr;
};
