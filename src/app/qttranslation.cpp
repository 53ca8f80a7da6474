#include "qttranslation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

bool install_qt_chinese(QCoreApplication &app)
{
    // Qt's own folder (Linux), one beside the program, and the copy a Windows build carries
    // as a resource.
    const QString folders[] = {QLibraryInfo::location(QLibraryInfo::TranslationsPath),
                               QCoreApplication::applicationDirPath() + QStringLiteral("/translations"),
                               QStringLiteral(":/orvanta/translations")};
    auto *translator = new QTranslator(&app);
    for (const QString &folder : folders) {
        if (translator->load(QStringLiteral("qtbase_zh_CN"), folder) && app.installTranslator(translator))
            return true;
    }
    delete translator;
    return false;
}
