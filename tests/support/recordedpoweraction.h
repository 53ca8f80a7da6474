#pragma once

#include "poweraction.h"

#include <QString>
#include <QVector>

// While it lives, PowerAction runs nothing on the system: each action it is asked for is
// recorded here, and answered with the refusal when one is given.
class RecordedPowerAction {
public:
    explicit RecordedPowerAction(const QString &refusal = QString())
    {
        PowerAction::stand_in = [this, refusal](AfterWalk action) {
            runs.append(action);
            return refusal;
        };
    }
    ~RecordedPowerAction() { PowerAction::stand_in = nullptr; }
    RecordedPowerAction(const RecordedPowerAction &) = delete;
    RecordedPowerAction &operator=(const RecordedPowerAction &) = delete;

    QVector<AfterWalk> runs;
};
