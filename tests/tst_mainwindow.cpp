/*
 * Clicks grade radios, chooses weeks and presses subject buttons in a real main window, then
 * checks its public fields, its chooser, its enabled buttons and the requests that a local fixture
 * site received. Settings, site and window are built anew for each test, in that order, so no
 * state passes from one test to the next. The checks come straight after each click or choice,
 * with no waiting, so they also require the fetch to be finished when that call returns. Where a
 * message box may open, a ModalAnswerer is created first and records what was shown.
 */
#include "chooseritems.h"
#include "fixturepages.h"
#include "fixturesite.h"
#include "localhttpserver.h"
#include "mainorvanta.h"
#include "modalanswerer.h"
#include "scratchsettings.h"
#include "two.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

#include <memory>

using fixture_pages::Course;
using fixture_pages::Subject;

namespace {

// The two digits are the grade and the week: "tbktxx32" is grade 3, week 2. The review grade has a
// path of its own with no week in it.
const QString kWeek1Grade3 = QStringLiteral("/tbkt/tbktxx31/index.html");
const QString kWeek2Grade3 = QStringLiteral("/tbkt/tbktxx32/index.html");
const QString kWeek3Grade3 = QStringLiteral("/tbkt/tbktxx33/index.html");
const QString kWeek1Grade5 = QStringLiteral("/tbkt/tbktxx51/index.html");
const QString kReview10 = QStringLiteral("/tbkt/yktczzkfx/index.html");
// The chooser puts its placeholder at index 0, so a week's chooser index is its position here plus
// one: index 2 shows kWeeks.at(1).
const QStringList kWeeks = {QStringLiteral("第一周（9月1日）"), QStringLiteral("第二周"), QStringLiteral("第三周")};

Subject subject_of(const QString &tag, int lessons = 2)
{
    return Subject{tag, {Course{QString(), fixture_pages::lessons(tag + QStringLiteral("-"), lessons)}}};
}

QVector<Subject> subjects_of(const QStringList &tags)
{
    QVector<Subject> subjects;
    for (const QString &tag : tags)
        subjects.append(subject_of(tag));
    return subjects;
}

// Every subject button with its text, in a fixed order for comparisons.
QStringList enabled_subjects(MainOrvanta &window)
{
    QStringList enabled;
    // Expected lists must follow this button order, not the order of the tags: a page naming
    // kexue1 before yinyue1 still yields "科学" last.
    for (QPushButton *button : {window.btn_yw, window.btn_sx, window.btn_en, window.btn_df, window.btn_wl,
                                window.btn_hx, window.btn_sw, window.btn_ls, window.btn_dl, window.btn_yy,
                                window.btn_ty, window.btn_ms, window.btn_kx}) {
        // isEnabled() is also false while a parent widget is disabled, so a window left disabled
        // after a fetch would give an empty list here.
        if (button->isEnabled())
            enabled.append(button->text());
    }
    return enabled;
}

} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs init() and cleanup() around every test function, and around every data row of
    // one, so each row starts with a new window.
    void init();
    void cleanup();

    void starts_without_fetching();
    void grade_click_fetches_week_one_and_fills_the_chooser();
    void page_that_pauses_before_its_body_is_waited_for();
    void week_choice_fetches_that_week_only();
    void review_grade_reads_its_catalogue_at_once();
    void second_click_on_the_checked_grade_reloads();
    void guard_messages_data();
    void guard_messages();
    void enabling_data();
    void enabling();
    void failed_grade_fetch_restores_the_window();
    void failed_first_grade_fetch_leaves_no_grade_checked();
    void failed_week_fetch_restores_the_chooser();

private:
    // The button-group id is also the grade number that ends up in grade_id.
    void click_grade(int id);
    std::unique_ptr<FixtureSite> site_;
    std::unique_ptr<ScratchSettings> settings_;
    std::unique_ptr<MainOrvanta> window_;
};

void TestMainWindow::init()
{
    // Settings and site must stand before the window is built, so that whatever it reads or
    // requests at start meets the fixtures.
    settings_ = std::make_unique<ScratchSettings>();
    site_ = std::make_unique<FixtureSite>();
    site_->set_page(kWeek1Grade3, fixture_pages::week_page(kWeeks, subjects_of({"yuwen1", "shuxue1"})));
    // Nine tags for eight buttons: yingyux3 adds a catalogue entry but no button beyond the one
    // yingyux1 enables.
    site_->set_page(kWeek2Grade3, fixture_pages::week_page(kWeeks, subjects_of({"yuwen1", "shuxue1", "yingyux1",
                                                                                "yingyux3", "daode1", "kexue1",
                                                                                "yinyue1", "meishu1", "tiyu1"})));
    site_->set_page(kWeek3Grade3, fixture_pages::week_page(kWeeks, subjects_of({"yuwen1"})));
    // One differently named week and no subjects, so this page could not be mistaken for grade 3's
    // if it were ever applied.
    site_->set_page(kWeek1Grade5, fixture_pages::week_page({QStringLiteral("五年级第一周")}, {}));
    site_->set_page(kReview10, fixture_pages::review_page(subjects_of({"yuwen1", "wuli1", "huaxue1"})));
    window_ = std::make_unique<MainOrvanta>();
    window_->show();
}

void TestMainWindow::cleanup()
{
    // The window goes first so that it never outlives the site and settings. Tests that have
    // already dropped the site are fine, since resetting an empty pointer does nothing.
    window_.reset();
    site_.reset();
    settings_.reset();
}

void TestMainWindow::click_grade(int id)
{
    QAbstractButton *radio = window_->btn_group->button(id);
    // A failed QVERIFY returns from this helper only; the calling test is marked as failed but
    // carries on.
    QVERIFY(radio);
    radio->click();
}

void TestMainWindow::starts_without_fetching()
{
    QCOMPARE(chooser_items(window_->combox_date), QStringList{QStringLiteral("请选择")});
    QCOMPARE(window_->combox_date->currentIndex(), 0);
    QCOMPARE(enabled_subjects(*window_).size(), 13);
    QCOMPARE(window_->grade_id, 0);
    QCOMPARE(window_->download_path, QStringLiteral("D:"));
    // QButtonGroup reports -1 when no button is checked.
    QCOMPARE(window_->btn_group->checkedId(), -1);
    QVERIFY(site_->requests().isEmpty());
}

void TestMainWindow::grade_click_fetches_week_one_and_fills_the_chooser()
{
    click_grade(3);
    // The whole list is compared, so an extra request fails the test too. Week one's page is
    // needed here for the list of weeks it carries, though no week is chosen yet.
    QCOMPARE(site_->requests(), QStringList{kWeek1Grade3});
    QCOMPARE(chooser_items(window_->combox_date), QStringList{QStringLiteral("请选择")} + kWeeks);
    QCOMPARE(window_->combox_date->currentIndex(), 0);
    QCOMPARE(window_->grade_id, 3);
    QCOMPARE(window_->grade_name, QStringLiteral("三年级"));
    QCOMPARE(window_->combox_index, 0);
    QCOMPARE(window_->week_name, QStringLiteral("请选择"));
    // A grade with weeks leaves catalogue and buttons as they were.
    QVERIFY(window_->subject.isEmpty());
    QCOMPARE(enabled_subjects(*window_).size(), 13);
}

// The window fetches with the default time-outs: a site that pauses for a few seconds
// before it answers is slow, not stalled.
void TestMainWindow::page_that_pauses_before_its_body_is_waited_for()
{
    site_->set_delay(kWeek1Grade3, 4000);
    // Without an answerer, an error box would hold up the test; with it, a time-out shows as a
    // recorded message.
    ModalAnswerer answerer;
    click_grade(3);
    // value(0) yields a default entry when nothing was recorded, so the failure text can be built
    // from an empty list.
    QVERIFY2(answerer.seen.isEmpty(), qPrintable(answerer.seen.value(0).text));
    QCOMPARE(window_->grade_id, 3);
    QCOMPARE(chooser_items(window_->combox_date), QStringList{QStringLiteral("请选择")} + kWeeks);
}

void TestMainWindow::week_choice_fetches_that_week_only()
{
    click_grade(3);
    // Drops the request made by the grade click, leaving only what the week choice causes.
    site_->clear_requests();

    window_->combox_date->setCurrentIndex(2);
    QCOMPARE(site_->requests(), QStringList{kWeek2Grade3});
    QCOMPARE(window_->combox_index, 2);
    QCOMPARE(window_->week_name, kWeeks.at(1));
    QCOMPARE(window_->subject.size(), 9);
    QCOMPARE(enabled_subjects(*window_),
             (QStringList{"语文", "数学", "英语", "道法", "音乐", "体育", "美术", "科学"}));

    site_->clear_requests();
    // Setting the index a combo box already has emits no change signal.
    window_->combox_date->setCurrentIndex(2);
    QVERIFY2(site_->requests().isEmpty(), "choosing the current week fetches nothing");

    window_->combox_date->setCurrentIndex(0);
    QVERIFY2(site_->requests().isEmpty(), "choosing the placeholder fetches nothing");
    QCOMPARE(window_->combox_index, 0);
    QCOMPARE(window_->week_name, QStringLiteral("请选择"));
    // The placeholder leaves week 2's catalogue in place; it is combox_index 0 that makes a
    // subject click ask for a date.
    QCOMPARE(window_->subject.size(), 9);
}

void TestMainWindow::review_grade_reads_its_catalogue_at_once()
{
    click_grade(10);
    QCOMPARE(site_->requests(), QStringList{kReview10});
    QCOMPARE(chooser_items(window_->combox_date), QStringList{QStringLiteral("请选择")});
    QCOMPARE(window_->grade_name, QStringLiteral("中考复习"));
    // The keys come in alphabetical order, not in the page's order of yuwen1, wuli1, huaxue1.
    QCOMPARE(window_->subject.keys(), (QStringList{"huaxue1", "wuli1", "yuwen1"}));
    // Grade 10 enables English by the grade rule, not 道法.
    QCOMPARE(enabled_subjects(*window_), (QStringList{"语文", "英语", "物理", "化学"}));

    window_->btn_wl->click();
    QVERIFY2(window_->t, "a review grade opens the picker without a week");
    QCOMPARE(window_->t->windowTitle(), QStringLiteral("中考复习-物理"));
    // The name stays empty here, whereas a grade with weeks takes the placeholder's text.
    QCOMPARE(window_->week_name, QString());
}

void TestMainWindow::second_click_on_the_checked_grade_reloads()
{
    click_grade(3);
    window_->combox_date->setCurrentIndex(1);
    site_->clear_requests();

    // The radio is already checked, so its state does not change; the click alone must trigger the
    // reload and drop the chosen week.
    click_grade(3);
    QCOMPARE(site_->requests(), QStringList{kWeek1Grade3});
    QCOMPARE(window_->combox_date->currentIndex(), 0);
    QCOMPARE(window_->combox_index, 0);
}

void TestMainWindow::guard_messages_data()
{
    QTest::addColumn<int>("grade");
    // A week of -1 means choosing a week and then going back to the placeholder; 0 leaves the
    // chooser alone.
    QTest::addColumn<int>("week");
    QTest::addColumn<QString>("message");
    QTest::newRow("no grade") << 0 << 0 << "请先选择年级。";
    QTest::newRow("grade without week") << 3 << 0 << "请先选择日期。";
    QTest::newRow("placeholder chosen again") << 3 << -1 << "请先选择日期。";
}

void TestMainWindow::guard_messages()
{
    QFETCH(int, grade);
    QFETCH(int, week);
    QFETCH(QString, message);
    if (grade > 0)
        click_grade(grade);
    if (week < 0) {
        // The detour through index 1 is needed because the chooser already stands at 0, where
        // setting 0 again would signal nothing.
        window_->combox_date->setCurrentIndex(1);
        window_->combox_date->setCurrentIndex(0);
    }

    // Created after the grade and week steps, so that only the box opened by the subject button is
    // counted.
    ModalAnswerer answerer;
    window_->btn_yw->click();
    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(answerer.seen[0].caption, QStringLiteral("提示"));
    QCOMPARE(answerer.seen[0].text, message);
    QCOMPARE(answerer.seen[0].icon, QMessageBox::Information);
    QCOMPARE(answerer.seen[0].parent, window_.get());
    QVERIFY(!window_->t);
}

void TestMainWindow::enabling_data()
{
    // Each step is "<grade>:<tags>"; the enabled buttons are checked after the last step.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("enabled");
    // One tag for each of the thirteen buttons.
    const QString all13 = "yuwen1 shuxue1 yingyux1 daode1 wuli1 huaxue1 shengwu1 lishi1 dili1 tiyu1 yinyue1 meishu1 kexue1";
    QTest::newRow("grade 3 page")
        << QStringList{"3:yuwen1 shuxue1 yingyux1 yingyux3 daode1 kexue1 yinyue1 meishu1 tiyu1"}
        << QStringList{"语文", "数学", "英语", "道法", "音乐", "体育", "美术", "科学"};
    QTest::newRow("grade 8 without yingyux1 and daode1")
        << QStringList{"8:yuwen1 yingyu1 wuli1"} << QStringList{"语文", "英语", "物理"};
    // English and 道法 come back above grades 6 and 10, not from them.
    QTest::newRow("grade 6 without yingyux1") << QStringList{"6:yuwen1 shuxue1"} << QStringList{"语文", "数学"};
    // 10 is above 6 but not above 10, so "英语" is on without a tag and "道法" stays off. From grade
    // 11 both are on, as the row for grade 12 shows with no tags at all.
    QTest::newRow("grade 10 without daode1") << QStringList{"10:yuwen1"} << QStringList{"语文", "英语"};
    QTest::newRow("grade 11 with zhengzhi1") << QStringList{"11:yuwen1 zhengzhi1"}
                                             << QStringList{"语文", "英语", "道法"};
    QTest::newRow("empty tag list in grade 3") << QStringList{"3:"} << QStringList{};
    // The empty first step turns all thirteen buttons off. The second names every tag, yet only
    // ten come back: "语文", "数学" and "英语" are not enabled again by their tags.
    QTest::newRow("yuwen shuxue english stay off after all tags")
        << QStringList{"3:", "3:" + all13}
        << QStringList{"道法", "物理", "化学", "生物", "历史", "地理", "音乐", "体育", "美术", "科学"};
    // Continues the row above: 7 is above 6, so the grade rule restores "英语", making eleven, while
    // "语文" and "数学" stay off.
    QTest::newRow("grade 7 brings english back, not yuwen")
        << QStringList{"3:", "3:" + all13, "7:" + all13}
        << QStringList{"英语", "道法", "物理", "化学", "生物", "历史", "地理", "音乐", "体育", "美术", "科学"};
    QTest::newRow("repeated tag counts as present") << QStringList{"5:kexue1 kexue1 yuwen1"}
                                                    << QStringList{"语文", "科学"};
    QTest::newRow("error page above grade 10") << QStringList{"12:"} << QStringList{"英语", "道法"};
}

void TestMainWindow::enabling()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, enabled);
    for (const QString &step : steps) {
        // The grade must be set before unselect(), whose result depends on it. No page is fetched,
        // and steps build on the buttons the previous one left: "3:yuwen1 shuxue1" gives grade 3
        // and two tags.
        window_->grade_id = step.section(':', 0, 0).toInt();
        window_->unselect(step.section(':', 1).split(' ', Qt::SkipEmptyParts));
    }
    QCOMPARE(enabled_subjects(*window_), enabled);
}

void TestMainWindow::failed_grade_fetch_restores_the_window()
{
    click_grade(3);
    // Week 2 gives every field a value unlike its starting one, so a reset to defaults cannot pass
    // for a restore.
    window_->combox_date->setCurrentIndex(2);
    const Catalogue catalogue = window_->subject;
    const QStringList buttons = enabled_subjects(*window_);

    // Nothing answers at this proxy address any more.
    qputenv("http_proxy", QStringLiteral("http://127.0.0.1:%1").arg(LocalHttpServer::released_port()).toUtf8());

    ModalAnswerer answerer;
    click_grade(5);
    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(answerer.seen[0].caption, QStringLiteral("提示"));
    QVERIFY2(answerer.seen[0].text.startsWith(QStringLiteral("无法打开页面：") + SiteClient::base_address() + kWeek1Grade5 +
                                              QLatin1Char('\n')),
             qPrintable(answerer.seen[0].text));
    // The second line holds the reason for the failure; only its presence is checked, not its
    // wording.
    QVERIFY(answerer.seen[0].text.section('\n', 1).size() > 0);
    QCOMPARE(answerer.seen[0].parent, window_.get());

    // The click had already moved the check mark to grade 5, so the window has to put it back
    // itself.
    QCOMPARE(window_->btn_group->checkedId(), 3);
    QCOMPARE(window_->grade_id, 3);
    QCOMPARE(window_->grade_name, QStringLiteral("三年级"));
    QCOMPARE(window_->combox_index, 2);
    QCOMPARE(window_->week_name, kWeeks.at(1));
    QCOMPARE(window_->combox_date->currentIndex(), 2);
    QCOMPARE(chooser_items(window_->combox_date), QStringList{QStringLiteral("请选择")} + kWeeks);
    QCOMPARE(window_->subject, catalogue);
    QCOMPARE(enabled_subjects(*window_), buttons);
}

void TestMainWindow::failed_first_grade_fetch_leaves_no_grade_checked()
{
    site_.reset(); // the proxy variable now points at a closed port
    ModalAnswerer answerer;
    click_grade(7);
    QCOMPARE(answerer.seen.size(), 1);
    // With no earlier grade to return to, the window must look as it did at start, with no radio
    // checked.
    QCOMPARE(window_->btn_group->checkedId(), -1);
    QCOMPARE(window_->grade_id, 0);
    QCOMPARE(window_->grade_name, QString());
    QCOMPARE(window_->week_name, QString());
    QCOMPARE(chooser_items(window_->combox_date), QStringList{QStringLiteral("请选择")});
}

void TestMainWindow::failed_week_fetch_restores_the_chooser()
{
    click_grade(3);
    window_->combox_date->setCurrentIndex(2);
    site_->remove_page(kWeek3Grade3);
    site_.reset();
    ModalAnswerer answerer;
    window_->combox_date->setCurrentIndex(3);
    // Exactly one box: the chooser has already moved to 3 and must be set back to 2, and if that
    // set off another fetch, it would fail as well and open a second box.
    QCOMPARE(answerer.seen.size(), 1);
    QVERIFY(answerer.seen[0].text.contains(kWeek3Grade3));
    QCOMPARE(window_->combox_date->currentIndex(), 2);
    QCOMPARE(window_->combox_index, 2);
    QCOMPARE(window_->week_name, kWeeks.at(1));
    QCOMPARE(window_->subject.size(), 9);
}

// Widgets need a QApplication, which this macro creates before running the tests.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
