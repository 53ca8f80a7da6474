#pragma once

#include <QSettings>
#include <QTemporaryDir>

// Points QSettings at a fresh temporary folder while it lives, for every format and scope,
// so a test starts with no remembered settings and never touches the user's own.
class ScratchSettings {
public:
    ScratchSettings()
    {
        // The native format on Windows is the registry, which no path redirects: the test
        // program keeps to files.
        QSettings::setDefaultFormat(QSettings::IniFormat);
        for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
            for (const QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope})
                QSettings::setPath(format, scope, dir_.path());
        }
    }
    QString path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
};
