#pragma once

#include "poweraction.h"

#include <QObject>
#include <QVector>

// The choices of the 选项 menu: what the computer does after a walk that ended by itself,
// and the cap on the download speed. The cap is kept in the user's settings for the next
// start of the program; the choice after a walk starts at Nothing in every run.
class WalkOptions : public QObject {
    Q_OBJECT

public:
    // Reads the remembered speed limit.
    explicit WalkOptions(QObject *parent = nullptr);

    AfterWalk after_walk() const { return after_walk_; }
    void set_after_walk(AfterWalk action);

    // Bytes per second; 0 for no limit.
    qint64 speed_limit() const { return speed_limit_; }
    // A negative limit counts as none. The limit is remembered.
    void set_speed_limit(qint64 bytes_per_second);

    // The limits the menu offers besides none and a custom one, in bytes per second.
    static QVector<qint64> preset_limits();
    // "512 KB/s", "2 MB/s": a limit as the menu names it (KB and MB of 1024).
    static QString limit_text(qint64 bytes_per_second);

Q_SIGNALS:
    void after_walk_changed(AfterWalk action);
    void speed_limit_changed(qint64 bytes_per_second);

private:
    AfterWalk after_walk_ = AfterWalk::Nothing;
    qint64 speed_limit_ = 0;
};
