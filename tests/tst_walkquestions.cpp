/*
 * Drives the program's real window through whole walks over five small fixture lessons, then reads
 * back the boxes it raised, the row states, the console lines and the site's request log. A test
 * first arranges the site's faults and the record file, then chooses lessons, then sets up a
 * ModalAnswerer, and last clicks the start button or triggers the retry. The order matters because
 * the walk and its modal boxes run inside that click: when it returns the walk is over, so
 * outcomes are checked at once, without waiting.
 */
#include "consolecapture.h"
#include "downloadwalk.h"
#include "lessonchoice.h"
#include "lessonfailure.h"
#include "modalanswerer.h"
#include "opaquesegments.h"
#include "qttranslation.h"
#include "recordfile.h"
#include "selectionmenu.h"
#include "shorttimeouts.h"
#include "testfiles.h"
#include "tooltiptext.h"
#include "two.h"
#include "walkfixture.h"

#include <QAction>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Tests rely on this order: faults are given to lessons by position, and the second and fourth are
// the ones recorded in the walk test.
const QStringList kLessons = {"3001", "3002", "3003", "3004", "3005"};

// What a walk did, lesson by lesson, from its console lines: "start <name>" where a
// download began, "skip <name>" and "again <name>" where a recorded lesson was skipped or
// taken again.
QStringList walk_steps(const QStringList &lines)
{
    // The three kinds of line are kept in the order printed, so the result can be compared with a
    // whole walk. Other console lines are dropped.
    QStringList steps;
    for (int i = 0; i < lines.size(); ++i) {
        const QString &line = lines.at(i);
        // The name stands on the line after this one, so a heading that is the last line captured
        // is ignored rather than read past the end.
        if (line == QStringLiteral("开始下载:") && i + 1 < lines.size())
            steps << "start " + lines.at(i + 1);
        else if (line.startsWith(QStringLiteral("跳过已下载：")))
            steps << "skip " + line.mid(6);
        else if (line.startsWith(QStringLiteral("重复下载：")))
            steps << "again " + line.mid(5);
    }
    return steps;
}

} // namespace

// What a walk asks, and when; what the picker shows of lessons already downloaded; what
// the end box and the summary say. All through the real window against a fixture site.
class TestWalkQuestions : public QObject, protected WalkFixture {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs a _data slot before init has run for its rows, so what those slots put in the
    // rows must not depend on the window or the site that init prepares.
    void initTestCase();
    void init();
    void cleanup();

    void questions_come_before_the_walk_data();
    void questions_come_before_the_walk();
    void picker_marks_recorded_lessons_data();
    void picker_marks_recorded_lessons();
    void headline_says_what_happened_data();
    void headline_says_what_happened();
    void causes_are_whole_sentences_data();
    void causes_are_whole_sentences();
    void summary_after_a_retry_counts_the_whole_list_data();
    void summary_after_a_retry_counts_the_whole_list();

private:
    // Uses QCOMPARE inside, which on failure leaves only this helper; a caller has to look at
    // QTest::currentTestFailed() and return by itself.
    void choose(const QStringList &ids);
    void record(const QStringList &ids);
    QString record_path() const { return save_root_->path() + "/ydown.txt"; }
};

void TestWalkQuestions::initTestCase()
{
    // A failure here keeps the test functions from running. The Chinese translation has to be in
    // place before the first window is opened.
    QVERIFY(install_qt_chinese(*qApp));
    serve_opaque_segments();
}

void TestWalkQuestions::init()
{
    set_up();
    // The five lessons start out whole. A test that wants a fault publishes the same id again with
    // it before it starts the walk.
    for (const QString &id : kLessons)
        publish_lesson(id);
    publish_week();
    open_window(short_timeouts());
}

// Runs after a failed row too, so the next row gets a fresh site and window.
void TestWalkQuestions::cleanup()
{
    tear_down();
}

void TestWalkQuestions::choose(const QStringList &ids)
{
    choose_lessons(ids);
    // A lesson that did not get into the list would make the later checks misleading, so the row
    // count is settled first.
    QCOMPARE(window_->tableWidget->rowCount(), ids.size());
}

// The record of an earlier run, holding the lessons.
void TestWalkQuestions::record(const QStringList &ids)
{
    // Only the record's lines are made here, no video files. A lesson can thus count as downloaded
    // while its output does not exist, which the walk test depends on.
    QByteArray lines;
    for (const QString &id : ids)
        lines += (RecordFile::line_of(file_name(id), id) + "\n").toUtf8();
    write_file(record_path(), lines);
}

void TestWalkQuestions::questions_come_before_the_walk_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("questions");
    QTest::addColumn<QStringList>("steps");
    const QString a = file_name("3001"), b = file_name("3002"), c = file_name("3003"), d = file_name("3004"),
                  e = file_name("3005");
    // With 3002 and 3004 recorded, skipping gives five steps. Downloading again gives seven, since
    // a recorded lesson then prints its "again" line and goes on to a normal start.
    const QStringList skipped{"start " + a, "skip " + b, "start " + c, "skip " + d, "start " + e};
    const QStringList again{"start " + a, "again " + b, "start " + b, "start " + c,
                            "again " + d, "start " + d, "start " + e};
    // Yes stands for skipping and No for downloading again. Either settles one lesson, so two
    // recorded lessons make two questions; the ToAll answers settle the second as well, leaving
    // one.
    QTest::newRow("跳过 each") << int(QMessageBox::Yes) << 2 << skipped;
    QTest::newRow("全部跳过 on the first") << int(QMessageBox::YesToAll) << 1 << skipped;
    QTest::newRow("重新下载 each") << int(QMessageBox::No) << 2 << again;
    QTest::newRow("全部重新下载 on the first") << int(QMessageBox::NoToAll) << 1 << again;
}

// Five lessons, the second and the fourth already recorded: both are asked about, in list
// order, before anything of any lesson is fetched; then the walk runs to its end without a
// box and each recorded lesson is skipped or downloaded again at its turn, with the
// console line it always had.
void TestWalkQuestions::questions_come_before_the_walk()
{
    QFETCH(int, answer);
    QFETCH(int, questions);
    QFETCH(QStringList, steps);
    choose(kLessons);
    if (QTest::currentTestFailed())
        return;
    // Written after the lessons were chosen, so the questions must come from the record as it is
    // when the walk starts.
    record({"3002", "3004"});
    // Forgets what choosing the lessons asked of the site, so that requests seen at the questions
    // can only come from the walk.
    site_->clear_requests();
    QStringList requests_at_questions;
    QVector<QVector<State>> rows_at_questions;
    ModalAnswerer answerer{QMessageBox::StandardButton(answer)};
    // Takes a snapshot while a question is still open. Requests from all questions gather in one
    // flat list, so a fetch made before the second question would show as well.
    answerer.before_answer = [&] {
        requests_at_questions << site_->requests();
        QVector<State> states;
        for (const QString &id : kLessons)
            states << state_of(id);
        rows_at_questions << states;
    };
    ConsoleCapture console;
    window_->btn_down->click();

    // The exact count also proves that no box comes at the end of a walk without failures.
    QCOMPARE(answerer.seen.size(), questions);
    const QStringList texts = {"课程【" + file_name("3002") + "】已下载。\n    点击【跳过】跳过下载。",
                               "课程【" + file_name("3004") + "】已下载。\n    点击【跳过】跳过下载。"};
    for (int i = 0; i < questions; ++i) {
        QCOMPARE(answerer.seen[i].text, texts[i]);
        QCOMPARE(answerer.seen[i].parent, window_->btn_down);
        QCOMPARE(answerer.seen[i].buttons,
                 QMessageBox::YesToAll | QMessageBox::Yes | QMessageBox::No | QMessageBox::NoToAll);
    }
    QCOMPARE(requests_at_questions, QStringList());
    // For two questions this expects two snapshots of five waiting rows: the first answer must not
    // start or skip anything before the second is given.
    QCOMPARE(rows_at_questions, QVector<QVector<State>>(questions, QVector<State>(kLessons.size(), State::Waiting)));
    QCOMPARE(walk_steps(console.lines()), steps);

    const bool skipping = answer == QMessageBox::Yes || answer == QMessageBox::YesToAll;
    for (const QString &id : kLessons) {
        const bool recorded = id == "3002" || id == "3004";
        QCOMPARE(state_of(id), recorded && skipping ? State::Skipped : State::Done);
        // A skipped lesson is not even looked up on the site.
        QCOMPARE(site_->hits("/lesson/" + id + ".html"), recorded && skipping ? 0 : 1);
        // No video of a recorded lesson existed beforehand, so a missing output after skipping
        // shows that the record alone decided it.
        QCOMPARE(QFile::exists(output(id)), !(recorded && skipping));
    }
    // Skipping two of the five leaves three done; downloading them again gives five done and none
    // skipped.
    QCOMPARE(window_->label->text(), skipping ? QStringLiteral("完成 3 课，跳过 2 课，失败 0 课  <a href=\"folder\">打开文件夹</a>")
                                              : QStringLiteral("完成 5 课，跳过 0 课，失败 0 课  <a href=\"folder\">打开文件夹</a>"));
}

void TestWalkQuestions::picker_marks_recorded_lessons_data()
{
    // The word <missing> stands for having no record file at all, which differs from an empty one.
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QStringList>("marked");
    // Spells a record line out by hand, the file name with the id straight after it, instead of
    // calling RecordFile::line_of. A change of that format would then show here.
    const auto line = [this](const QString &name, const QString &id) { return (name + id + "\n").toUtf8(); };
    QTest::newRow("two recorded") << line(file_name("3002"), "3002") + line(file_name("3004"), "3004")
                                  << QStringList{"3002", "3004"};
    QTest::newRow("no record") << QByteArray("<missing>") << QStringList();
    // The id is the same but the name differs, so matching on the id alone would wrongly mark
    // 3001.
    QTest::newRow("another grade's lesson of the same id")
        << line("二年级-" + kWeek + "-数学-一师一优-3001", "3001") << QStringList();
    // The line ends with the whole name and id of 3001 but has an x before them; only a match of
    // the full line leaves it unmarked.
    QTest::newRow("a name that ends like the lesson's") << line("x" + file_name("3001"), "3001") << QStringList();
    // The first line carries the byte-order mark and ends in CR LF, the second ends with the file.
    // Both lessons must still be recognised.
    QTest::newRow("Windows line ends, a byte-order mark, no last line end")
        << "\xef\xbb\xbf" + line(file_name("3001"), "3001").replace("\n", "\r\n") + file_name("3005").toUtf8() + "3005"
        << QStringList{"3001", "3005"};
}

// The picker shows which lessons the save folder's record already holds: their titles in a
// muted colour, and "已下载" in their tooltips. Looking does not create a record.
void TestWalkQuestions::picker_marks_recorded_lessons()
{
    QFETCH(QByteArray, record);
    QFETCH(QStringList, marked);
    if (record != "<missing>")
        write_file(record_path(), record);
    lesson_choice::open_picker(*window_);
    QTableWidget *picker = window_->t->tableWidget;
    const QColor muted = picker->palette().color(QPalette::Disabled, QPalette::Text);
    // Were the two colours equal, the colour check below could not tell a marked title from a
    // plain one.
    QVERIFY(muted != picker->palette().color(QPalette::Active, QPalette::Text));
    int cells = 0;
    for (int row = 0; row < picker->rowCount(); ++row) {
        const QTableWidgetItem *item = picker->item(row, 0);
        if (!item)
            continue;
        ++cells;
        const QString id = item->data(two::PathRole).toString().section('/', -1).remove(".html");
        const bool is_marked = marked.contains(id);
        const QString tooltip = tooltip_text(item->toolTip());
        const QString title = item->data(two::TitleRole).toString();
        const QString address = SiteClient::base_address() + "/lesson/" + id + ".html";
        QCOMPARE(tooltip, is_marked ? title + "\n已下载\n" + address : title + "\n" + address);
        // An item with no colour of its own has a brush without a style, yet that brush still
        // reports a colour. The style is therefore looked at first, and the comparison also fails
        // if an unmarked title is muted.
        QCOMPARE(item->foreground().style() != Qt::NoBrush && item->foreground().color() == muted, is_marked);
        QCOMPARE(item->data(Qt::AccessibleDescriptionRole).toString(), is_marked ? QStringLiteral("已下载") : QString());
    }
    // Empty cells are passed over above, so this count makes sure that no lesson was lost among
    // them.
    QCOMPARE(cells, kLessons.size());
    QCOMPARE(QFile::exists(record_path()), record != "<missing>");
}

void TestWalkQuestions::headline_says_what_happened_data()
{
    QTest::addColumn<QStringList>("faults"); // per lesson 3001...: none, address, 404, refused, key
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("in_details");
    const QString key = SiteClient::base_address() + "/hls/3001/key.bin";
    const QString segment = SiteClient::base_address() + "/hls/3001/seg2.ts";
    QTest::newRow("page without a playlist address")
        << QStringList{"address"} << QStringList{"1 课下载失败：", "一师一优-3001：抱歉没找到下载链接。"}
        << QStringList{"页面中没有找到播放列表地址"};
    QTest::newRow("segment not found") << QStringList{"404"}
                                       << QStringList{"1 课下载失败：", "一师一优-3001：服务器上缺少这一课的部分视频（404）"}
                                       << QStringList{segment};
    QTest::newRow("video server refuses")
        << QStringList{"refused"} << QStringList{"1 课下载失败：", "一师一优-3001：无法连接视频服务器，请检查网络"}
        << QStringList{"127.0.0.1"};
    // The key's address stood in the middle of the sentence. The line in the box closes up around
    // the gap, while the details must hold the sentence with the address in it.
    QTest::newRow("segments noise after decryption")
        << QStringList{"key"}
        << QStringList{"1 课下载失败：",
                       "一师一优-3001：用密钥解密后，收到的数据不是 MPEG-TS 分段（没有 0x47 同步字节）（密钥错误或分段损坏）"}
        << QStringList{key, "用密钥 " + key + " 解密后，"};
    // Faults go by position, so "none" is lesson 3002: the count is 3 and the lines go from 3001
    // to 3003 and 3004.
    QTest::newRow("three of four fail")
        << QStringList{"address", "none", "404", "refused"}
        << QStringList{"3 课下载失败：", "一师一优-3001：抱歉没找到下载链接。",
                       "一师一优-3003：服务器上缺少这一课的部分视频（404）", "一师一优-3004：无法连接视频服务器，请检查网络"}
        << QStringList{"页面中没有找到播放列表地址", SiteClient::base_address() + "/hls/3003/seg2.ts"};
}

// The end box's first line counts the lessons that failed; each line after it says what
// happened to one of them in a whole sentence, and the addresses are in the details.
void TestWalkQuestions::headline_says_what_happened()
{
    QFETCH(QStringList, faults);
    QFETCH(QStringList, lines);
    QFETCH(QStringList, in_details);
    // A word not in this map would quietly give a default Fault, so a new row with a new word
    // needs its entry here.
    const QMap<QString, Fault> kinds = {{"none", Fault::None},
                                        {"address", Fault::NoAddress},
                                        {"404", Fault::MissingSegment},
                                        {"refused", Fault::Refused},
                                        {"key", Fault::BadKey}};
    QStringList ids;
    for (int i = 0; i < faults.size(); ++i) {
        ids << kLessons[i];
        // Replaces the whole lesson published by init; this has to come before the walk fetches
        // it.
        publish_lesson(kLessons[i], kinds.value(faults[i]));
    }
    choose(ids);
    if (QTest::currentTestFailed())
        return;
    ModalAnswerer answerer;
    window_->btn_down->click();

    // However many lessons fail, one box tells of them all.
    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(answerer.seen[0].text, lines.join('\n'));
    // Plain text keeps Qt from reading anything in a cause as markup.
    QCOMPARE(answerer.seen[0].text_format, Qt::PlainText);
    for (const QString &words : in_details)
        QVERIFY2(answerer.seen[0].detailed_text.contains(words), qPrintable(answerer.seen[0].detailed_text));
}

void TestWalkQuestions::causes_are_whole_sentences_data()
{
    QTest::addColumn<QString>("technical");
    QTest::addColumn<QString>("summary");
    const QString key = "http://video.example/k/key.bin";
    const QString segment = "http://video.example/hls/1/seg2.ts";
    // Two addresses go in different ways: the one between words takes the spaces around it along,
    // the one at the end takes the colon before it.
    QTest::newRow("address between words")
        << "用密钥 " + key + " 解密后，收到的数据不是 MPEG-TS 分段（没有 0x47 同步字节）（密钥错误或分段损坏）：" + segment
        << "用密钥解密后，收到的数据不是 MPEG-TS 分段（没有 0x47 同步字节）（密钥错误或分段损坏）";
    QTest::newRow("address before its fault") << "用密钥 " + key + " 解密后的填充无效" << "用密钥解密后的填充无效";
    // Here the colon stays, because words follow it and not an address.
    QTest::newRow("address before a colon") << "无法解密 " + segment + "：密文长度不是 16 字节的正整数倍"
                                            << "无法解密：密文长度不是 16 字节的正整数倍";
    QTest::newRow("playlist named in the middle")
        << "无法读取播放列表：主播放列表 http://video.example/m.m3u8 中没有任何码流" << "无法读取播放列表：主播放列表中没有任何码流";
    // The address sits in a bracket that holds another bracket. The outer one has to go as a
    // whole, or a stray closing bracket would be left behind.
    QTest::newRow("address with a reason inside a reason")
        << "无法取得解密密钥（无法连接服务器：" + key + "（Failed to connect to video.example port 80））"
        << "无法取得解密密钥";
    // Neither the space nor the brackets inside the path end it. The path gives way to the word
    // 文件, so the verb keeps an object, and the system's reason in the last brackets goes too.
    QTest::newRow("path with spaces and brackets")
        << "无法写入 C:/Users/Li Lei/新建文件夹（2）/a.mp4.part（Access is denied）" << "无法写入文件";
    QTest::newRow("address at the end") << "初始化分段多次下载超时：" + segment << "初始化分段多次下载超时";
    QTest::newRow("words only") << "合并后的视频只有 3 秒，而播放列表中的分段共 6 秒"
                                << "合并后的视频只有 3 秒，而播放列表中的分段共 6 秒";
}

// A cause in the end box is a sentence: an address or a path in it goes, the words on
// both sides stay. The technical text keeps everything.
void TestWalkQuestions::causes_are_whole_sentences()
{
    QFETCH(QString, technical);
    QFETCH(QString, summary);
    // Built directly from the text, so these rows need no walk.
    const LessonFailure failure(LessonFailure::Stage::Download, technical);
    QCOMPARE(failure.summary(), summary);
    QCOMPARE(failure.technical(), technical);
}

void TestWalkQuestions::summary_after_a_retry_counts_the_whole_list_data()
{
    // What the fourth lesson is: not in the list, added after the first walk, skipped by it, or
    // done by it.
    QTest::addColumn<QString>("other");
    QTest::addColumn<QString>("summary");
    QTest::newRow("three failed, one retried") << QString() << "完成 1 课，跳过 0 课，失败 2 课";
    // The waiting part appears in the summary only when a row is waiting; the other rows end at
    // the failures.
    QTest::newRow("and a row added since") << "added" << "完成 1 课，跳过 0 课，失败 2 课，等待 1 课";
    QTest::newRow("and a row skipped as recorded") << "recorded" << "完成 1 课，跳过 1 课，失败 2 课";
    // One lesson done in the first walk and one mended by the retry make two.
    QTest::newRow("and a row done") << "done" << "完成 2 课，跳过 0 课，失败 2 课";
}

// Three rows fail; the first is mended and retried alone: the summary then counts every
// row of the list by its last outcome, not only the row retried.
void TestWalkQuestions::summary_after_a_retry_counts_the_whole_list()
{
    QFETCH(QString, other);
    QFETCH(QString, summary);
    for (const QString id : {"3001", "3002", "3003"})
        publish_lesson(id, Fault::MissingSegment);
    // The record must exist before the first walk, where the Yes below answers the question about
    // 3004 by skipping it.
    if (other == "recorded")
        record({"3004"});
    QStringList first_walk{"3001", "3002", "3003"};
    if (other == "recorded" || other == "done")
        first_walk << "3004";
    choose(first_walk);
    if (QTest::currentTestFailed())
        return;
    {
        // The block ends this answerer before the next is made, so the boxes of the first walk are
        // not counted with those of the retry.
        ModalAnswerer answerer(QMessageBox::Yes);
        window_->btn_down->click();
    }
    if (other == "added") {
        QTableWidget *picker = window_->t->tableWidget;
        for (int row = 0; row < picker->rowCount(); ++row) {
            if (picker->item(row, 0)->data(two::TitleRole).toString() == QStringLiteral("一师一优-3004"))
                lesson_choice::click(picker, picker->item(row, 0));
        }
        // Rows count from zero: the new lesson comes after the three that failed.
        QCOMPARE(row_of("3004"), 3);
    }
    // Confirms the starting point, and that adding a row left the earlier outcomes alone.
    for (const QString id : {"3001", "3002", "3003"})
        QCOMPARE(state_of(id), State::Failed);

    // Puts the missing segment back for 3001 alone; 3002 and 3003 would fail again if they were
    // retried.
    site_->set_page("/hls/3001/seg2.ts", segment_bytes("3001", 2), "video/mp2t");
    QTableWidget *table = window_->tableWidget;
    // The retry works on the selected rows, so an older selection has to go before the one row is
    // picked.
    table->clearSelection();
    table->selectRow(row_of("3001"));
    ModalAnswerer answerer;
    window_->selection_menu()->retry_action->trigger();

    QCOMPARE(state_of("3001"), State::Done);
    // A retry that succeeds raises no box, although two rows of the list are still failed.
    QCOMPARE(answerer.seen.size(), 0);
    QCOMPARE(window_->label->text(), summary + QStringLiteral("  <a href=\"folder\">打开文件夹</a>"));
}

QTEST_MAIN(TestWalkQuestions)
#include "tst_walkquestions.moc"
