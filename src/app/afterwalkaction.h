#pragma once

#include "poweraction.h"

#include <QObject>
#include <QPointer>

class AfterWalkCountdown;
class DownloadWalk;
class StatusLine;
class QWidget;
class WalkOptions;

// Carries out what the user chose to follow a walk (完成后: 睡眠 or 关机). After a walk that
// ended by itself (never after a stop or a close) the countdown box comes up, and when it
// runs out the computer sleeps or shuts down; a system that refuses is told in the status
// line.
class AfterWalkAction : public QObject {
    Q_OBJECT

public:
    AfterWalkAction(DownloadWalk &walk, WalkOptions &options, StatusLine &status, QWidget *window);

    PowerAction &power() { return power_; }
    // The countdown box while it is up.
    AfterWalkCountdown *countdown() const;

private:
    void walk_ended();

    WalkOptions &options_;
    QWidget *window_;
    PowerAction power_;
    QPointer<AfterWalkCountdown> countdown_;
};
