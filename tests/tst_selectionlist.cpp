// The selection list on a bare table: entries and rows stay in step through adds, removals
// and clears, states reach the cells, and nothing is read back from a cell.

#include "selectionlist.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QtTest>

// Each test starts with an empty table and works through SelectionList, then compares the three
// places that must agree: the list's entries, the rows of the view and the shared Selection.
class TestSelectionList : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void rows_follow_the_entries_data();
    void rows_follow_the_entries();
    void a_lesson_listed_twice_is_lit_not_added();
    void state_reaches_the_row();
    void cells_are_drawn_not_read();
    void delete_button_removes_its_own_row();

private:
    // Path and file name are derived from the name, so a test can tell from an entry's other
    // fields whether the right one stayed.
    void add(const QString &name) { list_->add(name, "/p/" + name, "三年级", "第一周", "数学"); }

    QTableWidget *view_ = nullptr;
    // Handed to the list, which works on this very object: its size is checked to follow removals.
    Selection selection_;
    SelectionList *list_ = nullptr;
};

void TestSelectionList::init()
{
    view_ = new QTableWidget(0, SelectionList::ColumnCount);
    // QtTest uses one test object for all functions, so entries left by the test before must be
    // cleared before a new list is built on it.
    selection_ = Selection();
    list_ = new SelectionList(view_, selection_);
}

void TestSelectionList::cleanup()
{
    delete view_;
}

// The row numbers refer to the list a, b, c, d as it stands before the call. "gone" is expected in
// row order, whatever order the numbers came in.
void TestSelectionList::rows_follow_the_entries_data()
{
    QTest::addColumn<QVector<int>>("removed");
    QTest::addColumn<QStringList>("left");
    QTest::addColumn<QStringList>("gone");
    QTest::newRow("first") << QVector<int>{0} << QStringList{"b", "c", "d"} << QStringList{"a"};
    QTest::newRow("last") << QVector<int>{3} << QStringList{"a", "b", "c"} << QStringList{"d"};
    // Taking 0 out first would move c from row 2 to row 1, and a plain second step would then hit
    // d. Expecting b and d to stay catches that.
    QTest::newRow("two apart, given in any order") << QVector<int>{2, 0} << QStringList{"b", "d"} << QStringList{"a", "c"};
    // Row 1 is removed once although it is named twice, and 9 and -1 are passed over without
    // spoiling the rest of the call.
    QTest::newRow("a row twice, one out of range") << QVector<int>{1, 1, 9, -1} << QStringList{"a", "c", "d"}
                                                   << QStringList{"b"};
    QTest::newRow("all") << QVector<int>{0, 1, 2, 3} << QStringList{} << QStringList{"a", "b", "c", "d"};
}

void TestSelectionList::rows_follow_the_entries()
{
    QFETCH(QVector<int>, removed);
    QFETCH(QStringList, left);
    QFETCH(QStringList, gone);
    for (const char *name : {"a", "b", "c", "d"})
        add(name);
    // One call must give one signal with all the removed names, however many rows it took.
    QSignalSpy spy(list_, &SelectionList::removed);
    list_->remove_rows(removed);
    QCOMPARE(list_->lesson_names(), left);
    QCOMPARE(view_->rowCount(), left.size());
    QCOMPARE(selection_.size(), left.size());
    for (int row = 0; row < left.size(); ++row) {
        QCOMPARE(list_->row_of(left[row]), row);
        QCOMPARE(view_->item(row, SelectionList::NameColumn)->text(), left[row]);
        QCOMPARE(list_->entry(row).path, "/p/" + left[row]);
    }
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.first().first().toStringList(), gone);
}

void TestSelectionList::a_lesson_listed_twice_is_lit_not_added()
{
    add("a");
    add("b");
    // Only the name decides what counts as a duplicate: another path, grade, week and subject
    // still give false, and the first entry keeps its own path.
    QVERIFY(!list_->add("a", "/other", "四年级", "第二周", "语文"));
    QCOMPARE(list_->row_count(), 2);
    QCOMPARE(list_->entry(0).path, QStringLiteral("/p/a"));
    // "Lit" means that the row already there gets a background, while the other row keeps none.
    QVERIFY(view_->item(0, SelectionList::NameColumn)->data(Qt::BackgroundRole).isValid());
    QVERIFY(!view_->item(1, SelectionList::NameColumn)->data(Qt::BackgroundRole).isValid());
    // The entry carries where it was picked and the names it is saved under.
    QCOMPARE(list_->entry(1).file_name, QStringLiteral("三年级-第一周-数学-b"));
}

void TestSelectionList::state_reaches_the_row()
{
    add("a");
    // 1.7 lies above the range of a share and is held at 1.0, so the spoken text says 100% and not
    // 170%.
    list_->show_state("a", LessonState::Downloading, 1.7, "正在下载");
    const QTableWidgetItem *item = view_->item(0, SelectionList::NameColumn);
    QCOMPARE(LessonState(item->data(SelectionList::StateRole).toInt()), LessonState::Downloading);
    QCOMPARE(item->data(SelectionList::ShareRole).toDouble(), 1.0);
    QCOMPARE(list_->entry(0).state, LessonState::Downloading);
    QCOMPARE(item->data(Qt::AccessibleTextRole).toString(), QStringLiteral("a，正在下载，已完成 100%"));
    // A lesson no longer listed is left alone.
    list_->show_state("gone", LessonState::Done, 1, "下载完成");
    QCOMPARE(list_->row_count(), 1);
}

void TestSelectionList::cells_are_drawn_not_read()
{
    add("a");
    // Whatever a cell came to show, the entry is what counts.
    view_->item(0, SelectionList::NameColumn)->setText("changed");
    // The cell text is spoiled on purpose. After show_state() the tooltip must still name the
    // grade, which it can only take from the entry.
    view_->item(0, SelectionList::GradeColumn)->setText("changed");
    QCOMPARE(list_->lesson_name(0), QStringLiteral("a"));
    QCOMPARE(list_->row_of("a"), 0);
    list_->show_state("a", LessonState::Waiting, 0, "等待下载");
    QVERIFY(view_->item(0, SelectionList::GradeColumn)->toolTip().contains(QStringLiteral("三年级")));
}

void TestSelectionList::delete_button_removes_its_own_row()
{
    for (const char *name : {"a", "b", "c"})
        add(name);
    auto *button = qobject_cast<QPushButton *>(view_->cellWidget(1, SelectionList::DeleteColumn));
    QVERIFY(button);
    button->click();
    // The extra brackets keep the comma inside the braces from splitting the macro's arguments.
    QCOMPARE(list_->lesson_names(), (QStringList{"a", "c"}));
    // c has moved up from row 2 to row 1. Its button must find its present row when clicked; a
    // number kept from when it was made would point past the end.
    qobject_cast<QPushButton *>(view_->cellWidget(1, SelectionList::DeleteColumn))->click();
    QCOMPARE(list_->lesson_names(), QStringList{"a"});
}

// Widgets need a QApplication, which this macro sets up when QtWidgets is in use.
QTEST_MAIN(TestSelectionList)
#include "tst_selectionlist.moc"
