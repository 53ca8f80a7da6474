#include "console.h"
#include "downloadcancelled.h"
#include "downm3u8.h"
#include "messageboxprompt.h"
#include "tst_download_site.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <QtTest>

#include <functional>

namespace {
const QString grade = QStringLiteral("三年级");

// Answers every message box that becomes the active modal widget: first presses Esc,
// which must do nothing, then clicks the chosen button. What it saw is asserted later.
class BoxAnswerer : public QObject {
public:
    struct Seen {
        QString title;
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons buttons;
        QWidget *parent = nullptr;
        bool open_after_escape = false;
    };

    explicit BoxAnswerer(QMessageBox::StandardButton answer) : answer_(answer)
    {
        connect(&timer_, &QTimer::timeout, this, &BoxAnswerer::poll);
        timer_.start(20);
    }
    // Runs before the button is clicked, inside the box's event loop.
    std::function<void()> before_click;
    QVector<Seen> seen;

private:
    void poll()
    {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || box == answered_)
            return;
        answered_ = box;
        Seen s{box->windowTitle(), box->text(), box->icon(), box->standardButtons(), box->parentWidget(), false};
        QTest::keyClick(box, Qt::Key_Escape);
        s.open_after_escape = box->isVisible();
        seen.append(s);
        if (before_click)
            before_click();
        if (QAbstractButton *button = box->button(answer_))
            button->click();
    }

    QMessageBox::StandardButton answer_;
    QTimer timer_;
    QPointer<QMessageBox> answered_;
};

// A save root whose record already holds lessons 101 and 102; lesson 103 is new.
struct Fixture {
    Fixture()
    {
        root = dir.path();
        QFile record(root + QStringLiteral("/ydown.txt"));
        record.open(QIODevice::WriteOnly);
        record.write(QStringLiteral("三年级-第1周-语文-一101\n三年级-第1周-语文-二102\n").toUtf8());
        site.put("/v/a.ts", "segment");
        site.put_playlist("/v/list.m3u8", {"a.ts"});
        site.start();
    }
    QString record() const
    {
        QFile file(root + QStringLiteral("/ydown.txt"));
        file.open(QIODevice::ReadOnly);
        return QString::fromUtf8(file.readAll());
    }
    void hand_over(DownM3u8 &down, const QString &id, const QString &name)
    {
        down.down_message_box(&parent, site.url("/v/list.m3u8"), id, name, grade);
    }

    QTemporaryDir dir;
    QString root;
    DownloadSite site;
    QWidget parent;
    MessageBoxPrompt prompt;
};

QStringList lines_of(const QBuffer &console)
{
    QString text = QString::fromUtf8(console.data());
    text.chop(1);
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}
} // namespace

class TestDuplicatePrompt : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void answers_data();
    void answers();
    void remembered_answer_carries_over_data();
    void remembered_answer_carries_over();
    void new_downloader_asks_again();
    void cancel_while_asking();
};

void TestDuplicatePrompt::answers_data()
{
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
    DownM3u8 down(f.root, &f.prompt, short_timeouts());
    QBuffer console;
    console.open(QIODevice::WriteOnly);
    const Console::Redirect to_buffer(&console);
    const QString name = QStringLiteral("三年级-第1周-语文-一");
    const QString before = f.record();

    BoxAnswerer answerer{QMessageBox::StandardButton(answer)};
    f.hand_over(down, QStringLiteral("101"), name);

    QCOMPARE(answerer.seen.size(), 1);
    const BoxAnswerer::Seen &box = answerer.seen.first();
    QCOMPARE(box.title, QStringLiteral("提示"));
    QCOMPARE(box.text, QStringLiteral("课程【三年级-第1周-语文-一】已下载。\n    点击【Yes】跳过下载。"));
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.buttons, QMessageBox::YesToAll | QMessageBox::Yes | QMessageBox::No | QMessageBox::NoToAll);
    QCOMPARE(box.parent, &f.parent);
    QVERIFY(box.open_after_escape);

    QCOMPARE(down.yes_to_all, yes_to_all);
    const QStringList lines = lines_of(console);
    QVERIFY(!lines.isEmpty());
    QCOMPARE(lines.first(), (downloaded ? QStringLiteral("重复下载：") : QStringLiteral("跳过已下载：")) + name);
    QCOMPARE(f.site.count("/v/a.ts"), downloaded ? 1 : 0);
    QCOMPARE(f.record(), downloaded ? before + name + QStringLiteral("101\n") : before);
    if (!downloaded)
        QCOMPARE(lines.size(), 1);
}

void TestDuplicatePrompt::remembered_answer_carries_over_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("second_line");
    QTest::addColumn<int>("downloads");
    QTest::newRow("Yes to All") << int(QMessageBox::YesToAll) << QStringLiteral("跳过已下载：") << 1;
    QTest::newRow("No to All") << int(QMessageBox::NoToAll) << QStringLiteral("重复下载：") << 3;
}

void TestDuplicatePrompt::remembered_answer_carries_over()
{
    QFETCH(int, answer);
    QFETCH(QString, second_line);
    QFETCH(int, downloads);

    Fixture f;
    DownM3u8 down(f.root, &f.prompt, short_timeouts());
    QBuffer console;
    console.open(QIODevice::WriteOnly);
    const Console::Redirect to_buffer(&console);

    BoxAnswerer answerer{QMessageBox::StandardButton(answer)};
    f.hand_over(down, QStringLiteral("101"), QStringLiteral("一"));
    console.buffer().clear();
    console.seek(0);
    f.hand_over(down, QStringLiteral("102"), QStringLiteral("二"));
    const QStringList second = lines_of(console);
    // A lesson missing from the record is downloaded whatever was answered.
    f.hand_over(down, QStringLiteral("103"), QStringLiteral("三"));

    QCOMPARE(answerer.seen.size(), 1);
    QVERIFY(!second.isEmpty());
    QCOMPARE(second.first(), second_line + QStringLiteral("二"));
    QCOMPARE(f.site.count("/v/a.ts"), downloads);
    QVERIFY(f.record().endsWith(QStringLiteral("三103\n")));
}

void TestDuplicatePrompt::new_downloader_asks_again()
{
    Fixture f;
    BoxAnswerer answerer(QMessageBox::YesToAll);
    {
        DownM3u8 down(f.root, &f.prompt, short_timeouts());
        QBuffer console;
        console.open(QIODevice::WriteOnly);
        const Console::Redirect to_buffer(&console);
        f.hand_over(down, QStringLiteral("101"), QStringLiteral("一"));
        f.hand_over(down, QStringLiteral("102"), QStringLiteral("二"));
    }
    QCOMPARE(answerer.seen.size(), 1);

    DownM3u8 next(f.root, &f.prompt, short_timeouts());
    QBuffer console;
    console.open(QIODevice::WriteOnly);
    const Console::Redirect to_buffer(&console);
    f.hand_over(next, QStringLiteral("102"), QStringLiteral("二"));
    QCOMPARE(answerer.seen.size(), 2);
    QCOMPARE(lines_of(console), QStringList{QStringLiteral("跳过已下载：二")});
}

void TestDuplicatePrompt::cancel_while_asking()
{
    Fixture f;
    DownM3u8 down(f.root, &f.prompt, short_timeouts());
    QBuffer console;
    console.open(QIODevice::WriteOnly);
    const Console::Redirect to_buffer(&console);

    BoxAnswerer answerer(QMessageBox::No);
    answerer.before_click = [&down] { down.cancel(); };
    bool cancelled = false;
    try {
        f.hand_over(down, QStringLiteral("101"), QStringLiteral("一"));
    } catch (const DownloadCancelled &) {
        cancelled = true;
    }
    QVERIFY(cancelled);
    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(lines_of(console), QStringList());
    QCOMPARE(f.site.count("/v/list.m3u8"), 0);
}

QTEST_MAIN(TestDuplicatePrompt)
#include "tst_duplicateprompt.moc"
