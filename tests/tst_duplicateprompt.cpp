/*
 * Checks what happens when a lesson already in the record is handed to the downloader again: the
 * question shown, what each answer does, and how long an answer is remembered. A Fixture supplies
 * the record, a local media host, the downloader and a captured console. A ModalAnswerer has to be
 * in place before a lesson is handed over, because that call returns only once the message box has
 * been answered. The tests then judge the outcome from the boxes seen, the console lines, the
 * host's request counts, the record text and the downloader's yes_to_all.
 */
#include "consolecapture.h"
#include "downloadcancelled.h"
#include "downm3u8.h"
#include "mediahost.h"
#include "messageboxprompt.h"
#include "modalanswerer.h"
#include "opaquesegments.h"
#include "shorttimeouts.h"
#include "testfiles.h"
#include "tooltiptext.h"

#include <QAbstractButton>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTranslator>
#include <QWidget>
#include <QtTest>

#include <memory>

namespace {
const QString grade = QStringLiteral("三年级");

// The file name of the lesson of that title, as the record holds it.
QString lesson(const QString &title)
{
    // The id is not part of the name. A record line is the name with the id straight after it, so
    // lesson 一 with id 101 is stored as 三年级-第1周-语文-一101.
    return QStringLiteral("三年级-第1周-语文-") + title;
}

// A save root whose record already holds lessons 101 and 102; lesson 103 is new. The
// downloader asks through real message boxes; the console lines are captured.
struct Fixture {
    // The body runs after all members are built, so the record is written when the downloader
    // already exists.
    Fixture()
    {
        write_file(root + QStringLiteral("/ydown.txt"),
                   QStringLiteral("三年级-第1周-语文-一101\n三年级-第1周-语文-二102\n").toUtf8());
        site.put("/v/a.ts", ts_bytes("segment"));
        // The playlist has a single segment, so the request count of /v/a.ts equals the number of
        // lessons downloaded.
        site.put_playlist("/v/list.m3u8", {"a.ts"});
    }
    QString record() const { return QString::fromUtf8(read_file(root + QStringLiteral("/ydown.txt"))); }
    // Takes the downloader as an argument so that a test can use a second one on the same root,
    // host and parent widget.
    void hand_over(DownM3u8 &downloader, const QString &id, const QString &name)
    {
        downloader.down_message_box(&parent, site.url("/v/list.m3u8"), id, name, grade);
    }
    void hand_over(const QString &id, const QString &name) { hand_over(down, id, name); }
    // Answers every box with the button, each after pressing Esc, which must do nothing.
    ModalAnswerer &answer_with(QMessageBox::StandardButton button)
    {
        // Replaces any earlier answerer, so a reference returned before, and the boxes it has
        // seen, must not be used after another call.
        answerer = std::make_unique<ModalAnswerer>(button);
        answerer->press_escape_first = true;
        return *answerer;
    }

    QTemporaryDir dir;
    // Members are initialised in declaration order: root needs dir, and down needs both root and
    // prompt, so these must stay above it.
    QString root = dir.path();
    MediaHost site;
    QWidget parent;
    MessageBoxPrompt prompt;
    ConsoleCapture console;
    DownM3u8 down{root, &prompt, short_timeouts()};
    // Declared last and therefore destroyed first, while the prompt and the downloader still
    // exist.
    std::unique_ptr<ModalAnswerer> answerer;
};
} // namespace

class TestDuplicatePrompt : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // QtTest calls this once, ahead of the first test function, and not for each data row. State
    // that must be fresh belongs in Fixture, which every test builds for itself.
    void initTestCase() { serve_opaque_segments(); }
    void answers_data();
    void answers();
    void remembered_answer_carries_over_data();
    void remembered_answer_carries_over();
    void new_downloader_asks_again();
    void cancel_while_asking();
    void buttons_say_what_they_do_data();
    void buttons_say_what_they_do();
    void a_name_holding_markup_is_shown_as_written();
};

void TestDuplicatePrompt::answers_data()
{
    // The columns are the button pressed, the value then expected in yes_to_all, and whether the
    // lesson is fetched again. Yes means skip. Only the two "to All" buttons leave a non-zero
    // value: 1 to skip from then on, 2 to download again.
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("yes_to_all");
    QTest::addColumn<bool>("downloaded");
    QTest::newRow("Yes to All") << int(QMessageBox::YesToAll) << 1 << false;
    QTest::newRow("Yes") << int(QMessageBox::Yes) << 0 << false;
    QTest::newRow("No") << int(QMessageBox::No) << 0 << true;
    QTest::newRow("No to All") << int(QMessageBox::NoToAll) << 2 << true;
}

void TestDuplicatePrompt::answers()
{
    QFETCH(int, answer);
    QFETCH(int, yes_to_all);
    QFETCH(bool, downloaded);

    Fixture f;
    const QString name = QStringLiteral("三年级-第1周-语文-一");
    const QString before = f.record();

    const ModalAnswerer &answerer = f.answer_with(QMessageBox::StandardButton(answer));
    f.hand_over(QStringLiteral("101"), name);

    QCOMPARE(answerer.seen.size(), 1);
    const ModalAnswerer::Seen &box = answerer.seen.first();
    QCOMPARE(box.caption, QStringLiteral("提示"));
    QCOMPARE(box.text, QStringLiteral("课程【三年级-第1周-语文-一】已下载。\n    点击【跳过】跳过下载。"));
    QCOMPARE(box.icon, QMessageBox::Warning);
    // Compares the whole button set, so an extra button fails the test just as a missing one does.
    QCOMPARE(box.buttons, QMessageBox::YesToAll | QMessageBox::Yes | QMessageBox::No | QMessageBox::NoToAll);
    QCOMPARE(box.parent, &f.parent);
    QVERIFY(box.open_after_escape);

    QCOMPARE(f.down.yes_to_all, yes_to_all);
    const QStringList lines = f.console.lines();
    QVERIFY(!lines.isEmpty());
    QCOMPARE(lines.first(), (downloaded ? QStringLiteral("重复下载：") : QStringLiteral("跳过已下载：")) + name);
    QCOMPARE(f.site.count("/v/a.ts"), downloaded ? 1 : 0);
    // Downloading again appends a second line for the same lesson: after No, the record holds
    // 一101, 二102 and 一101 once more. Skipping leaves the text as it was.
    QCOMPARE(f.record(), downloaded ? before + QString::fromUtf8(text_lines({name + QStringLiteral("101")})) : before);
    if (!downloaded)
        QCOMPARE(lines.size(), 1);
}

void TestDuplicatePrompt::remembered_answer_carries_over_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("second_line");
    QTest::addColumn<int>("downloads");
    // Lessons 101, 102 and 103 are handed over in turn. Skipping all fetches only the new 103,
    // giving 1 download; downloading all again fetches the three of them, giving 3.
    QTest::newRow("Yes to All") << int(QMessageBox::YesToAll) << QStringLiteral("跳过已下载：") << 1;
    QTest::newRow("No to All") << int(QMessageBox::NoToAll) << QStringLiteral("重复下载：") << 3;
}

void TestDuplicatePrompt::remembered_answer_carries_over()
{
    QFETCH(int, answer);
    QFETCH(QString, second_line);
    QFETCH(int, downloads);

    Fixture f;
    const ModalAnswerer &answerer = f.answer_with(QMessageBox::StandardButton(answer));
    f.hand_over(QStringLiteral("101"), lesson(QStringLiteral("一")));
    // Drops what lesson 101 printed, so that the first line taken next belongs to lesson 102.
    f.console.take_lines();
    f.hand_over(QStringLiteral("102"), lesson(QStringLiteral("二")));
    const QStringList second = f.console.take_lines();
    // A lesson missing from the record is downloaded whatever was answered.
    f.hand_over(QStringLiteral("103"), lesson(QStringLiteral("三")));

    // One box for three lessons: 102 was settled by the remembered answer, and 103 is not a
    // duplicate.
    QCOMPARE(answerer.seen.size(), 1);
    QVERIFY(!second.isEmpty());
    QCOMPARE(second.first(), second_line + lesson(QStringLiteral("二")));
    QCOMPARE(f.site.count("/v/a.ts"), downloads);
    QVERIFY(f.record().endsWith(QString::fromUtf8(text_lines({lesson(QStringLiteral("三")) + QStringLiteral("103")}))));
}

void TestDuplicatePrompt::new_downloader_asks_again()
{
    Fixture f;
    const ModalAnswerer &answerer = f.answer_with(QMessageBox::YesToAll);
    f.hand_over(QStringLiteral("101"), lesson(QStringLiteral("一")));
    f.hand_over(QStringLiteral("102"), lesson(QStringLiteral("二")));
    QCOMPARE(answerer.seen.size(), 1);

    // Shares the root and the prompt with the first downloader, so a second box shows that the
    // remembered answer lives in the downloader and not in either of those.
    DownM3u8 next(f.root, &f.prompt, short_timeouts());
    f.console.take_lines();
    f.hand_over(next, QStringLiteral("102"), lesson(QStringLiteral("二")));
    QCOMPARE(answerer.seen.size(), 2);
    QCOMPARE(f.console.lines(), QStringList{QStringLiteral("跳过已下载：") + lesson(QStringLiteral("二"))});
}

void TestDuplicatePrompt::cancel_while_asking()
{
    Fixture f;
    // The button is No, which would start a download. That makes the missing playlist request
    // below proof that the cancellation wins over the answer.
    ModalAnswerer &answerer = f.answer_with(QMessageBox::No);
    answerer.before_answer = [&f] { f.down.cancel(); };
    bool cancelled = false;
    try {
        f.hand_over(QStringLiteral("101"), lesson(QStringLiteral("一")));
    } catch (const DownloadCancelled &) {
        cancelled = true;
    }
    QVERIFY(cancelled);
    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(f.console.lines(), QStringList());
    QCOMPARE(f.site.count("/v/list.m3u8"), 0);
}

void TestDuplicatePrompt::buttons_say_what_they_do_data()
{
    QTest::addColumn<bool>("translated");
    QTest::addColumn<QKeySequence>("key");
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("yes_to_all");
    const QString skipped = QStringLiteral("跳过已下载：") + lesson(QStringLiteral("一"));
    const QString again = QStringLiteral("重复下载：") + lesson(QStringLiteral("一"));
    QTest::newRow("Enter, without Qt's translation") << false << QKeySequence(Qt::Key_Return) << skipped << 0;
    QTest::newRow("Enter, with Qt's Chinese translation") << true << QKeySequence(Qt::Key_Return) << skipped << 0;
    QTest::newRow("Alt+A, with the translation") << true << QKeySequence(Qt::ALT + Qt::Key_A) << skipped << 1;
    QTest::newRow("Alt+N, with the translation") << true << QKeySequence(Qt::ALT + Qt::Key_N) << again << 0;
    QTest::newRow("Alt+O, without the translation") << false << QKeySequence(Qt::ALT + Qt::Key_O) << again << 2;
}

// The buttons read what they do, whatever language Qt's own texts are in, and keep the
// roles and keys of Yes, Yes to All, No and No to All; Enter skips.
void TestDuplicatePrompt::buttons_say_what_they_do()
{
    QFETCH(bool, translated);
    QFETCH(QKeySequence, key);
    QFETCH(QString, line);
    QFETCH(int, yes_to_all);
    QTranslator translator;
    if (translated) {
        QVERIFY2(translator.load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::location(QLibraryInfo::TranslationsPath)),
                 "Qt's Chinese translation is missing (./scripts/install-deps.sh)");
        QVERIFY(qApp->installTranslator(&translator));
    }
    // Holds a copy of what is checked for one button, because the box is gone by the time the
    // comparisons run.
    struct Button {
        QString text;
        QMessageBox::ButtonRole role;
        QKeySequence shortcut;
        bool operator==(const Button &other) const
        {
            return text == other.text && role == other.role && shortcut == other.shortcut;
        }
    };
    QMap<QMessageBox::StandardButton, Button> buttons;
    QString text;
    QMessageBox::StandardButton default_button = QMessageBox::NoButton;
    Fixture f;
    // This callback answers the box with a real key press, so the test uses it in place of the
    // fixture's answer_with, which picks a button directly.
    ModalAnswerer answerer([&](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        if (!box)
            return;
        text = box->text();
        for (QAbstractButton *button : box->buttons())
            buttons.insert(box->standardButton(button), {button->text(), box->buttonRole(button), button->shortcut()});
        if (box->defaultButton())
            default_button = box->standardButton(box->defaultButton());
        // Shortcuts act only in the active window, so the key must wait until the box has become
        // active.
        box->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(box));
        // A key sequence stores key and modifiers in one number, while keyClick wants them apart.
        // Alt+A is 0x08000041: masking gives key 0x41 and the Alt modifier 0x08000000. Enter has
        // no modifier bits.
        const int code = key[0];
        QTest::keyClick(box, Qt::Key(code & ~Qt::KeyboardModifierMask), Qt::KeyboardModifiers(code & Qt::KeyboardModifierMask));
    });
    f.hand_over(QStringLiteral("101"), lesson(QStringLiteral("一")));
    // Taken off ahead of the comparisons, since a failing one returns from the function at once
    // and a later row expects Qt's untranslated texts.
    if (translated)
        qApp->removeTranslator(&translator);

    QCOMPARE(text, QStringLiteral("课程【") + lesson(QStringLiteral("一")) + QStringLiteral("】已下载。\n    点击【跳过】跳过下载。"));
    const QMap<QMessageBox::StandardButton, Button> expected = {
        {QMessageBox::Yes, {"跳过", QMessageBox::YesRole, QKeySequence(Qt::ALT + Qt::Key_Y)}},
        {QMessageBox::YesToAll, {"全部跳过", QMessageBox::YesRole, QKeySequence(Qt::ALT + Qt::Key_A)}},
        {QMessageBox::No, {"重新下载", QMessageBox::NoRole, QKeySequence(Qt::ALT + Qt::Key_N)}},
        {QMessageBox::NoToAll, {"全部重新下载", QMessageBox::NoRole, QKeySequence(Qt::ALT + Qt::Key_O)}},
    };
    // QMap keeps its keys sorted, so the order in which the box lists its buttons does not matter.
    // Equal key lists also mean that each lookup in the loop finds a real entry.
    QCOMPARE(buttons.keys(), expected.keys());
    for (auto which : expected.keys()) {
        const Button &seen = buttons.value(which);
        QVERIFY2(seen == expected.value(which), qPrintable(seen.text + " " + seen.shortcut.toString()));
    }
    QCOMPARE(default_button, QMessageBox::Yes);
    // The key answered the box as its button would have.
    QVERIFY(!f.console.lines().isEmpty());
    QCOMPARE(f.console.lines().first(), line);
    QCOMPARE(f.down.yes_to_all, yes_to_all);
}

// A lesson's name comes from the catalogue or the saved queue: one holding an image tag is
// shown as written, not taken for HTML that loads the image from the disk.
void TestDuplicatePrompt::a_name_holding_markup_is_shown_as_written()
{
    Fixture f;
    // The tag points into the fixture's own root. The same name goes into the record with id 104,
    // as the lesson would otherwise not count as a duplicate and no box would open.
    const QString name = lesson(image_tag(f.root) + QStringLiteral("一"));
    write_file(f.root + QStringLiteral("/ydown.txt"), (name + QStringLiteral("104\n")).toUtf8());
    const ModalAnswerer &answerer = f.answer_with(QMessageBox::Yes);
    f.hand_over(QStringLiteral("104"), name);

    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(answerer.seen[0].text, QStringLiteral("课程【") + name + QStringLiteral("】已下载。\n    点击【跳过】跳过下载。"));
    // Confirms that Qt's automatic detection would take this text for HTML. Without that, the
    // plain-text format checked next would not be shown to make a difference.
    QVERIFY(Qt::mightBeRichText(answerer.seen[0].text));
    QCOMPARE(answerer.seen[0].text_format, Qt::PlainText);
    QCOMPARE(f.console.lines(), QStringList{QStringLiteral("跳过已下载：") + name});
}

// Supplies main with the application object that the widgets and qApp rely on. The moc output is
// included after it because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(TestDuplicatePrompt)
#include "tst_duplicateprompt.moc"
