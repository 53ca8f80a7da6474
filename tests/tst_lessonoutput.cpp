/*
 * Runs whole downloads against a scripted media host and compares what they leave behind: the
 * output under the grade's folder, the record ydown.txt, the cache and the console lines. A
 * typical test puts segments and a playlist on a MediaHost, calls down_message_box with the
 * playlist's address and then reads the save root back. The record tests write ydown.txt before
 * the downloader looks at it, since exist_id decides from that file whether a lesson is a
 * duplicate. Expected failures run inside outcome_of, which hands back the cause as text to
 * compare.
 */
#include "filelinks.h"
#include "filenames.h"
#include "httpengine.h"
#include "lessondownload.h"
#include "opaquesegments.h"
#include "outputfile.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>

using namespace lesson_download;

// Where a lesson is saved and how it is recorded: its output's name and folder, a lesson
// downloaded again, a failed merge, and the record file's lookups, its absence and its damage.
class TestLessonOutput : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this once, before the first test function, so what it sets up is in place for
    // all of them.
    void initTestCase() { serve_opaque_segments(); }

    void recorded_lesson_downloaded_again_replaces_output();
    void output_names_data();
    void output_names();
    void lessons_equal_but_for_case_keep_two_files();
    void lesson_path_past_260_characters_is_saved_and_recorded();
    void failed_merge_keeps_earlier_output();
    void record_lookup_data();
    void record_lookup();
    void missing_record_file_is_created_empty();
    void record_that_is_not_utf8_fails();
    void torn_last_record_line_is_cut_off_data();
    void torn_last_record_line_is_cut_off();
    void folders_and_lines();
};

void TestLessonOutput::recorded_lesson_downloaded_again_replaces_output()
{
    MediaHost site;
    const QList<QByteArray> bytes = put_three_segments(site);

    // The prompt's answer is left at its default, which lets the download go ahead; record_lookup
    // sets Yes, and there the lesson is not fetched.
    ScriptedPrompt prompt;
    Downloader d(&prompt);
    const QByteArray line = text_lines({lesson + lesson_id});
    d.write(QStringLiteral("ydown.txt"), line);
    // The output is compared whole below, so a single 'x' left over from this earlier file would
    // fail the test.
    d.write(d.output(), QByteArray(4 * 1024 * 1024, 'x'));

    d.down.down_message_box(nullptr, site.url("/v/list.m3u8"), lesson_id, lesson, grade);

    QCOMPARE(prompt.asked, 1);
    QCOMPARE(d.read(d.output()), bytes[0] + bytes[1] + bytes[2]);
    // A lesson downloaded again appends a second, equal line; the record is not searched for one
    // to replace.
    QCOMPARE(d.read(QStringLiteral("ydown.txt")), line + line);
    QCOMPARE(d.lines(), QStringList{QStringLiteral("重复下载：") + lesson} + download_lines(lesson, 3)
                            + merge_lines(lesson, lesson_id));
}

void TestLessonOutput::output_names_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("file");
    // Each of / < > ? becomes one underscore, so 1/2 turns into 1_2 and <上>? into _上__, while the
    // full-width colon stays. The name was altered, so ~ and the lesson's id follow it.
    QTest::newRow("refused characters") << QStringLiteral("三年级-第1周-数学-1/2：分数<上>?")
                                        << QStringLiteral("三年级-第1周-数学-1_2：分数_上__~123.mp4");
    const QString long_name = QStringLiteral("三年级-第1周-语文-") + QString(120, QChar(0x8bfe));
    // The name has 11 + 120 = 131 characters and is cut to 83, which are 25 + 72 × 3 = 241 bytes
    // in UTF-8, or 249 with ~123.mp4. One character more would make 252, and 257 with .part
    // appended, past the 255 bytes that many file systems allow in a name.
    QTest::newRow("too long") << long_name << long_name.left(83) + QStringLiteral("~123.mp4");
}

void TestLessonOutput::output_names()
{
    QFETCH(QString, name);
    QFETCH(QString, file);

    MediaHost site;
    site.put("/v/a.ts", ts_bytes("bytes"));
    site.put_playlist("/v/list.m3u8", {"a.ts"});

    Downloader d;
    d.down.down_message_box(nullptr, site.url("/v/list.m3u8"), lesson_id, name, grade);
    // The list must hold this one file, so a leftover .part would fail here as well.
    QCOMPARE(QDir(d.path(grade)).entryList(QDir::Files), QStringList{file});
    QCOMPARE(d.read(grade + QLatin1Char('/') + file), ts_bytes("bytes"));
    // The record keeps the name as it was given, neither replaced nor cut. A lookup goes by that
    // name and not by the file's.
    QCOMPARE(d.read(QStringLiteral("ydown.txt")), text_lines({name + lesson_id}));
}

void TestLessonOutput::lessons_equal_but_for_case_keep_two_files()
{
    MediaHost site;
    site.put("/v/a.ts", ts_bytes("lower case"));
    site.put_playlist("/v/a.m3u8", {"a.ts"});
    site.put("/v/b.ts", ts_bytes("upper case"));
    site.put_playlist("/v/b.m3u8", {"b.ts"});
    const QString lower = QStringLiteral("七年级-第1周-英语-unit a");
    const QString upper = QStringLiteral("七年级-第1周-英语-Unit A");

    Downloader d;
    // The first lesson finds its name free and keeps it plain. The second differs only in the case
    // of its title, which on a file system that ignores case would be the same file, so its name
    // gets ~702.
    d.down.down_message_box(nullptr, site.url("/v/a.m3u8"), QStringLiteral("701"), lower, grade);
    d.down.down_message_box(nullptr, site.url("/v/b.m3u8"), QStringLiteral("702"), upper, grade);
    // Downloaded again, the lesson replaces its own file.
    site.put("/v/b.ts", ts_bytes("upper case again"));
    // Lesson 702 is on record by now, but with no prompt to ask, the download goes ahead. It must
    // find its own ~702 file again rather than take a third name.
    d.down.down_message_box(nullptr, site.url("/v/b.m3u8"), QStringLiteral("702"), upper, grade);

    // QDir::Name without IgnoreCase sorts by character code, so "Unit" comes before "unit".
    QCOMPARE(QDir(d.path(grade)).entryList(QDir::Files, QDir::Name),
             (QStringList{upper + QStringLiteral("~702.mp4"), lower + QStringLiteral(".mp4")}));
    QCOMPARE(d.read(grade + QLatin1Char('/') + lower + QStringLiteral(".mp4")), ts_bytes("lower case"));
    QCOMPARE(d.read(grade + QLatin1Char('/') + upper + QStringLiteral("~702.mp4")), ts_bytes("upper case again"));
}

// Windows' own calls stop at 260 characters unless given the long form of a path.
void TestLessonOutput::lesson_path_past_260_characters_is_saved_and_recorded()
{
    MediaHost site;
    site.put("/v/a.ts", ts_bytes("first"));
    site.put("/v/b.ts", ts_bytes("second"));
    site.put_playlist("/v/list.m3u8", {"a.ts", "b.ts"});

    QTemporaryDir dir;
    QString root = dir.path();
    // Four folders of 40 characters and their slashes add 164 characters to the temporary path.
    // Each single name stays at 120 bytes in UTF-8, so it is the whole path that gets long, not
    // one part of it.
    for (int depth = 0; depth < 4; ++depth)
        root += QLatin1Char('/') + QString(40, QChar(0x4fdd + depth));
    QVERIFY(QDir().mkpath(root));
    const QString title = QStringLiteral("三年级-第1周-语文-") + QString(200, QChar(0x8bfe));
    // The file name alone is shortened, to 91 characters here; with the 164 above, the grade's
    // folder and the temporary path, the total passes 260. The check below keeps the test from
    // passing on a path that is too short to prove anything.
    const QString output = root + QLatin1Char('/') + grade + QLatin1Char('/') + FileNames::output_file_name(title, lesson_id);
    QVERIFY(output.size() > 260);

    ConsoleCapture console;
    DownM3u8 down(root, nullptr, short_timeouts());
    down.down_message_box(nullptr, site.url("/v/list.m3u8"), lesson_id, title, grade);

    QCOMPARE(read_file(output), ts_bytes("first") + ts_bytes("second"));
    // The record holds the full title of 211 characters although the file name was cut, and
    // exist_id finds the lesson by that full title.
    QVERIFY(read_file(root + QStringLiteral("/ydown.txt")).startsWith((title + lesson_id).toUtf8()));
    QVERIFY(down.exist_id(lesson_id, {title}));
    // The lesson's own cache folder is gone after a complete download. An absent cache folder
    // would give the same empty list.
    QCOMPARE(QDir(root + QStringLiteral("/cache")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

void TestLessonOutput::failed_merge_keeps_earlier_output()
{
    MediaHost site;
    put_three_segments(site);

    Downloader d;
    d.write(d.output(), "earlier download");
    // Once every segment is in, a segment file disappears, so the merge cannot read it.
    const QString vanishing = d.path(Downloader::cached(site.url("/v/list.m3u8"), site.url("/v/a.ts")));
    // The handler has to run before the merge opens its first segment. Removing the file any
    // earlier could let the downloader fetch it again, and any later the merge might have read it
    // already.
    d.console.on_line = [vanishing](const QString &line) {
        if (line == QStringLiteral("开始合并文件"))
            QFile::remove(vanishing);
    };

    const Outcome outcome = outcome_of([&] {
        d.down.down_message_box(nullptr, site.url("/v/list.m3u8"), lesson_id, lesson, grade);
    });

    QVERIFY(outcome.failed);
    QVERIFY2(outcome.cause.startsWith(QStringLiteral("无法读取 ") + vanishing), qPrintable(outcome.cause));
    // The merge must not touch the existing output until it has succeeded, so its failure leaves
    // the earlier bytes in place and no .part beside them.
    QCOMPARE(d.read(d.output()), QByteArray("earlier download"));
    QVERIFY(!d.exists(d.output() + QStringLiteral(".part")));
    // A line is recorded only after a complete merge; with one here, the next start would take the
    // lesson for done.
    QCOMPARE(d.read(QStringLiteral("ydown.txt")), QByteArray());
    // The run breaks off after the first three of the merge's lines, so none of the later ones may
    // appear.
    QCOMPARE(d.lines(), download_lines(lesson, 3) + merge_lines(lesson, lesson_id).mid(0, 3));
}

// A lesson counts as recorded only by a line of its own: one of its file names followed by
// its id. Ids and titles that share their tails with another lesson's are that lesson's.
void TestLessonOutput::record_lookup_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("earlier"); // the names earlier versions gave the lesson
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("recorded");

    const QString poem = QStringLiteral("三年级-第1周-语文-古诗");
    const QByteArray line = (poem + QStringLiteral("123\n")).toUtf8();
    QTest::newRow("its own line") << line << poem << QStringList() << QStringLiteral("123") << true;
    // The line does end in 23, but what stands before it is the title with a 1 left over, which is
    // not the name asked for. A test for the ending alone would say yes.
    QTest::newRow("a longer id is no shorter one") << line << poem << QStringList() << QStringLiteral("23") << false;
    QTest::newRow("another id with the same tail")
        << (poem + QStringLiteral("12345\n")).toUtf8() << poem << QStringList() << QStringLiteral("2345") << false;
    QTest::newRow("another title ending in the id's first digits")
        << QStringLiteral("三年级-第1周-语文-分数1\n").toUtf8() << QStringLiteral("三年级-第1周-语文-古诗")
        << QStringList() << QStringLiteral("1") << false;
    // The line can be read as 练习1 with id 12345 or as 练习11 with id 2345. Neither reading gives
    // 练习2, so the digits before the id have to be compared as part of the name.
    QTest::newRow("a title of digits before another id")
        << QStringLiteral("三年级-第1周-数学-练习112345\n").toUtf8() << QStringLiteral("三年级-第1周-数学-练习2")
        << QStringList() << QStringLiteral("12345") << false;
    // The name must reach back to the start of the line; here 三年级-第1周- is left over in front of
    // it.
    QTest::newRow("a longer title ending in this one")
        << QStringLiteral("三年级-第1周-语文-古诗123\n").toUtf8() << QStringLiteral("语文-古诗") << QStringList()
        << QStringLiteral("123") << false;
    QTest::newRow("the same id under another week")
        << QStringLiteral("三年级-第2周-语文-古诗123\n").toUtf8() << poem << QStringList() << QStringLiteral("123")
        << false;
    QTest::newRow("id inside a file name")
        << QStringLiteral("三年级-第1周-语文-123讲456\n").toUtf8() << QStringLiteral("三年级-第1周-语文-123讲")
        << QStringList() << QStringLiteral("123") << false;
    QTest::newRow("id no line ends with") << line << poem << QStringList() << QStringLiteral("124") << false;
    QTest::newRow("later line") << QByteArray("a-1\nb-2\nc-3\n") << "b-" << QStringList() << QStringLiteral("2") << true;
    QTest::newRow("CRLF line ends") << QByteArray("a77\r\nb78\r\n") << "a" << QStringList() << QStringLiteral("77") << true;
    QTest::newRow("last line without line end") << QByteArray("a77\nb78") << "b" << QStringList() << QStringLiteral("78") << true;
    // The literal is split because a hex escape takes in every hex digit that follows: unsplit,
    // \xBF would swallow the a77.
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF" "a77\n") << "a" << QStringList() << QStringLiteral("77") << true;
    const QString review = QStringLiteral("中考复习-物理-浮力");
    const QStringList review_earlier = {QStringLiteral("中考复习--物理-浮力")};
    QTest::newRow("review lesson recorded under the name of earlier versions")
        << QStringLiteral("中考复习--物理-浮力88\n").toUtf8() << review << review_earlier << QStringLiteral("88") << true;
    QTest::newRow("review lesson recorded under today's name")
        << QStringLiteral("中考复习-物理-浮力88\n").toUtf8() << review << review_earlier << QStringLiteral("88") << true;
    QTest::newRow("earlier name, another id with the same tail")
        << QStringLiteral("中考复习--物理-浮力188\n").toUtf8() << review << review_earlier << QStringLiteral("88") << false;
    // Each line-break character turns into one space: \r\n into two, the final \n into one before
    // the id. The lookup has to change the name in the same way, or such a lesson would never be
    // found.
    QTest::newRow("a name with a line break, recorded on one line")
        << QStringLiteral("三年级-第一  周-语文-古诗 123\n").toUtf8() << QStringLiteral("三年级-第一\r\n周-语文-古诗\n")
        << QStringList() << QStringLiteral("123") << true;
    QTest::newRow("a line that is only the id") << QByteArray("123\n") << poem << QStringList() << QStringLiteral("123")
                                                << false;
    // With an empty id the line would equal name plus id, yet the answer has to be no: an empty id
    // never counts as recorded.
    QTest::newRow("empty id, its name's line") << QByteArray("a\n") << "a" << QStringList() << QString() << false;
    QTest::newRow("empty id, empty record") << QByteArray() << "a" << QStringList() << QString() << false;
    QTest::newRow("empty id, empty line") << QByteArray("\n") << QString() << QStringList() << QString() << false;
}

void TestLessonOutput::record_lookup()
{
    QFETCH(QByteArray, record);
    QFETCH(QString, name);
    QFETCH(QStringList, earlier);
    QFETCH(QString, id);
    QFETCH(bool, recorded);

    Downloader d;
    d.write(QStringLiteral("ydown.txt"), record);
    QCOMPARE(d.down.exist_id(id, QStringList{name} + earlier), recorded);
    // A lookup leaves a readable record byte for byte as it was, its CRLF line ends, byte-order
    // mark and missing last line end included.
    QCOMPARE(d.read(QStringLiteral("ydown.txt")), record);
    QCOMPARE(d.lines(), QStringList());

    // Through the entry: a recorded lesson meets the prompt, any other is downloaded.
    MediaHost site;
    site.put("/v/a.ts", ts_bytes("bytes"));
    site.put_playlist("/v/list.m3u8", {"a.ts"});
    ScriptedPrompt prompt;
    prompt.answer = DuplicateAnswer::Yes;
    // A second downloader on the same root reads the record written above, so both ways in are
    // tested against the same bytes.
    DownM3u8 down(d.root, &prompt, short_timeouts());
    down.down_message_box(nullptr, site.url("/v/list.m3u8"), id, name, grade, earlier);
    QCOMPARE(prompt.asked, recorded ? 1 : 0);
    // Yes at the prompt means the recorded lesson is left alone: its segment is never requested.
    // For the other rows the prompt stays unused and the segment is fetched once.
    QCOMPARE(site.count("/v/a.ts"), recorded ? 0 : 1);
}

void TestLessonOutput::missing_record_file_is_created_empty()
{
    MediaHost site;
    site.put("/v/a.ts", ts_bytes("bytes"));
    site.put_playlist("/v/list.m3u8", {"a.ts"});

    Downloader d;
    // The lookup itself creates the file, so a first start finds nothing recorded instead of
    // failing.
    QVERIFY(!d.down.exist_id(lesson_id, {lesson}));
    QVERIFY(d.exists(QStringLiteral("ydown.txt")));
    QCOMPARE(d.read(QStringLiteral("ydown.txt")), QByteArray());

    // An empty lesson id is never recorded, so the lesson is downloaded without a prompt.
    ScriptedPrompt prompt;
    Downloader fresh(&prompt);
    fresh.down.down_message_box(nullptr, site.url("/v/list.m3u8"), QString(), lesson, grade);
    QCOMPARE(prompt.asked, 0);
    // With an empty id the line is the bare lesson name, which later lookups do not count as a
    // record.
    QCOMPARE(fresh.read(QStringLiteral("ydown.txt")), text_lines({lesson}));

    // A save root that does not exist cannot hold a record.
    DownM3u8 nowhere(d.path(QStringLiteral("no/such/folder")), nullptr, short_timeouts());
    // A record that cannot be created ends the lookup with an error; a plain "not recorded" would
    // hide that the finished lesson could not be noted down.
    const Outcome outcome = outcome_of([&] { nowhere.exist_id(lesson_id, {lesson}); });
    QVERIFY(outcome.failed);
    QVERIFY2(outcome.cause.startsWith(QStringLiteral("无法创建 ") + d.path(QStringLiteral("no/such/folder/ydown.txt"))),
             qPrintable(outcome.cause));
}

void TestLessonOutput::record_that_is_not_utf8_fails()
{
    MediaHost site;
    site.put_playlist("/v/list.m3u8", {"a.ts"});

    Downloader d;
    // 0xFF and 0xFE occur nowhere in UTF-8. The line they are in has its line end, so it is not
    // taken for one torn by a crash. The literal is split so that the 2 does not join the hex
    // escape.
    d.write(QStringLiteral("ydown.txt"), "a-1\nb-\xff\xfe" "2\n");
    const Outcome outcome = outcome_of([&] {
        d.down.down_message_box(nullptr, site.url("/v/list.m3u8"), QStringLiteral("9"), lesson, grade);
    });
    QVERIFY(outcome.failed);
    QCOMPARE(outcome.cause, d.path(QStringLiteral("ydown.txt")) + QStringLiteral(" 不是有效的 UTF-8 文本（第 2 行）"));
    // The record is read before anything is fetched, so a damaged one costs no request; that is
    // also why a.ts need not exist on the host.
    QVERIFY(site.requests().empty());
    QCOMPARE(d.lines(), QStringList());
}

// A crash during an append can leave a last line without its line end, cut inside a
// character; that line alone is cut off, with one console line, and the lookup goes on.
void TestLessonOutput::torn_last_record_line_is_cut_off_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("recorded");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<QString>("failure");

    const QString name = QStringLiteral("三年级-第1周-语文-古诗");
    const QByteArray line = (name + QStringLiteral("123\n")).toUtf8();
    // 三年级-第1周- takes 18 bytes, so 20 bytes end two bytes into the three of 数.
    const QByteArray torn = QStringLiteral("三年级-第1周-数学-分数456").toUtf8().left(20);
    QTest::newRow("torn inside a character") << line + torn << QStringLiteral("123") << true << line << QString();
    QTest::newRow("torn line was the only one") << torn << QStringLiteral("9") << false << QByteArray() << QString();
    // This line cannot be told from a complete one that lacks only its line end, so it stays and
    // counts as a record.
    QTest::newRow("whole characters, no line end: kept")
        << line + (name + QStringLiteral("456")).toUtf8() << QStringLiteral("456") << true
        << line + (name + QStringLiteral("456")).toUtf8() << QString();
    // Read in pieces: a character cut between two pieces is whole all the same.
    const QByteArray long_line = QStringLiteral("三年级-第1周-语文-x").toUtf8() + QStringLiteral("长").repeated(30000).toUtf8();
    QTest::newRow("a line longer than a piece, then the lesson's")
        << long_line + "7\n" + line << QStringLiteral("123") << true << long_line + "7\n" + line << QString();
    // The long line has 26 + 30,000 × 3 = 90,026 bytes. Without its last byte it ends inside a
    // character, and all 90,025 remaining bytes are cut off.
    QTest::newRow("a line longer than a piece, torn")
        << line + long_line.left(long_line.size() - 1) << QStringLiteral("123") << true << line << QString();
    // The line end shows that the write was finished, so the bad bytes are damage and not a tear.
    // The file is left as it is and the error names the line.
    QTest::newRow("not UTF-8 but ended: an error")
        << line + torn + '\n' << QStringLiteral("123") << false << line + torn + '\n'
        << QStringLiteral("不是有效的 UTF-8 文本（第 2 行）");
    // Only the last line may be cut off. Here it is intact and even holds the lesson asked for,
    // but the bad line before it still makes the lookup fail.
    QTest::newRow("not UTF-8 before the last line: an error")
        << torn + '\n' + line.left(line.size() - 1) << QStringLiteral("123") << false
        << torn + '\n' + line.left(line.size() - 1) << QStringLiteral("不是有效的 UTF-8 文本（第 1 行）");
}

void TestLessonOutput::torn_last_record_line_is_cut_off()
{
    QFETCH(QByteArray, record);
    QFETCH(QString, id);
    const QString name = QStringLiteral("三年级-第1周-语文-古诗");
    QFETCH(bool, recorded);
    QFETCH(QByteArray, after);
    QFETCH(QString, failure);

    Downloader d;
    d.write(QStringLiteral("ydown.txt"), record);
    bool found = false;
    const Outcome outcome = outcome_of([&] { found = d.down.exist_id(id, {name}); });
    // Compared before the failure branch, so the rows that end in an error also prove that the
    // record was not changed.
    QCOMPARE(d.read(QStringLiteral("ydown.txt")), after);
    if (!failure.isEmpty()) {
        QVERIFY2(outcome.failed && outcome.cause.endsWith(failure), qPrintable(outcome.cause));
        QCOMPARE(d.lines(), QStringList());
        return;
    }
    QVERIFY2(!outcome.failed, qPrintable(outcome.cause));
    QCOMPARE(found, recorded);
    // The console line tells how many bytes were removed: 20 in the first row. Where nothing was
    // cut, the console must stay silent.
    const qint64 cut = record.size() - after.size();
    QCOMPARE(d.lines(), cut == 0 ? QStringList() : QStringList{QStringLiteral("下载记录的最后一行在上次写入时中断，已删去这%1个字节。").arg(cut)});
}

void TestLessonOutput::folders_and_lines()
{
    Downloader d;
    QCOMPARE(d.down.create_dir(QStringLiteral("a/b")), d.root + QStringLiteral("/a/b"));
    QVERIFY(QFileInfo(d.path(QStringLiteral("a/b"))).isDir());
    // Asking for a folder that exists already is no error and gives the same path.
    QCOMPARE(d.down.create_dir(QStringLiteral("a/b")), d.root + QStringLiteral("/a/b"));

    const QString log = d.path(QStringLiteral("a/b/log.txt"));
    // Each call appends one line, creating the file if need be, and shows a heading and the line
    // itself on the console.
    d.down.create_write_txt(log, QStringLiteral("7：下载失败"));
    d.down.create_write_txt(log, QStringLiteral("8：下载失败"));
    QCOMPARE(d.read(QStringLiteral("a/b/log.txt")),
             text_lines({QStringLiteral("7：下载失败"), QStringLiteral("8：下载失败")}));
    QCOMPARE(d.lines(), (QStringList{"开始写入下载记录：", "7：下载失败", "开始写入下载记录：", "8：下载失败"}));

    // A plain file stands where a folder would have to be, so nothing can be created below it.
    d.write(QStringLiteral("blocker"), "a file");
    const Outcome folder = outcome_of([&] { d.down.create_dir(QStringLiteral("blocker/inside")); });
    QVERIFY(folder.failed);
    QCOMPARE(folder.cause, QStringLiteral("无法创建文件夹 ") + d.path(QStringLiteral("blocker/inside")));

    // The path names a folder, which cannot be opened for writing. Only the start of the cause is
    // compared, up to the bracket; the detail after it is left open.
    const Outcome line = outcome_of([&] { d.down.create_write_txt(d.path(QStringLiteral("a")), QStringLiteral("x")); });
    QVERIFY(line.failed);
    QVERIFY2(line.cause.startsWith(QStringLiteral("无法写入 ") + d.path(QStringLiteral("a")) + QStringLiteral("（")),
             qPrintable(line.cause));
}

// Gives the tests a QCoreApplication, and with it an event loop, without needing a display.
QTEST_GUILESS_MAIN(TestLessonOutput)
#include "tst_lessonoutput.moc"
