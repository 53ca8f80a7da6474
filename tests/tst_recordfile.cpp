/*
 * Checks that appending to a record file adds one whole line or leaves the file unchanged, and
 * that a link, a named pipe or a folder in its place is refused with a cause. Each test works on a
 * path in its own temporary folder, acts through a RecordFile, then compares the error's words and
 * what is left on disk. Refusals arrive as DownloadError, which failure_of turns into text. Rows
 * with append set go through append_line and the others through find_id, because reading and
 * writing must both refuse.
 */
#include "downloaderror.h"
#include "filelinks.h"
#include "filesizelimit.h"
#include "recordfile.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Gives the cause of a DownloadError thrown by the call, or an empty string when the call returns
// normally. An empty result fails the callers' checks, since they expect words. Other exceptions
// pass through.
QString failure_of(const std::function<void()> &call)
{
    try {
        call();
    } catch (const DownloadError &error) {
        return error.cause();
    }
    return QString();
}
} // namespace

class TestRecordFile : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void append_adds_one_whole_line_data();
    void append_adds_one_whole_line();
    void append_cut_short_leaves_the_file_as_it_was();
    void links_are_refused_data();
    void links_are_refused();
    void odd_files_are_refused_data();
    void odd_files_are_refused();
};

void TestRecordFile::append_adds_one_whole_line_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    // Lines the tool adds end as the system's text lines do.
    const QByteArray line = text_lines({QStringLiteral("课1001")});
    // One empty line, which leaves just the line end. The last row needs it between the old text
    // and the new, or the two would run together as a7课1001.
    const QByteArray end = text_lines({QString()});
    QTest::newRow("missing file") << QByteArray("<missing>") << line;
    QTest::newRow("empty file") << QByteArray() << line;
    QTest::newRow("after a whole line") << QByteArray("a7\n") << "a7\n" + line;
    QTest::newRow("after a last line without its end") << QByteArray("a7") << "a7" + end + line;
}

void TestRecordFile::append_adds_one_whole_line()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/ydown.txt");
    // The marker stands for no file at all, so append_line has to create it. The empty row does
    // write a file, of zero bytes.
    if (before != "<missing>")
        write_file(path, before);
    RecordFile(path).append_line(QStringLiteral("课1001"));
    QCOMPARE(read_file(path), after);
}

void TestRecordFile::append_cut_short_leaves_the_file_as_it_was()
{
    if (!FileSizeLimit::available)
        QSKIP("no full disk to stage: Windows limits no process's file size");
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/ydown.txt");
    // One copy is 49 bytes in UTF-8, so the file holds 9800 and the limit is 9810. The line
    // appended below takes 38 bytes before its end, and only the first 10 have room: 三年级 and the
    // hyphen. None of them may remain afterwards.
    const QByteArray before = QByteArray("三年级-第一周-数学-一师一优-19991999\n").repeated(200);
    write_file(path, before);

    // Declared outside the block, so that the cause outlives the limit, which covers the append
    // and not the reads after it.
    QString failure;
    {
        // Room for a few bytes of the line, not for all of it: the write is torn.
        FileSizeLimit limit(before.size() + 10);
        failure = failure_of([&] { RecordFile(path).append_line(QStringLiteral("三年级-第一周-数学-分数-2002")); });
    }
    QVERIFY2(failure.startsWith(QStringLiteral("无法写入 ") + path + QStringLiteral("（")), qPrintable(failure));
    QCOMPARE(read_file(path), before);
    // And the record is usable as it stands.
    RecordFile record(path);
    // The name is the line up to its id, so name and id together make a whole line of the record.
    const QStringList name = {QStringLiteral("三年级-第一周-数学-一师一优-")};
    QCOMPARE(record.find_id(QStringLiteral("19991999"), name).found, true);
    QCOMPARE(record.find_id(QStringLiteral("19991999"), name).cut_bytes, qint64(0));
}

// A record or failure log that is a link is neither read nor written, and the file it
// leads to stays as it was.
void TestRecordFile::links_are_refused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("append");
    QTest::addColumn<QString>("cause");
    QTest::newRow("symbolic link, lookup") << "symbolic" << false << "是指向别处的链接";
    QTest::newRow("symbolic link, append") << "symbolic" << true << "是指向别处的链接";
    QTest::newRow("dangling symbolic link, lookup") << "dangling" << false << "是指向别处的链接";
    QTest::newRow("dangling symbolic link, append") << "dangling" << true << "是指向别处的链接";
    QTest::newRow("hard link, lookup") << "hard" << false << "有不止一个名称";
    QTest::newRow("hard link, append") << "hard" << true << "有不止一个名称";
}

void TestRecordFile::links_are_refused()
{
    QFETCH(QString, kind);
    QFETCH(bool, append);
    QFETCH(QString, cause);

    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/ydown.txt");
    const QString target = dir.path() + QStringLiteral("/elsewhere.txt");
    // A dangling link's target stays unwritten. An append that followed the link could create it,
    // which the last check would notice.
    if (kind != QLatin1String("dangling"))
        write_file(target, "a7\xff");
    if (kind == QLatin1String("hard")) {
        QVERIFY(make_hard_link(target, path));
    } else {
        if (!symbolic_links_missing().isEmpty())
            QSKIP(qPrintable(symbolic_links_missing()));
        QVERIFY(make_symbolic_link(target, path));
    }

    const QString failure = failure_of([&] {
        RecordFile record(path);
        if (append)
            record.append_line(QStringLiteral("x"));
        else
            record.find_id(QStringLiteral("7"), {QStringLiteral("a")});
    });
    QCOMPARE(failure, path + QLatin1Char(' ') + cause + (kind == QLatin1String("hard") ? QStringLiteral("（硬链接），不会通过它读写") : QStringLiteral("，不会通过它读写")));
    QCOMPARE(read_file(target), kind == QLatin1String("dangling") ? QByteArray("<missing>") : QByteArray("a7\xff"));
}

// Something at the record's or a log's name that is no file is refused with its cause at
// once: a named pipe would hold the walk until another program wrote to it.
void TestRecordFile::odd_files_are_refused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("append");
    QTest::addColumn<QString>("cause"); // {path}: the record's path
    // The folder causes below stop at the opening bracket, as the words after it are not fixed
    // here. That is why the test compares beginnings.
    const QString pipe = QStringLiteral("{path} 不是普通文件（而是命名管道、设备之类），不会读写它");
    QTest::newRow("named pipe, lookup") << "pipe" << false << pipe;
    QTest::newRow("named pipe, append") << "pipe" << true << pipe;
    QTest::newRow("folder, lookup") << "folder" << false << QStringLiteral("无法读取 {path}（");
    QTest::newRow("folder, append") << "folder" << true << QStringLiteral("无法写入 {path}（");
}

void TestRecordFile::odd_files_are_refused()
{
    QFETCH(QString, kind);
    QFETCH(bool, append);
    QFETCH(QString, cause);

    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/ydown.txt");
    if (kind == QLatin1String("pipe")) {
        if (!make_named_pipe(path))
            QSKIP("this system keeps no named pipes in its file system");
    } else {
        QVERIFY(QDir().mkdir(path));
    }
    const QString failure = failure_of([&] {
        RecordFile record(path);
        if (append)
            record.append_line(QStringLiteral("x7"));
        else
            record.find_id(QStringLiteral("7"), {QStringLiteral("x")});
    });
    const QString expected = QString(cause).replace(QStringLiteral("{path}"), path);
    QVERIFY2(failure.startsWith(expected), qPrintable(failure));
    // Looks at the kind of file and not its contents, because opening a pipe to read can block
    // until something writes to it.
    QCOMPARE(QFileInfo(path).isDir(), kind == QLatin1String("folder"));
}

QTEST_GUILESS_MAIN(TestRecordFile)
#include "tst_recordfile.moc"
