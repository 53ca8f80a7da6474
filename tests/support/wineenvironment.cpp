// Windows test programs run under Wine, which passes them no QT_* variable of the Linux
// side (QT_QPA_PLATFORM=offscreen, QT_FONT_DPI, ...). scripts/wine-run.sh hands each one over
// as ORVANTA_WINE_QT_*; they are put back before main() builds the application.
#include <QtCore/QByteArray>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QString>

namespace {
const bool restored = [] {
    const QString prefix = QStringLiteral("ORVANTA_WINE_");
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString &name : environment.keys()) {
        if (name.startsWith(prefix, Qt::CaseInsensitive))
            qputenv(name.mid(prefix.size()).toUpper().toLatin1(), environment.value(name).toLocal8Bit());
    }
    return true;
}();
} // namespace
