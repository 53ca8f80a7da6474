#pragma once

#include "downloaderror.h"

#include <QCoreApplication>
#include <QLocale>

// The save folder has too little room for the lesson about to be fetched. Nothing of the
// lesson's segments was fetched; the lessons after it would meet the same disk.
class DiskSpaceShortage : public DownloadError {
    Q_DECLARE_TR_FUNCTIONS(DiskSpaceShortage)

public:
    DiskSpaceShortage(qint64 needed, qint64 available)
        : DownloadError(tr("磁盘空间不足：这一课约需 %1，可用 %2").arg(size_text(needed), size_text(available))),
          needed_(needed), available_(available)
    {
    }
    qint64 needed() const { return needed_; }
    qint64 available() const { return available_; }

    static QString size_text(qint64 bytes)
    {
        return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat);
    }

private:
    qint64 needed_;
    qint64 available_;
};
