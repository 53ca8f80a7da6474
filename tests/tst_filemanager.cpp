#include "filemanager.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

// Names that a shell would take apart or run, as they may come in a save folder or a
// lesson title.
namespace {
const char *const hostile_names[][2] = {
    {"quotes", "it's \"quoted\""},
    {"command substitution", "$(touch {marker})"},
    {"back quotes", "`touch {marker}`"},
    {"semicolon and ampersand", "a; touch {marker} & b"},
    {"leading dash", "-rf --help"},
    {"line break", "first\ntouch {marker}"},
    {"URL syntax", "50% #1 ?x=y"},
    {"Chinese and spaces", "三年级 第一周"},
};
} // namespace

class TestFileManager : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void desktop_gets_the_folder_as_one_argument_data();
    void desktop_gets_the_folder_as_one_argument();
    void explorer_gets_the_file_quoted_data();
    void explorer_gets_the_file_quoted();
};

// The real call, in a process of its own on a platform plugin that hands folders to the
// desktop (the tests' offscreen one does not), with a file manager that only writes down
// the arguments it was given.
void TestFileManager::desktop_gets_the_folder_as_one_argument_data()
{
    QTest::addColumn<QString>("name");
    for (const auto &name : hostile_names)
        QTest::newRow(name[0]) << QString::fromUtf8(name[1]);
}

void TestFileManager::desktop_gets_the_folder_as_one_argument()
{
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    QSKIP("the desktop is asked through xdg-open on Linux only");
#else
    QFETCH(QString, name);
    QTemporaryDir scratch;
    const QString marker = scratch.filePath(QStringLiteral("ran"));
    const QString folder = scratch.filePath(QString(name).replace(QStringLiteral("{marker}"), marker));
    QVERIFY(QDir().mkpath(folder));
    const QString file = folder + QLatin1Char('/') + QString(name).replace(QStringLiteral("{marker}"), marker) +
                         QStringLiteral(".mp4");
    write_file(file, "video");

    // The file manager the desktop starts: it writes its arguments down, NUL-separated.
    const QString bin = scratch.filePath(QStringLiteral("bin"));
    const QString said = scratch.filePath(QStringLiteral("arguments"));
    write_file(bin + QStringLiteral("/xdg-open"),
               QStringLiteral("#!/bin/sh\nprintf '%s\\0' \"$@\" > '%1.part' && mv '%1.part' '%1'\n").arg(said).toUtf8());
    QVERIFY(QFile::setPermissions(bin + QStringLiteral("/xdg-open"), QFileDevice::ReadOwner | QFileDevice::ExeOwner));

    QProcess opener;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"), bin + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
    // No screen and no input devices: only the desktop services of the plugin are used.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("linuxfb:fb=/dev/null:nographicsmodeswitch"));
    environment.insert(QStringLiteral("QT_QPA_FB_DISABLE_INPUT"), QStringLiteral("1"));
    for (const char *browser : {"DEFAULT_BROWSER", "BROWSER"})
        environment.remove(QString::fromLatin1(browser));
    opener.setProcessEnvironment(environment);
    opener.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--open-in-desktop"), folder, file});
    QVERIFY(opener.waitForFinished(60000));
    QCOMPARE(opener.exitCode(), 0);

    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(said), 60000);
    const QList<QByteArray> arguments = read_file(said).split('\0');
    QCOMPARE(arguments.size(), 2); // one argument, then the end of the last
    QCOMPARE(QUrl(QString::fromUtf8(arguments.at(0))).toLocalFile(), folder);
    QVERIFY(!QFileInfo::exists(marker));
#endif
}

void TestFileManager::explorer_gets_the_file_quoted_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("arguments");
    const QString folder = QStringLiteral("C:/Users/王/视频 下载/三年级/");
    for (const auto &name : hostile_names) {
        const QString title = QString::fromUtf8(name[1]).replace(QStringLiteral("{marker}"), QStringLiteral("x"));
        const bool fits = !title.contains(QLatin1Char('"')) && !title.contains(QLatin1Char('\n'));
        QTest::newRow(name[0]) << folder + title + QStringLiteral(".mp4")
                               << (fits ? QStringLiteral("/select,\"C:\\Users\\王\\视频 下载\\三年级\\") + title +
                                              QStringLiteral(".mp4\"")
                                        : QString());
    }
    QTest::newRow("commas") << QStringLiteral("C:/a,b/c,d.mp4") << QStringLiteral("/select,\"C:\\a,b\\c,d.mp4\"");
    QTest::newRow("a variable and carets") << QStringLiteral("C:/%PATH%/^x^.mp4")
                                           << QStringLiteral("/select,\"C:\\%PATH%\\^x^.mp4\"");
    QTest::newRow("UNC path") << QStringLiteral("//server/share/a b.mp4")
                              << QStringLiteral("/select,\"\\\\server\\share\\a b.mp4\"");
}

void TestFileManager::explorer_gets_the_file_quoted()
{
    QFETCH(QString, file);
    QFETCH(QString, arguments);
    QCOMPARE(FileManager::explorer_select_arguments(file), arguments);
}

int main(int argc, char **argv)
{
    if (argc == 4 && qstrcmp(argv[1], "--open-in-desktop") == 0) {
        QGuiApplication app(argc, argv);
        FileManager::open_in_desktop(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
        // The desktop's opener, when the tool watches it, ends before the program does.
        for (QProcess *opener : app.findChildren<QProcess *>())
            opener->waitForFinished(30000);
        return 0;
    }
    QCoreApplication app(argc, argv);
    TestFileManager test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_filemanager.moc"
