/*
 * Drives the real main window through its subject buttons and checks the lesson picker each one
 * opens, then the selection list that the picks fill. Most tests build a small catalogue, hand it
 * to press() with a grade and week, and click cells through pick(). What comes out is read from
 * the picker's signal, from the window's table and from its dict_subject, which must stay in step
 * with each other. A window is built afresh for each test and data row, so no selection carries
 * over. The later tests cover deleting, clearing, the link label and the choice of save folder.
 */
#include "consolecapture.h"
#include "courselists.h"
#include "mainorvanta.h"
#include "modalanswerer.h"
#include "scratchsettings.h"
#include "tooltiptext.h"
#include "selectionrows.h"
#include "two.h"

#include <QAccessible>
#include <QAction>
#include <QComboBox>
#include <QHeaderView>
#include <QStyledItemDelegate>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QToolTip>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Named catalogues for the table of picker shapes.
Catalogue catalogue_named(const QString &name)
{
    // A name that matches no branch gives back an empty catalogue without an error, so a misspelt
    // name in a data row shows up only as a failed comparison later on.
    Catalogue catalogue;
    // The tag is present but its list holds no lessons, which is different from a missing tag: the
    // picker still opens, with its header and no rows.
    if (name == "empty list") {
        catalogue.insert("yuwen1", CourseList{});
    } else if (name == "english 10+12") {
        // The lists differ in length on purpose. The picker takes its row count from the longer
        // one, 12, which leaves the first column without items in rows 10 and 11. Both list types
        // end in 英语, while the headers expected by the tests do not.
        catalogue.insert("yingyux1", course_list("一年级起点英语", "a", 10));
        catalogue.insert("yingyux3", course_list("三年级起点英语", "b", 12));
    } else if (name == "english without yingyux3") {
        catalogue.insert("yingyux1", course_list("课程名", "a", 4));
    } else if (name == "twenty") {
        catalogue.insert("shuxue1", course_list("课程名", "m", 20));
    } else if (name == "three lists") {
        // A tag may hold a sequence of lists as well as a single one. With 3, 5 and 9 lessons the
        // expected picker has 5 rows, which shows that the third list counts neither as a column
        // nor towards the height.
        catalogue.insert("shuxue1", QVector<CourseList>{course_list("同步课", "p", 3), course_list("拓展课", "q", 5),
                                                         course_list("第三", "r", 9)});
    } else if (name == "one list in a sequence") {
        catalogue.insert("shuxue1", QVector<CourseList>{course_list("同步课", "p", 3)});
    } else if (name == "empty sequence") {
        catalogue.insert("shuxue1", QVector<CourseList>{});
    } else if (name == "grade 8 english") {
        // Both tags are filled, with different lengths and prefixes, so the test can tell which
        // one was read: three rows starting at y1 mean yingyu1, two rows starting at x1 would mean
        // yingyux1.
        catalogue.insert("yingyux1", course_list("课程名", "x", 2));
        catalogue.insert("yingyu1", course_list("课程名", "y", 3));
    }
    return catalogue;
}

// The text the table's delegate paints in a cell.
QString shown_text(QTableWidget *table, int row, int column)
{
    // initStyleOption is protected in QStyledItemDelegate. The using declaration makes the name
    // public here, while a pointer to it keeps the base class as its type, so it can be called on
    // a delegate that is not a Painter. No Painter object is ever made.
    struct Painter : QStyledItemDelegate {
        using QStyledItemDelegate::initStyleOption;
    };
    // The delegate is asked for by index, so one set for a single row or column would be found
    // too. The marker text returned when it is of another kind makes the comparison fail with a
    // readable reason instead of a crash.
    auto *delegate = qobject_cast<QStyledItemDelegate *>(table->itemDelegate(table->model()->index(row, column)));
    if (!delegate)
        return QStringLiteral("<no styled delegate>");
    QStyleOptionViewItem option;
    // initStyleOption is virtual: the call reaches the delegate's own.
    (delegate->*&Painter::initStyleOption)(&option, table->model()->index(row, column));
    return option.text;
}

// What a screen reader reads for a cell.
QString spoken_text(QTableWidget *table, int row, int column)
{
    // Each step of the accessibility chain may yield null, so null is passed along to the end and
    // turned into a marker text that no lesson title equals.
    QAccessibleInterface *view = QAccessible::queryAccessibleInterface(table);
    QAccessibleTableInterface *cells = view ? view->tableInterface() : nullptr;
    QAccessibleInterface *cell = cells ? cells->cellAt(row, column) : nullptr;
    return cell ? cell->text(QAccessible::Name) : QStringLiteral("<no cell>");
}

QStringList header_labels(QTableWidget *table)
{
    // A column without a header item adds an empty string rather than being skipped, so positions
    // in the result still match column numbers.
    QStringList labels;
    for (int column = 0; column < table->columnCount(); ++column)
        labels.append(table->horizontalHeaderItem(column) ? table->horizontalHeaderItem(column)->text() : QString());
    return labels;
}

} // namespace

// QtTest runs the private slots as tests and takes the rows for a test from the slot of the same
// name ending in _data. The helpers sit outside the slots section, as they would otherwise be run
// as tests themselves.
class TestPicker : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void picker_shape_data();
    void picker_shape();
    void picker_window();
    void subject_names_and_titles_data();
    void subject_names_and_titles();
    void pick_emits_lesson_name_and_path_data();
    void pick_emits_lesson_name_and_path();
    void empty_cells_emit_nothing();
    void new_press_replaces_the_picker_safely();
    void several_lessons_at_once_data();
    void several_lessons_at_once();

    void pick_adds_a_row();
    void repeat_pick_is_refused();
    void review_grade_file_names_have_no_empty_week();
    void names_are_those_the_picker_was_opened_for();
    void delete_middle_row();
    void clear_answered_no_and_yes();
    void link_label_escapes_the_address();
    void save_path_data();
    void save_path();

private:
    // Opens a picker for the given state and catalogue by pressing the button.
    void press(QPushButton *button, int grade, const QString &week, const Catalogue &catalogue);
    // Clicks the cell with the mouse as a user would. The cell must hold an item; for cells
    // without one a test has to work out the position from the model index.
    void pick(int row, int column);

    // Declared before the window so that it outlives it: members are destroyed in reverse order,
    // which matches the order used in cleanup().
    std::unique_ptr<ScratchSettings> settings_;
    std::unique_ptr<MainOrvanta> window_;
};

void TestPicker::init()
{
    // The settings object has to exist before the window is constructed, so that the window's
    // whole life, its constructor included, falls within it.
    settings_ = std::make_unique<ScratchSettings>();
    window_ = std::make_unique<MainOrvanta>();
    window_->show();
}

void TestPicker::cleanup()
{
    // The window goes first, while the settings object is still there for anything the window does
    // as it is destroyed.
    window_.reset();
    settings_.reset();
}

void TestPicker::press(QPushButton *button, int grade, const QString &week, const Catalogue &catalogue)
{
    // The state is written straight into the window's fields instead of through its own controls,
    // so a test can combine a grade, a week and a catalogue freely. All of it must be in place
    // before the click, which opens the picker from these values.
    window_->grade_id = grade;
    window_->grade_name = MainOrvanta::grade_name_of(grade);
    window_->week_name = week;
    // The index must agree with the week's text: 0 stands for no week, given either as an empty
    // string or as the placeholder 请选择, and 1 for a real week such as 第一周.
    window_->combox_index = week.isEmpty() || week == "请选择" ? 0 : 1;
    window_->subject = catalogue;
    // click() does nothing on a disabled button, and then no new picker would open.
    button->setEnabled(true);
    button->click();
}

void TestPicker::pick(int row, int column)
{
    // The cell's rectangle is used for a real click, so the picker has to be on screen first. A
    // failed check in this helper marks the test as failed but returns only from the helper; the
    // calling test goes on.
    QVERIFY(QTest::qWaitForWindowExposed(window_->t));
    QTableWidget *table = window_->t->tableWidget;
    QTableWidgetItem *item = table->item(row, column);
    QVERIFY(item);
    const QRect cell = table->visualItemRect(item);
    // The rectangle is in viewport coordinates, so the click goes to the viewport and not to the
    // table, whose origin also covers the header.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
}

void TestPicker::picker_shape_data()
{
    QTest::addColumn<int>("grade");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("catalogue");
    QTest::addColumn<QStringList>("headers");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QSize>("window");
    QTest::addColumn<QSize>("table");
    QTest::addColumn<QStringList>("first_column");

    // The sizes in these rows follow one pattern: the table is 35 high per row plus 35 for the
    // header, the window is 35 higher than the table, and each column adds 300 to the window's
    // width. With no rows that gives 35 and 70; with 12 rows 13 * 35 = 455 and 490.
    QTest::newRow("empty course list") << 3 << "btn_yw" << "empty list" << QStringList{"课程名"} << 0
                                       << QSize(300, 70) << QSize(280, 35) << QStringList{};
    QTest::newRow("english of grade 3, 10 and 12")
        << 3 << "btn_en" << "english 10+12" << QStringList{"一年级起点", "三年级起点"} << 12 << QSize(600, 490)
        << QSize(580, 455) << QStringList{"a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8", "a9", "a10", "", ""};
    // Grade 6 keeps both English columns even though the catalogue has no yingyux3. The second
    // column is there with its header and no lessons, and the headers do not come from the list,
    // whose type is 课程名.
    QTest::newRow("english of grade 6 without yingyux3")
        << 6 << "btn_en" << "english without yingyux3" << QStringList{"一年级起点", "三年级起点"} << 4
        << QSize(600, 210) << QSize(580, 175) << QStringList{"a1", "a2", "a3", "a4"};
    // The same catalogue as in the row before, with only the grade changed: grade 2 gets a single
    // column headed by the list's own type.
    QTest::newRow("english of grade 2 shows one column")
        << 2 << "btn_en" << "english without yingyux3" << QStringList{"课程名"} << 4 << QSize(300, 210)
        << QSize(280, 175) << QStringList{"a1", "a2", "a3", "a4"};
    QTest::newRow("english of grade 8 reads yingyu1") << 8 << "btn_en" << "grade 8 english" << QStringList{"课程名"}
                                                      << 3 << QSize(300, 175) << QSize(280, 140)
                                                      << QStringList{"y1", "y2", "y3"};
    QStringList twenty;
    for (int i = 1; i <= 20; ++i)
        twenty.append("m" + QString::number(i));
    QTest::newRow("twenty lessons") << 5 << "btn_sx" << "twenty" << QStringList{"课程名"} << 20 << QSize(300, 770)
                                    << QSize(280, 735) << twenty;
    // The rows follow the longer of the two lists shown, 5 lessons, so the height is 6 * 35 = 210
    // for the table and the first column ends in two cells without items.
    QTest::newRow("three lists show two") << 7 << "btn_sx" << "three lists" << QStringList{"同步课", "拓展课"} << 5
                                          << QSize(600, 245) << QSize(580, 210)
                                          << QStringList{"p1", "p2", "p3", "", ""};
    QTest::newRow("a sequence of one list") << 7 << "btn_sx" << "one list in a sequence" << QStringList{"同步课"} << 3
                                            << QSize(300, 175) << QSize(280, 140) << QStringList{"p1", "p2", "p3"};
}

void TestPicker::picker_shape()
{
    QFETCH(int, grade);
    QFETCH(QString, button);
    QFETCH(QString, catalogue);
    QFETCH(QStringList, headers);
    QFETCH(int, rows);
    QFETCH(QSize, window);
    QFETCH(QSize, table);
    QFETCH(QStringList, first_column);

    press(window_->findChild<QPushButton *>(button), grade, "第一周", catalogue_named(catalogue));
    QVERIFY(window_->t);
    two *picker = window_->t;
    QCOMPARE(picker->size(), window);
    QCOMPARE(picker->tableWidget->geometry(), QRect(QPoint(10, 10), table));
    QCOMPARE(picker->tableWidget->rowCount(), rows);
    QCOMPARE(header_labels(picker->tableWidget), headers);
    QStringList titles;
    for (int row = 0; row < rows; ++row) {
        // Cells past the end of a shorter list have no item at all, and count here as an empty
        // title. Cutting at the first # drops the path, which works because the titles in these
        // catalogues contain no # themselves.
        QTableWidgetItem *item = picker->tableWidget->item(row, 0);
        titles.append(item ? item->text().section('#', 0, 0) : QString());
    }
    QCOMPARE(titles, first_column);
}

void TestPicker::picker_window()
{
    press(window_->btn_sx, 5, "第二周", catalogue_named("twenty"));
    two *picker = window_->t;
    QVERIFY(picker && picker->isVisible());
    // Without a parent the picker is a window of its own, and the main window's destruction does
    // not delete it through Qt's parent and child ownership.
    QVERIFY(!picker->parent());
    QCOMPARE(picker->statusbar->currentMessage(), QStringLiteral("点击课程加入下载列表"));
    QCOMPARE(picker->statusbar->objectName(), QStringLiteral("statusbar"));
    QCOMPARE(picker->tableWidget->objectName(), QStringLiteral("tableWidget"));
    QCOMPARE(picker->tableWidget->styleSheet(), QStringLiteral("selection-background-color:pink;selection-color:black"));
    QCOMPARE(picker->tableWidget->horizontalHeader()->sectionResizeMode(0), QHeaderView::Stretch);
    QCOMPARE(picker->tableWidget->editTriggers(), QAbstractItemView::NoEditTriggers);
    // The item's own text carries title and path joined by #. What the user sees is the title
    // alone, which is the delegate's work and is checked in pick_emits_lesson_name_and_path().
    QCOMPARE(picker->tableWidget->item(0, 0)->text(), QStringLiteral("m1#/c/m1.html"));
}

void TestPicker::subject_names_and_titles_data()
{
    QTest::addColumn<int>("grade");
    QTest::addColumn<QString>("week");
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("subject_name");
    QTest::addColumn<QString>("title");
    // The same button serves both tags: the subject is called 道德与法治 for daode1 in grade 4 and 思想政治
    // for zhengzhi1 in grades 11 and 12.
    QTest::newRow("道法 below grade 11") << 4 << "第一周" << "daode1" << "道德与法治" << "四年级-第一周-道德与法治";
    QTest::newRow("道法 in grade 11") << 11 << "第一周" << "zhengzhi1" << "思想政治" << "高中课程-第一周-思想政治";
    // With the placeholder as the week, the title joins grade and subject directly, giving
    // 高考复习-思想政治 with no empty part between two dashes.
    QTest::newRow("review grade drops the placeholder") << 12 << "请选择" << "zhengzhi1" << "思想政治"
                                                        << "高考复习-思想政治";
}

void TestPicker::subject_names_and_titles()
{
    QFETCH(int, grade);
    QFETCH(QString, week);
    QFETCH(QString, tag);
    QFETCH(QString, subject_name);
    QFETCH(QString, title);
    Catalogue catalogue;
    catalogue.insert(tag, course_list("课程名", "d", 1));
    press(window_->btn_df, grade, week, catalogue);
    QVERIFY(window_->t);
    QCOMPARE(window_->subject_name, subject_name);
    QCOMPARE(window_->t->windowTitle(), title);
    // Opening the picker also empties the window's week_name, so the placeholder cannot end up in
    // names built from that field later.
    if (week == "请选择")
        QCOMPARE(window_->week_name, QString());
}

void TestPicker::pick_emits_lesson_name_and_path_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("lesson_name");
    // The label 课程名 is the default heading and is left out of the lesson's name. Any other label
    // in these rows is put in front, so 同步课 and 微课-加法 become 同步课-微课-加法.
    QTest::newRow("default label") << "课程名" << "一师一优-春天" << "/l/1.html" << "一师一优-春天";
    QTest::newRow("own label") << "同步课" << "微课-加法" << "/weike/2.html" << "同步课-微课-加法";
    // The cell text here is C#入门#1#/l/a#b.html. Cutting it at the first # would give the title C,
    // and cutting it at the last would give the path b.html, so neither cut can produce the
    // expected pair.
    QTest::newRow("hash in title and path") << "课程名" << "C#入门#1" << "/l/a#b.html" << "C#入门#1";
    // A title from the catalogue is shown as written, never as HTML that loads an image.
    QTest::newRow("image tag in title") << "课程名" << "{image}春天" << "/l/3.html" << "{image}春天";
}

void TestPicker::pick_emits_lesson_name_and_path()
{
    QFETCH(QString, label);
    QFETCH(QString, title);
    QFETCH(QString, path);
    QFETCH(QString, lesson_name);
    // The folder's path is known only while the test runs, so the data row carries the marker
    // {image} and the tag is put in here. Title and expected name get the identical tag, since the
    // name has to come through unchanged.
    QTemporaryDir images;
    title.replace("{image}", image_tag(images.path()));
    lesson_name.replace("{image}", image_tag(images.path()));
    CourseList list;
    list.type = label;
    list.lessons.append({title, path});
    Catalogue catalogue;
    catalogue.insert("yuwen1", list);
    press(window_->btn_yw, 3, "第一周", catalogue);
    QTableWidget *table = window_->t->tableWidget;
    QCOMPARE(table->item(0, 0)->text(), title + "#" + path);
    // The cell shows the title alone, to the eye and to a screen reader; the tooltip
    // adds the lesson page's address.
    QCOMPARE(shown_text(table, 0, 0), title);
    QCOMPARE(spoken_text(table, 0, 0), title);
    // Both tooltip checks are needed: the first shows that the tag survives as readable text, the
    // second that it is not also taken as an image to load.
    QCOMPARE(tooltip_text(table->item(0, 0)->toolTip()), title + "\n" + SiteClient::base_address() + path);
    QCOMPARE(tooltip_images(table->item(0, 0)->toolTip()), QStringList());

    // The spy must be attached before the click, as it records only what is emitted after it was
    // made.
    QSignalSpy spy(window_->t.data(), &two::select_signal);
    pick(0, 0);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), lesson_name);
    QCOMPARE(spy.at(0).at(1).toString(), path);
    QCOMPARE(window_->dict_subject.find(lesson_name)->path, path);
    // So is the row's name in the selection list, in the tooltip shown when the pointer rests on it.
    QTableWidget *selection = window_->tableWidget;
    // Column 4 holds the lesson's name. The help event needs the point twice, relative to the
    // viewport to find the cell and in screen coordinates to place the tooltip, and it is sent
    // directly so the test need not wait for the hover delay.
    const QRect cell = selection->visualItemRect(selection->item(0, 4));
    QHelpEvent rest(QEvent::ToolTip, cell.center(), selection->viewport()->mapToGlobal(cell.center()));
    QApplication::sendEvent(selection->viewport(), &rest);
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(tooltip_text(QToolTip::text()), lesson_name);
    QCOMPARE(tooltip_images(QToolTip::text()), QStringList());
    // The tooltip belongs to the application, not to this window, so it is put away here or the
    // next data row could find it still visible.
    QToolTip::hideText();
}

void TestPicker::empty_cells_emit_nothing()
{
    press(window_->btn_en, 3, "第一周", catalogue_named("english 10+12"));
    QSignalSpy spy(window_->t.data(), &two::select_signal);
    QTableWidget *table = window_->t->tableWidget;
    for (int row : {10, 11}) {
        // The first list has 10 lessons and the table 12 rows, so these two cells have no item.
        // That is also why their position comes from the model index and not from pick().
        QVERIFY(!table->item(row, 0));
        const QRect cell = table->visualRect(table->model()->index(row, 0));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    }
    QCOMPARE(spy.count(), 0);
    // A click in the same row but in the longer column does emit, which shows that the silence
    // above came from the empty cells and not from clicks that missed. The name takes the column's
    // header, 三年级起点, not the list's type 三年级起点英语.
    pick(11, 1);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("三年级起点-b12"));
}

void TestPicker::new_press_replaces_the_picker_safely()
{
    const Catalogue catalogue = catalogue_named("twenty");
    press(window_->btn_sx, 5, "第一周", catalogue);
    // A guarded pointer turns null when the picker is deleted, which is what lets the checks below
    // ask about an object that may already be gone.
    QPointer<two> first = window_->t;
    // A pick whose handler presses a subject button replaces the picker in mid-emission.
    connect(first.data(), &two::select_signal, window_->btn_sx, &QPushButton::click);
    ConsoleCapture capture;
    pick(0, 0);
    QVERIFY(window_->t && window_->t != first);
    // Right after the pick the old picker may still exist, as it was in the middle of emitting its
    // signal, but it must be hidden. Its deletion is then awaited with the event loop running.
    QVERIFY(!first || !first->isVisible());
    QTRY_VERIFY(!first);
    QCOMPARE(window_->tableWidget->rowCount(), 1);

    // The new picker adds its entry once and prints nothing.
    pick(1, 0);
    // Two rows mean one from each picker. Had the pick been handled twice, the second handling
    // would have printed the line about a repeated lesson, so the empty console matters as much as
    // the count.
    QCOMPARE(window_->tableWidget->rowCount(), 2);
    QCOMPARE(capture.lines(), QStringList{});
}

void TestPicker::several_lessons_at_once_data()
{
    // Steps: "click r c" (plain), "ctrl r c", "shift r c", "select all", "enter",
    // "menu r c <action text>" (the context menu opened on a cell).
    QTest::addColumn<QString>("catalogue");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("added");
    QTest::addColumn<int>("repeats");
    // Clicked in the order b2, a3, a1 but added as a1, a3, b2: the order comes from the table,
    // column by column and downwards, and not from the clicks.
    QTest::newRow("ctrl clicks select, Enter adds them column by column")
        << "english 10+12" << QStringList{"ctrl 1 1", "ctrl 2 0", "ctrl 0 0", "enter"}
        << QStringList{"一年级起点-a1", "一年级起点-a3", "三年级起点-b2"} << 0;
    // The plain click adds m1 at once and also sets the start of the range. Enter then hands over
    // m1, m2 and m3, of which m1 is refused, hence one repeat and still three lessons.
    QTest::newRow("a click adds one, shift click selects the range")
        << "twenty" << QStringList{"click 0 0", "shift 2 0", "enter"} << QStringList{"m1", "m2", "m3"} << 1;
    // Selecting everything gives 3 + 5 lessons. The third list of this catalogue has no column, so
    // none of its lessons can be added this way.
    QTest::newRow("Ctrl+A and Enter add every lesson")
        << "three lists" << QStringList{"select all", "enter"}
        << QStringList{"同步课-p1", "同步课-p2", "同步课-p3", "拓展课-q1", "拓展课-q2", "拓展课-q3", "拓展课-q4", "拓展课-q5"} << 0;
    QTest::newRow("menu adds the selected lessons")
        << "twenty" << QStringList{"ctrl 4 0", "ctrl 1 0", "menu 1 0 加入已选课程"} << QStringList{"m2", "m5"} << 0;
    // The click adds q4 first, so it leads the expected list. The column's five lessons then
    // follow in order with q4 refused once, and nothing from the first column is added although
    // the picker shows it.
    QTest::newRow("menu adds the whole column after one already added")
        << "three lists" << QStringList{"click 3 1", "menu 0 1 加入本列全部课程"}
        << QStringList{"拓展课-q4", "拓展课-q1", "拓展课-q2", "拓展课-q3", "拓展课-q5"} << 1;
}

void TestPicker::several_lessons_at_once()
{
    QFETCH(QString, catalogue);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, added);
    QFETCH(int, repeats);

    // The English catalogue is read through its own button and the other ones through the
    // mathematics button; grade 3 suits both.
    press(catalogue == "english 10+12" ? window_->btn_en : window_->btn_sx, 3, "第一周", catalogue_named(catalogue));
    two *picker = window_->t;
    QVERIFY(QTest::qWaitForWindowExposed(picker));
    // A widget gets the keyboard focus only once its window is active, so the activation is
    // awaited before setFocus() and the key steps.
    picker->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(picker));
    QTableWidget *table = picker->tableWidget;
    table->setFocus();
    ConsoleCapture capture;
    const auto cell_center = [table](int row, int column) {
        return table->visualRect(table->model()->index(row, column)).center();
    };
    for (const QString &step : steps) {
        // A step is split at spaces, so word[3] holds a whole menu text only as long as that text
        // has no space in it.
        const QStringList word = step.split(' ');
        if (word[0] == "click" || word[0] == "ctrl" || word[0] == "shift") {
            const Qt::KeyboardModifiers modifiers = word[0] == "ctrl"    ? Qt::ControlModifier
                                                    : word[0] == "shift" ? Qt::ShiftModifier
                                                                         : Qt::NoModifier;
            const int rows_before = window_->tableWidget->rowCount();
            QTest::mouseClick(table->viewport(), Qt::LeftButton, modifiers, cell_center(word[1].toInt(), word[2].toInt()));
            // A click with a modifier only selects; a plain click adds the lesson.
            QCOMPARE(window_->tableWidget->rowCount(), rows_before + (modifiers == Qt::NoModifier ? 1 : 0));
        } else if (step == "select all") {
            // This step is compared as a whole because its first word alone is not one of the step
            // names.
            QTest::keyClick(table, Qt::Key_A, Qt::ControlModifier);
        } else if (step == "enter") {
            QTest::keyClick(table, Qt::Key_Return);
        } else if (word[0] == "menu") {
            // The position is relative to the viewport, and so the event is sent there. The menu
            // is then looked up as the active popup, with a retry that gives it time to open.
            QContextMenuEvent event(QContextMenuEvent::Mouse, cell_center(word[1].toInt(), word[2].toInt()));
            QApplication::sendEvent(table->viewport(), &event);
            QTRY_VERIFY(qobject_cast<QMenu *>(QApplication::activePopupWidget()));
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            QStringList texts;
            QAction *chosen = nullptr;
            for (QAction *action : menu->actions()) {
                texts << action->text();
                // An action without a tooltip of its own reports its text as the tooltip, so the
                // comparison with the text is what proves that one was set.
                QVERIFY(!action->toolTip().isEmpty() && action->toolTip() != action->text());
                if (action->text() == word[3])
                    chosen = action;
            }
            QCOMPARE(texts, (QStringList{"加入已选课程", "加入本列全部课程"}));
            QVERIFY(chosen);
            // trigger() runs the action without a click on the menu and so would leave it open; it
            // is closed by hand first.
            menu->close();
            chosen->trigger();
        }
    }
    QCOMPARE(lesson_names(*window_), added);
    // The table and dict_subject must agree after each way of adding. A refused repeat must leave
    // no trace in either, only its line on the console.
    QCOMPARE(window_->dict_subject.size(), added.size());
    QCOMPARE(capture.lines().count(QStringLiteral("重复添加。")), repeats);
}

void TestPicker::pick_adds_a_row()
{
    press(window_->btn_sx, 5, "第二周", catalogue_named("twenty"));
    pick(2, 0);
    QTableWidget *list = window_->tableWidget;
    QCOMPARE(list->rowCount(), 1);
    auto *button = qobject_cast<QPushButton *>(list->cellWidget(0, 0));
    QVERIFY(button);
    QCOMPARE(button->text(), QStringLiteral("删除"));
    // Column 0 holds just the button as a cell widget. Code that goes through the items of a row
    // has to expect null here, and the texts start at column 1.
    QVERIFY(!list->item(0, 0));
    const QStringList texts = {"五年级", "第二周", "数学", "m3"};
    QCOMPARE(row_texts(*window_, 0), texts);
    for (int column = 1; column <= 4; ++column) {
        QCOMPARE(list->item(0, column)->textAlignment(), int(Qt::AlignCenter));
        // The texts list has no entry for the button's column, so column 1 matches texts[0].
        QCOMPARE(tooltip_text(list->item(0, column)->toolTip()), texts[column - 1]);
        // Either guard is enough: the item itself is not editable, or the table never starts an
        // edit.
        QVERIFY(!(list->item(0, column)->flags() & Qt::ItemIsEditable) ||
                list->editTriggers() == QAbstractItemView::NoEditTriggers);
    }
    QCOMPARE(window_->dict_subject.size(), 1);
    const SelectionEntry &entry = window_->dict_subject.entries().first();
    QCOMPARE(entry.lesson_name, QStringLiteral("m3"));
    QCOMPARE(entry.path, QStringLiteral("/c/m3.html"));
    // The file name is the row's four texts joined by dashes, and so it also tells apart lessons
    // that share a name.
    QCOMPARE(entry.file_name, QStringLiteral("五年级-第二周-数学-m3"));
}

void TestPicker::repeat_pick_is_refused()
{
    press(window_->btn_sx, 5, "第二周", catalogue_named("twenty"));
    ConsoleCapture capture;
    pick(0, 0);
    pick(0, 0);
    QCOMPARE(window_->tableWidget->rowCount(), 1);
    QCOMPARE(capture.lines(), QStringList{QStringLiteral("重复添加。")});

    // The same lesson name from another subject is refused the same way.
    Catalogue other;
    // This gives m1 under another subject and grade. Its file name would differ from the first
    // one's, yet it is refused, because the lesson's name alone decides what counts as a repeat.
    other.insert("yuwen1", course_list("课程名", "m", 1));
    press(window_->btn_yw, 3, "第一周", other);
    pick(0, 0);
    QCOMPARE(window_->tableWidget->rowCount(), 1);
    // The capture runs on from the start of the test, so two lines are the earlier refusal plus
    // this one.
    QCOMPARE(capture.lines().size(), 2);
}

// A review grade has no week: its lessons' file names have no empty week part, and the
// name earlier versions gave them, with "--", goes with the entry for the record's sake.
void TestPicker::review_grade_file_names_have_no_empty_week()
{
    Catalogue catalogue;
    catalogue.insert("wuli1", course_list("课程名", "w", 1));
    press(window_->btn_wl, 10, "请选择", catalogue);
    pick(0, 0);
    // The row keeps its week cell, only with an empty text, so the other columns do not shift.
    QCOMPARE(row_texts(*window_, 0).value(1), QString());
    const SelectionEntry &entry = window_->dict_subject.entries().first();
    QCOMPARE(entry.file_name, QStringLiteral("中考复习-物理-w1"));
    QCOMPARE(entry.earlier_file_names, QStringList{QStringLiteral("中考复习--物理-w1")});

    // A grade with weeks is named as always, and always was.
    press(window_->btn_sx, 5, "第二周", catalogue_named("twenty"));
    pick(0, 0);
    const SelectionEntry &weekly = window_->dict_subject.entries().last();
    QCOMPARE(weekly.file_name, QStringLiteral("五年级-第二周-数学-m1"));
    // Without an empty week the old and the new way of naming give the same result, so there is no
    // earlier name to keep.
    QCOMPARE(weekly.earlier_file_names, QStringList());
}

// A lesson keeps the grade, week and subject it was listed under, in its row and its file
// name, when the window moves on while the picker stays open.
void TestPicker::names_are_those_the_picker_was_opened_for()
{
    press(window_->btn_sx, 3, "第一周", catalogue_named("twenty"));
    // The fields are changed with no new press, so the open picker is the one from 三年级. Reading
    // the window at the time of the pick would give 五年级 and 语文 instead.
    window_->grade_name = QStringLiteral("五年级");
    window_->week_name = QStringLiteral("请选择");
    window_->subject_name = QStringLiteral("语文");
    pick(0, 0);
    QCOMPARE(row_texts(*window_, 0).mid(0, 3), (QStringList{"三年级", "第一周", "数学"}));
    QCOMPARE(window_->dict_subject.entries().first().file_name, QStringLiteral("三年级-第一周-数学-m1"));
}

void TestPicker::delete_middle_row()
{
    press(window_->btn_sx, 5, "第二周", catalogue_named("twenty"));
    pick(0, 0);
    pick(1, 0);
    pick(2, 0);
    QTableWidget *list = window_->tableWidget;
    // The signal is emitted directly to put a lesson's link in the label. Without a link there
    // first, the check that a deletion brings back the greeting would prove nothing.
    list->itemClicked(list->item(0, 4));
    QVERIFY(window_->label->text().startsWith("<a href="));

    // Table and entries must lose the same lesson. Checking the names on both sides, m1 and m3,
    // catches a removal that takes the right number of rows but the wrong one.
    qobject_cast<QPushButton *>(list->cellWidget(1, 0))->click();
    QCOMPARE(list->rowCount(), 2);
    QCOMPARE(lesson_names(*window_), (QStringList{"m1", "m3"}));
    QCOMPARE(window_->dict_subject.entries().size(), 2);
    QCOMPARE(window_->dict_subject.entries().at(0).lesson_name, QStringLiteral("m1"));
    QCOMPARE(window_->dict_subject.entries().at(1).lesson_name, QStringLiteral("m3"));
    QCOMPARE(window_->label->text(), QStringLiteral("欢迎使用~！"));

    // The moved-up row's button still deletes its own row.
    qobject_cast<QPushButton *>(list->cellWidget(1, 0))->click();
    QCOMPARE(list->rowCount(), 1);
    QCOMPARE(window_->dict_subject.entries().at(0).lesson_name, QStringLiteral("m1"));
}

void TestPicker::clear_answered_no_and_yes()
{
    {
        // Each answerer lives in its own block, so its list of seen messages covers one click
        // only.
        ModalAnswerer answerer;
        window_->btn_qk->click();
        QCOMPARE(answerer.seen.size(), 0); // an empty list asks nothing
    }
    press(window_->btn_sx, 5, "第二周", catalogue_named("twenty"));
    pick(0, 0);
    pick(1, 0);
    {
        // It has to exist before the click: the message box is modal, and click() does not return
        // until the box has been answered.
        ModalAnswerer answerer(QMessageBox::No);
        window_->btn_qk->click();
        QCOMPARE(answerer.seen.size(), 1);
        QCOMPARE(answerer.seen[0].caption, QStringLiteral("提示"));
        QCOMPARE(answerer.seen[0].text, QStringLiteral("将清空所选课程"));
        QCOMPARE(answerer.seen[0].icon, QMessageBox::Warning);
        QCOMPARE(answerer.seen[0].buttons, QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(answerer.seen[0].parent, window_->btn_qk);
    }
    QCOMPARE(window_->tableWidget->rowCount(), 2);
    QCOMPARE(window_->dict_subject.size(), 2);
    {
        ModalAnswerer answerer(QMessageBox::Yes);
        window_->btn_qk->click();
        QCOMPARE(answerer.seen.size(), 1);
    }
    QCOMPARE(window_->tableWidget->rowCount(), 0);
    QCOMPARE(window_->dict_subject.size(), 0);
    QCOMPARE(window_->label->text(), QStringLiteral("欢迎使用~！"));
    // The picker is still open after the clearing, and m1 was in the list before. That it can be
    // added again shows the record used to refuse repeats was emptied together with the table.
    pick(0, 0);
    QCOMPARE(window_->tableWidget->rowCount(), 1);
}

void TestPicker::link_label_escapes_the_address()
{
    Catalogue catalogue;
    CourseList list;
    // The path holds the characters that mean something in HTML. Unescaped, the quote would end
    // the href attribute early and <2> would be read as a tag.
    list.lessons.append(Lesson{"t", "/a?x=1&y=<2>\"q\".html"});
    catalogue.insert("yuwen1", list);
    press(window_->btn_yw, 3, "第一周", catalogue);
    pick(0, 0);
    QTableWidget *table = window_->tableWidget;
    // The grade cell and the lesson cell show the same link.
    table->itemClicked(table->item(0, 1));
    const QString escaped = SiteClient::base_address() + "/a?x=1&amp;y=&lt;2&gt;&quot;q&quot;.html";
    // The address stands in the link twice, as its target and as its visible text, and has to be
    // escaped in both places.
    const QString expected = "<a href=\"" + escaped + "\">" + escaped + "</a>";
    QCOMPARE(window_->label->text(), expected);
    // Overwriting the label makes sure the second comparison sees the result of the second click
    // and not what the first one left.
    window_->label->setText("x");
    table->itemClicked(table->item(0, 4));
    QCOMPARE(window_->label->text(), expected);
}

void TestPicker::save_path_data()
{
    QTest::addColumn<QString>("save_root");
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("shown"); // in the edit afterwards
    // The chooser opens at what the edit shows, a path typed there too; an empty edit
    // stands for the folder that applies.
    QTest::newRow("first press starts at D:/") << "D:" << "" << "/data/out" << "D:/" << "/data/out" << "/data/out";
    QTest::newRow("first press starts at the edit") << "D:" << "/home/x" << "/data/out" << "/home/x" << "/data/out"
                                                    << "/data/out";
    // A cancel changes nothing: the edit shows again the folder that applies.
    QTest::newRow("cancel keeps the default D:") << "D:" << "/home/x" << "" << "/home/x" << "D:" << "";
    QTest::newRow("cancel with an empty edit") << "D:" << "" << "" << "D:/" << "D:" << "";
    // Unlike the default, a folder chosen earlier is shown in the edit again after a cancel, so
    // /home/y gives way to /data/out.
    QTest::newRow("cancel keeps a chosen folder") << "/data/out" << "/home/y" << "" << "/home/y" << "/data/out" << "/data/out";
    QTest::newRow("later press starts at the edit") << "/data/out" << "/home/y" << "/z" << "/home/y" << "/z" << "/z";
    QTest::newRow("empty edit starts at the save folder") << "/data/out" << "" << "/z" << "/data/out" << "/z" << "/z";
}

void TestPicker::save_path()
{
    QFETCH(QString, save_root);
    QFETCH(QString, edit);
    QFETCH(QString, chosen);
    QFETCH(QString, start);
    QFETCH(QString, result);
    QFETCH(QString, shown);
    window_->download_path = save_root;
    window_->le_dz->setText(edit);
    QWidget *parent = nullptr;
    QString caption;
    QString started;
    // This takes the place of the folder dialog and returns the row's answer at once. It refers to
    // locals of this function, which holds because the click that calls it happens before the
    // function returns.
    window_->folder_chooser = [&](QWidget *owner, const QString &title, const QString &folder) {
        parent = owner;
        caption = title;
        started = folder;
        return chosen;
    };
    window_->btn_dz->click();
    QCOMPARE(parent, window_->btn_dz);
    QCOMPARE(caption, QStringLiteral("选择保存文件夹"));
    QCOMPARE(started, start);
    QCOMPARE(window_->download_path, result);
    QCOMPARE(window_->le_dz->text(), shown);
    // select_path keeps what the edit held when the button was pressed, whatever was chosen
    // afterwards; after a cancel it can differ from both the edit and download_path.
    QCOMPARE(window_->select_path, edit);
}

// The macro supplies main() with an application object for the widgets. The .moc included after it
// holds the generated code for the Q_OBJECT class, which is needed here because that class is
// defined in a .cpp and not in a header.
QTEST_MAIN(TestPicker)
#include "tst_picker.moc"
