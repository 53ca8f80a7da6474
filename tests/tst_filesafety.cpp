/*
 * Tries FileSafety::replace and the two link checks on real files, each test in a temporary folder
 * of its own that goes away with it. A replace that works must leave the new content under the
 * target name and nothing under the old one; a failed one must give a cause and leave both
 * contents as they were.
 */
#include "filelinks.h"
#include "filesafety.h"
#include "testfiles.h"

#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <thread>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {
// A folder whose path passes 260 characters, with Chinese names on the way.
QString deep_folder(const QTemporaryDir &dir)
{
    // Each level adds a slash and 70 characters, so four add 284 and pass 260 wherever the
    // temporary folder is. One name takes 210 bytes in UTF-8, still within the usual limit of 255.
    QString folder = dir.path();
    for (int depth = 0; depth < 4; ++depth)
        folder += QLatin1Char('/') + QString(70, QChar(0x4fdd + depth));
    QDir().mkpath(folder);
    return folder;
}
} // namespace

class TestFileSafety : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void replace_waits_for_a_file_held_open_for_a_moment();
    void replace_of_a_file_held_open_too_long_fails_with_its_cause();
    void replace_that_cannot_succeed_fails_with_its_cause();
    void long_paths();
};

// A player or a virus scanner that has the earlier file open for a moment: on Windows the
// rename waits for it, elsewhere it goes through at once.
void TestFileSafety::replace_waits_for_a_file_held_open_for_a_moment()
{
    QTemporaryDir dir;
    const QString from = dir.filePath(QStringLiteral("第1课.mp4.part"));
    const QString to = dir.filePath(QStringLiteral("第1课.mp4"));
    write_file(from, "new");
    write_file(to, "old");

    QFile holder(to);
    QVERIFY(holder.open(QIODevice::ReadOnly));
    // The file is closed from a second thread because replace blocks this one while it waits.
    // Until the join, holder belongs to that thread.
    std::thread release([&holder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        holder.close();
    });
    QString error;
    const bool replaced = FileSafety::replace(from, to, &error);
    // Joined before the first check: a failing QVERIFY returns at once, and destroying a thread
    // that was not joined ends the program.
    release.join();

    QVERIFY2(replaced, qPrintable(error));
    QCOMPARE(read_file(to), QByteArray("new"));
    QVERIFY(!QFileInfo::exists(from));
}

void TestFileSafety::replace_of_a_file_held_open_too_long_fails_with_its_cause()
{
#ifndef Q_OS_WIN
    QSKIP("only Windows keeps a file that is open from being replaced");
#else
    QTemporaryDir dir;
    const QString from = dir.filePath(QStringLiteral("new.part"));
    const QString to = dir.filePath(QStringLiteral("held.mp4"));
    write_file(from, "new");
    write_file(to, "old");

    QFile holder(to);
    QVERIFY(holder.open(QIODevice::ReadOnly));
    QString error;
    // Nothing closes holder during this call, so replace has to give up by itself.
    QVERIFY(!FileSafety::replace(from, to, &error));
    holder.close();

    // Windows may report either code for a file in use; the message has to be the system's own
    // text for it.
    QVERIFY2(error == qt_error_string(ERROR_ACCESS_DENIED) || error == qt_error_string(ERROR_SHARING_VIOLATION),
             qPrintable(error));
    QCOMPARE(read_file(to), QByteArray("old"));
    QCOMPARE(read_file(from), QByteArray("new"));
#endif
}

void TestFileSafety::replace_that_cannot_succeed_fails_with_its_cause()
{
    QTemporaryDir dir;
    const QString from = dir.filePath(QStringLiteral("new.part"));
    const QString folder = dir.filePath(QStringLiteral("a folder"));
    write_file(from, "new");
    // A file inside makes sure the folder cannot simply be swapped for the new file, and shows
    // afterwards that nothing in it was lost.
    write_file(folder + QStringLiteral("/inside.txt"), "kept");

    QString error;
    QVERIFY(!FileSafety::replace(from, folder, &error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(read_file(from), QByteArray("new"));
    QCOMPARE(read_file(folder + QStringLiteral("/inside.txt")), QByteArray("kept"));

    QVERIFY(!FileSafety::replace(dir.filePath(QStringLiteral("missing")), dir.filePath(QStringLiteral("any")), &error));
    QVERIFY(!error.isEmpty());
}

// Past 260 characters the checks still see the file itself, and the rename still works.
void TestFileSafety::long_paths()
{
    QTemporaryDir dir;
    const QString folder = deep_folder(dir);
    const QString plain = folder + QStringLiteral("/三年级-第1周-语文-古诗两首.mp4");
    const QString part = plain + QStringLiteral(".part");
    // Guards the test itself: with a shorter path the rest would prove nothing.
    QVERIFY(plain.size() > 260);
    write_file(part, "whole");

    QFile opened(part);
    QVERIFY(opened.open(QIODevice::ReadOnly));
    QCOMPARE(FileSafety::opened_link_problem(opened), QString());
    // Closed first, as an open handle could block the rename on Windows.
    opened.close();
    QCOMPARE(FileSafety::link_problem(part), QString());

    QString error;
    QVERIFY2(FileSafety::replace(part, plain, &error), qPrintable(error));
    QCOMPARE(read_file(plain), QByteArray("whole"));

    // With a second hard link, both the check by path and the check on the open file must report a
    // problem.
    const QString second_name = folder + QStringLiteral("/second name.mp4");
    QVERIFY(make_hard_link(plain, second_name));
    QVERIFY(!FileSafety::link_problem(plain).isEmpty());
    QFile linked(plain);
    QVERIFY(linked.open(QIODevice::ReadOnly));
    QVERIFY(!FileSafety::opened_link_problem(linked).isEmpty());
}

QTEST_GUILESS_MAIN(TestFileSafety)
#include "tst_filesafety.moc"
