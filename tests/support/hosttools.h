#pragma once

// Programs the tests run to make their media (ffmpeg, ffprobe, openssl) and the paths they
// hand them. On Linux both pass unchanged. A Windows build's tests run under Wine, which
// starts a Linux program given by its absolute path: ORVANTA_TEST_TOOL_DIR names the
// folder of those programs, and a Windows path such as C:/users/... is handed over as the
// Linux path of the same file, through the Wine prefix's drive links.

#include <QtCore/QDir>
#include <QtCore/QRegularExpression>
#include <QtCore/QString>
#include <QtCore/QStringList>

inline QString host_tool(const QString &name)
{
    const QString folder = qEnvironmentVariable("ORVANTA_TEST_TOOL_DIR");
    return folder.isEmpty() ? name : folder + QLatin1Char('/') + name;
}

inline QString host_path(const QString &path)
{
#ifdef Q_OS_WIN
    const QString prefix = qEnvironmentVariable("WINEPREFIX");
    static const QRegularExpression drive(QStringLiteral("^([A-Za-z]):[/\\\\]"));
    const QRegularExpressionMatch match = drive.match(path);
    if (!prefix.isEmpty() && match.hasMatch())
        return prefix + QStringLiteral("/dosdevices/") + match.captured(1).toLower() + QStringLiteral(":/") +
               QDir::fromNativeSeparators(path.mid(3));
#endif
    return path;
}

inline QStringList host_paths(const QStringList &arguments)
{
    QStringList mapped;
    for (const QString &argument : arguments)
        mapped << host_path(argument);
    return mapped;
}
