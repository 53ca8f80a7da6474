#include "consolecapture.h"
#include "modalanswerer.h"
#include "opaquesegments.h"
#include "outageproxy.h"
#include "qttranslation.h"
#include "savedqueue.h"
#include "scratchsettings.h"
#include "shorttimeouts.h"
#include "walkfixture.h"

#include <QDirIterator>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

using Mode = OutageProxy::Mode;

namespace {

const QStringList kLessons = {"2001", "2002", "2003", "2004"};

QByteArray read_file(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs action once, from the event loop, as soon as condition holds (checked every few ms).
class When : public QObject {
public:
    When(std::function<bool()> condition, std::function<void()> action)
        : condition_(std::move(condition)), action_(std::move(action))
    {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] {
            if (!condition_())
                return;
            timer_.stop();
            action_();
        });
        timer_.start();
    }

private:
    std::function<bool()> condition_;
    std::function<void()> action_;
    QTimer timer_;
};

} // namespace

// A walk of four lessons through the real window while the site goes away for a while
// (behind a TCP front that refuses, resets, stays silent or says it is busy): the walk
// waits it out and finishes by itself, and only what cannot pass fails.
class TestOutage : public QObject, protected WalkFixture {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void outage_mid_walk_is_waited_out_data();
    void outage_mid_walk_is_waited_out();
    void busy_part_fails_after_a_second_try_at_the_end();
    void missing_parts_still_fail_at_once();
    void waiting_walk_stops_and_closes_at_once_data();
    void waiting_walk_stops_and_closes_at_once();

private:
    // A new window over the test's settings, save folder and the four lessons chosen.
    void open_window(const FetchSettings &settings);
    QString segment(const QString &id, int index) const { return "/hls/" + id + "/seg" + QString::number(index) + ".ts"; }
    QString tooltip_of(const QString &id) const { return ::tooltip_of(*window_, id); }
    // The files of ours a walk may leave half-written, anywhere under the save folder.
    QStringList partial_files() const;

    std::unique_ptr<OutageProxy> proxy_;
};

void TestOutage::initTestCase()
{
    QVERIFY(install_qt_chinese(*qApp));
    serve_opaque_segments();
}

void TestOutage::init()
{
    set_up();
    proxy_ = std::make_unique<OutageProxy>(site_->server().port());
    proxy_->use_as_http_proxy();
    segment_repeats_ = 800;
    for (const QString &id : kLessons)
        publish_lesson(id);
    publish_week();

    open_window(quick_retries(300));
}

void TestOutage::open_window(const FetchSettings &settings)
{
    WalkFixture::open_window(settings);
    choose_lessons(kLessons);
    QCOMPARE(window_->tableWidget->rowCount(), kLessons.size());
}

void TestOutage::cleanup()
{
    window_.reset();
    proxy_.reset();
    tear_down();
    qunsetenv("http_proxy");
}

QStringList TestOutage::partial_files() const
{
    QStringList found;
    QDirIterator files(save_root_->path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        if (path.endsWith(".part") || path.endsWith(".part~") || path.endsWith("ydown.lock"))
            found << path;
    }
    return found;
}

void TestOutage::outage_mid_walk_is_waited_out_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("retry_after");
    QTest::addColumn<int>("lasting_ms");
    QTest::addColumn<QString>("row_words");
    QTest::addColumn<QString>("console_line");
    QTest::newRow("connections refused") << int(Mode::Refuse) << QString() << 1500 << "等待网络恢复" << "网络错误，";
    QTest::newRow("connections reset") << int(Mode::Reset) << QString() << 1500 << "等待网络恢复" << "网络错误，";
    QTest::newRow("503 with Retry-After") << int(Mode::Busy) << "5" << 800 << "次重试" << "网络错误，1 秒后重试：服务器返回 503";
    QTest::newRow("429 with Retry-After as a date")
        << int(Mode::TooMany)
        << QLocale::c().toString(QDateTime::currentDateTimeUtc().addSecs(3600), "ddd, dd MMM yyyy HH:mm:ss 'GMT'") << 800
        << "次重试" << "网络错误，1 秒后重试：服务器返回 429";
    // Silence is a stall for the time-out rule, or, once the front hangs up, a reply that never came.
    QTest::newRow("accepted, never answered") << int(Mode::Silent) << QString() << 1500 << "次重试"
                                               << "Reloading for 1 time|网络错误，";
}

void TestOutage::outage_mid_walk_is_waited_out()
{
    QFETCH(int, mode);
    QFETCH(QString, retry_after);
    QFETCH(int, lasting_ms);
    QFETCH(QString, row_words);
    QFETCH(QString, console_line);

    // The site goes away while the second lesson's first segment is on its way.
    site_->set_delay(segment("2002", 1), 300);
    When outage([this] { return site_->hits(segment("2002", 1)) > 0; },
                [&] {
                    QTimer::singleShot(100, this, [&] {
                        proxy_->set_mode(Mode(mode), retry_after.toStdString());
                        QTimer::singleShot(lasting_ms, this, [this] { proxy_->set_mode(Mode::Pass); });
                    });
                });
    QStringList row_texts;
    QTimer watch;
    watch.setInterval(10);
    connect(&watch, &QTimer::timeout, this, [&] {
        const QString text = tooltip_of("2002");
        if (row_texts.isEmpty() || row_texts.last() != text)
            row_texts << text;
    });
    watch.start();
    ConsoleCapture console;
    ModalAnswerer answerer;
    window_->btn_down->click();
    watch.stop();

    QVERIFY(answerer.seen.isEmpty());
    for (const QString &id : kLessons) {
        QCOMPARE(read_file(output(id)), expected_output(id));
        QCOMPARE(state_of(id), State::Done);
        for (int i = 1; i <= 3; ++i) {
            // Once, or a second time after a copy cut short by the outage.
            const int hits = site_->hits(segment(id, i));
            QVERIFY2(hits == 1 || (id == "2002" && hits == 2), qPrintable(segment(id, i) + ": " + QString::number(hits)));
        }
    }
    QVERIFY2(!row_texts.filter(row_words).isEmpty(), qPrintable(row_texts.join(" | ")));
    QVERIFY2(!console.lines().filter(QRegularExpression(console_line)).isEmpty(), qPrintable(console.lines().join(" | ")));
    QCOMPARE(window_->label->text(), QStringLiteral("完成 4 课，跳过 0 课，失败 0 课  <a href=\"folder\">打开文件夹</a>"));
    QVERIFY(partial_files().isEmpty());
}

// A segment that stays busy past its budget fails its lesson while the others go on; the
// lesson is tried once more at the end of the walk, before the message.
void TestOutage::busy_part_fails_after_a_second_try_at_the_end()
{
    site_->set_status(segment("2002", 2), 503);
    FetchSettings settings = quick_retries(300);
    settings.retry_budget_ms = 300;
    open_window(settings);
    ConsoleCapture console;
    ModalAnswerer answerer;
    window_->btn_down->click();

    for (const QString id : {"2001", "2003", "2004"})
        QCOMPARE(read_file(output(id)), expected_output(id));
    QVERIFY(!QFile::exists(output("2002")));
    const QStringList requests = site_->requests();
    QVERIFY(requests.lastIndexOf(segment("2002", 2)) > requests.indexOf(segment("2004", 3)));
    QCOMPARE(requests.count("/lesson/2002.html"), 2);
    QVERIFY2(console.lines().contains("再次尝试下载失败的 1 课"), qPrintable(console.lines().join(" | ")));
    QCOMPARE(answerer.seen.size(), 1);
    QVERIFY2(answerer.seen[0].text.contains(QRegularExpression("一师一优-2002：视频服务器出错（503），请稍后再试（已重试 \\d+ 秒）")),
             qPrintable(answerer.seen[0].text));
    QCOMPARE(window_->label->text(), QStringLiteral("完成 3 课，跳过 0 课，失败 1 课  <a href=\"folder\">打开文件夹</a>"));
}

void TestOutage::missing_parts_still_fail_at_once()
{
    site_->remove_page(segment("2002", 2));
    site_->remove_page("/lesson/2003.html");
    ModalAnswerer answerer;
    window_->btn_down->click();

    QCOMPARE(site_->hits(segment("2002", 2)), 1);
    QCOMPARE(site_->hits("/lesson/2003.html"), 1);
    QCOMPARE(read_file(output("2004")), expected_output("2004"));
    QCOMPARE(answerer.seen.size(), 1);
    QVERIFY2(answerer.seen[0].text.contains("一师一优-2002：服务器上缺少这一课的部分视频（404）"), qPrintable(answerer.seen[0].text));
    QVERIFY2(answerer.seen[0].text.contains("一师一优-2003：抱歉没找到下载链接。"), qPrintable(answerer.seen[0].text));
}

// While the walk waits for the network, the stop button and closing the window end it at
// once, leaving no partial file and no lock.
void TestOutage::waiting_walk_stops_and_closes_at_once_data()
{
    QTest::addColumn<bool>("close");
    QTest::newRow("stop") << false;
    QTest::newRow("close") << true;
}

void TestOutage::waiting_walk_stops_and_closes_at_once()
{
    QFETCH(bool, close);
    site_->set_delay(segment("2002", 1), 300);
    When away([this] { return site_->hits(segment("2002", 1)) > 0; }, [this] {
        proxy_->set_mode(Mode::Refuse);
        // Should the walk never show its wait, the test still ends.
        QTimer::singleShot(20000, this, [this] { proxy_->set_mode(Mode::Pass); });
    });
    bool ended = false;
    When end([this] { return tooltip_of("2002").contains("等待网络恢复"); },
             [&] {
                 ended = true;
                 if (close)
                     window_->close();
                 else
                     window_->btn_down->click();
             });
    ModalAnswerer answerer(QMessageBox::Yes);
    window_->btn_down->click();

    QVERIFY(ended);
    QVERIFY(!window_->downloading());
    QVERIFY2(partial_files().isEmpty(), qPrintable(partial_files().join(", ")));
    QCOMPARE(read_file(output("2001")), expected_output("2001"));
    QVERIFY(!QFile::exists(output("2002")));
    if (close) {
        QVERIFY(!window_->isVisible());
        QVector<SavedQueue::Lesson> queue;
        QVERIFY(SavedQueue::from_json(QSettings().value(SavedQueue::key()).toString().toUtf8(), &queue));
        QCOMPARE(queue.size(), 3);
        QCOMPARE(queue[0].lesson, QStringLiteral("一师一优-2002"));
    } else {
        QCOMPARE(state_of("2002"), State::Stopped);
        QCOMPARE(window_->btn_down->text(), QStringLiteral("开始下载"));
    }
}

QTEST_MAIN(TestOutage)
#include "tst_outage.moc"
