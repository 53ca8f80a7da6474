/*
 * Publishes a course week in which some lessons carry a fault, then drives the main window over
 * it: selecting rows, starting and stopping a walk, and checking what it left behind. The week is
 * published before the window opens, and each reopened window shares the same site and settings
 * with the one before.
 */
#include "lessonweekfixture.h"

#include "downloadwalk.h"
#include "shorttimeouts.h"
#include "tooltiptext.h"

#include <QFile>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTableWidget>
#include <QTimer>
#include <QtTest>

void LessonWeekFixture::set_up()
{
    WalkFixture::set_up();
    publish_lesson("1001");
    publish_lesson("1002", Fault::NoAddress);
    publish_lesson("1003", Fault::MissingSegment);
    publish_lesson("1004");
    publish_lesson("1005");
    publish_lesson("1006", Fault::StalledSegment);
    publish_lesson("1007", Fault::Refused);
    publish_week({kWeek, "第二周"});

    reopen_window();
}

void LessonWeekFixture::reopen_window()
{
    open_window(short_timeouts());
    opened_.clear();
    // The hook belongs to this window's walk, so every new window needs it set again; the list was
    // emptied first so that it holds this window's requests only.
    window_->walk()->file_manager.open = [this](const QString &folder, const QString &file) {
        opened_.append({folder, file});
    };
}

void LessonWeekFixture::verify_walk_ended_keeping_both()
{
    QVERIFY(!window_->isVisible());
    QVERIFY(!QFile::exists(output("1001")));
    QCOMPARE(site_->requests().filter("1004"), QStringList());
    QVector<SavedQueue::Lesson> lessons;
    QVERIFY(SavedQueue::from_json(QSettings().value(SavedQueue::key()).toString().toUtf8(), &lessons));
    QCOMPARE(lessons.size(), 2);
    QCOMPARE(lessons[0].lesson, QStringLiteral("一师一优-1001"));
    QCOMPARE(lessons[1].lesson, QStringLiteral("一师一优-1004"));
}

void LessonWeekFixture::select_rows(const QStringList &ids)
{
    QTableWidget *table = window_->tableWidget;
    table->clearSelection();
    // Select adds to the selection, hence the clearing above; the Rows flag widens the one cell in
    // column 1 to its whole row.
    for (const QString &id : ids)
        table->selectionModel()->select(table->model()->index(row_of(id), 1),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

void LessonWeekFixture::start_and_stop_when(const std::function<bool()> &condition)
{
    // The timer lives only until this function returns, so the stop relies on the click below
    // running the event loop while the walk goes on. It is started before that click for the same
    // reason, and stops itself before pressing the button so that the press happens once.
    QTimer stopper;
    QObject::connect(&stopper, &QTimer::timeout, window_.get(), [&] {
        if (window_->downloading() && condition()) {
            stopper.stop();
            QCOMPARE(window_->btn_down->text(), QStringLiteral("停止下载"));
            QVERIFY(window_->btn_down->isEnabled());
            window_->btn_down->click();
        }
    });
    stopper.start(5);
    window_->btn_down->click();
}

QString LessonWeekFixture::tooltip_of(const QString &id) const
{
    // The leading :: is needed: inside the class the plain name finds this member, which hides the
    // free function.
    return tooltip_text(::tooltip_of(*window_, id));
}

SavedQueue::Lesson LessonWeekFixture::queued(const QString &id, const QString &grade, const QString &week,
                                             const QString &subject)
{
    return {grade, week, subject, "一师一优-" + id, "/lesson/" + id + ".html"};
}

QStringList LessonWeekFixture::read_lines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Accepts both line endings and drops blank lines; a file that cannot be opened gives the same
    // empty list as an empty one.
    return QString::fromUtf8(file.readAll()).split(QRegularExpression(QStringLiteral("\r?\n")), Qt::SkipEmptyParts);
}
