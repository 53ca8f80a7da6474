#pragma once

#include "freespacecheck.h"

// While it lives, every lesson is told the save folder has a terabyte free, so a test on a
// small disk gets past the check before the segments and meets the write that fills it.
class PlentyOfRoom {
public:
    PlentyOfRoom()
    {
        FreeSpaceCheck::set_free_space([](const QString &) { return qint64(1) << 40; });
    }
    ~PlentyOfRoom() { FreeSpaceCheck::set_free_space({}); }
    PlentyOfRoom(const PlentyOfRoom &) = delete;
    PlentyOfRoom &operator=(const PlentyOfRoom &) = delete;
};
