#include "cataloguesteps.h"

#include "busycursor.h"
#include "catalogueparser.h"
#include "lessonfailure.h"
#include "mainorvanta.h"
#include "pagefetchcancelled.h"
#include "pagefetcherror.h"
#include "siteclient.h"
#include "statusline.h"
#include "subjectrules.h"
#include "tipbox.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QPushButton>
#include <QSignalBlocker>

#include <optional>

CatalogueSteps::CatalogueSteps(MainOrvanta &window, SiteClient &site, StatusLine &status)
    : window_(window), site_(site), status_(status)
{
    QComboBox *weeks = window_.combox_date;
    QPushButton *open_weeks = window_.btn_date;
    // The date row's button opens the week chooser's list, while there is a week in it.
    QObject::connect(open_weeks, &QPushButton::clicked, weeks, [weeks] {
        weeks->setFocus(Qt::OtherFocusReason);
        weeks->showPopup();
    });
    const auto follow_weeks = [weeks, open_weeks] { open_weeks->setEnabled(weeks->count() > 1); };
    QObject::connect(weeks->model(), &QAbstractItemModel::rowsInserted, open_weeks, follow_weeks);
    QObject::connect(weeks->model(), &QAbstractItemModel::rowsRemoved, open_weeks, follow_weeks);
    QObject::connect(weeks->model(), &QAbstractItemModel::modelReset, open_weeks, follow_weeks);
    follow_weeks();
}

void CatalogueSteps::grade_clicked()
{
    const int saved_index = window_.combox_index;
    const QString saved_week = window_.week_name;
    const int saved_grade = window_.grade_id;
    const QString saved_grade_name = window_.grade_name;

    window_.combox_index = 0;
    window_.week_name = QString();
    window_.grade_id = window_.btn_group->checkedId();
    window_.grade_name = MainOrvanta::grade_name_of(window_.grade_id);
    const QString address = site_.catalogue_page_url(window_.grade_id, 1);
    const auto restore = [&] {
        window_.combox_index = saved_index;
        window_.week_name = saved_week;
        window_.grade_id = saved_grade;
        window_.grade_name = saved_grade_name;
        if (checked_grade_) {
            checked_grade_->setChecked(true);
        } else if (QAbstractButton *checked = window_.btn_group->checkedButton()) {
            window_.btn_group->setExclusive(false);
            checked->setChecked(false);
            window_.btn_group->setExclusive(true);
        }
    };
    // Nothing may escape into the event loop: a page that cannot be read leaves the
    // window as it was, as a page that cannot be fetched does.
    run(address, [this] {
        week_chosen(1, true);
        checked_grade_ = window_.btn_group->checkedButton();
    }, restore);
}

void CatalogueSteps::week_chosen(int index, bool flag)
{
    const QString address = site_.catalogue_page_url(window_.grade_id, index);
    if (flag) {
        load(index, address, flag); // the grade handler restores its own state
        return;
    }
    // The page is fetched and read before anything changes, so only the chooser has
    // moved: put it back quietly.
    const auto restore = [this] {
        const QSignalBlocker blocker(window_.combox_date);
        window_.combox_date->setCurrentIndex(window_.combox_index);
    };
    run(address, [&] { load(index, address, flag); }, restore);
}

void CatalogueSteps::run(const QString &address, const std::function<void()> &step,
                         const std::function<void()> &restore)
{
    try {
        step();
    } catch (const PageFetchCancelled &) {
        restore(); // the window is closing: nobody to tell
    } catch (const PageFetchError &error) {
        restore();
        TipBox::inform(&window_, tr("无法打开页面：%1\n%2").arg(error.url(), error.reason()));
    } catch (...) {
        restore();
        TipBox::inform(&window_, QStringLiteral("无法读取页面：") + address + QLatin1Char('\n') +
                                     LessonFailure::from_current_exception().technical());
    }
}

void CatalogueSteps::load(int index, const QString &address, bool flag)
{
    std::optional<HtmlDocument> document;
    if (flag || index > 0)
        document.emplace(fetch_page(address));

    // Each page is read in full before the window changes, so that a refused page
    // changes nothing.
    if (flag) {
        std::optional<CataloguePage> review;
        QStringList weeks;
        if (SubjectRules::is_review_grade(window_.grade_id))
            review = CatalogueParser::parse_review_page(*document);
        else
            weeks = CatalogueParser::parse_weeks(*document);
        window_.combox_date->clear();
        window_.combox_date->addItem(placeholder());
        if (review) {
            replace_catalogue(std::move(*review));
        } else if (weeks.isEmpty()) {
            // Nothing of the grade before applies: no catalogue, and the buttons as a page
            // without subjects leaves them.
            replace_catalogue(CataloguePage());
            QString note = tr("%1暂无课程安排").arg(window_.grade_name);
            const long status = site_.last_status();
            if (status != 0 && (status < 200 || status > 299))
                note += tr("（无法读取页面：服务器回答 HTTP %1）").arg(status);
            status_.show_note(note);
        } else {
            window_.combox_date->addItems(weeks);
        }
        return;
    }
    std::optional<CataloguePage> page;
    if (index > 0)
        page = CatalogueParser::parse_week_page(*document);
    window_.combox_index = index;
    window_.week_name = window_.combox_date->currentText();
    if (page)
        replace_catalogue(std::move(*page));
}

void CatalogueSteps::replace_catalogue(CataloguePage page)
{
    window_.subject = std::move(page.catalogue);
    window_.unselect(page.tags);
}

HtmlDocument CatalogueSteps::fetch_page(const QString &url)
{
    const BusyCursor busy;
    return site_.get_html(url);
}
