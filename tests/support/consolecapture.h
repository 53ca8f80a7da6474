#pragma once

#include "console.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <functional>

// Takes every console line while it lives, so a test reads what the code under test
// printed, or acts the moment a given line is printed. Captures nest like the redirect
// they are made of.
class ConsoleCapture : public QIODevice {
public:
    ConsoleCapture() : redirect_(this) { open(QIODevice::WriteOnly); }

    // Called with each line as it is printed.
    std::function<void(const QString &)> on_line;

    const QByteArray &data() const { return data_; }
    // The lines printed so far, decoded as UTF-8.
    QStringList lines() const
    {
        if (data_.isEmpty())
            return {};
        return QString::fromUtf8(data_.chopped(1)).split(QLatin1Char('\n'));
    }
    // The lines printed so far less the one a walk prints where nothing keeps the computer
    // awake, as in tests, where no bus answers (tests/CMakeLists.txt).
    QStringList download_lines() const
    {
        QStringList kept = lines();
        kept.erase(std::remove_if(kept.begin(), kept.end(),
                                  [](const QString &line) { return line.startsWith(QStringLiteral("无法阻止电脑休眠")); }),
                   kept.end());
        return kept;
    }
    // The lines printed since the last call, which are then forgotten.
    QStringList take_lines()
    {
        const QStringList taken = lines();
        data_.clear();
        return taken;
    }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    // The console writes each line with its line end in one call.
    qint64 writeData(const char *bytes, qint64 length) override
    {
        data_.append(bytes, int(length));
        if (on_line)
            on_line(QString::fromUtf8(bytes, int(length)).chopped(1));
        return length;
    }

private:
    QByteArray data_;
    Console::Redirect redirect_;
};
