#pragma once

// Lessons chosen in the main window the way the user chooses them, from the tests'
// course site: grade 3, its first week and mathematics, then clicks in the lesson picker.

#include "mainorvanta.h"
#include "two.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QPushButton>
#include <QStringList>
#include <QTableWidget>
#include <QtTest>

namespace lesson_choice {

inline void open_picker(MainOrvanta &window)
{
    window.btn_group->button(3)->click();
    window.combox_date->setCurrentIndex(1);
    window.btn_sx->click();
    QVERIFY(window.t);
    QVERIFY(QTest::qWaitForWindowExposed(window.t));
}

inline void click(QTableWidget *table, const QTableWidgetItem *item)
{
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualItemRect(item).center());
}

} // namespace lesson_choice

// Every lesson the picker lists, in its order.
inline void choose_every_lesson(MainOrvanta &window)
{
    lesson_choice::open_picker(window);
    if (QTest::currentTestFailed())
        return;
    QTableWidget *table = window.t->tableWidget;
    for (int row = 0; row < table->rowCount(); ++row) {
        if (const QTableWidgetItem *item = table->item(row, 0))
            lesson_choice::click(table, item);
    }
}

// The lessons of the given titles, in that order; the selection list then holds each once.
inline void choose_lessons(MainOrvanta &window, const QStringList &titles)
{
    lesson_choice::open_picker(window);
    if (QTest::currentTestFailed())
        return;
    QTableWidget *table = window.t->tableWidget;
    for (const QString &title : titles) {
        for (int row = 0; row < table->rowCount(); ++row) {
            const QTableWidgetItem *item = table->item(row, 0);
            if (item && item->data(two::TitleRole).toString() == title)
                lesson_choice::click(table, item);
        }
    }
    QCOMPARE(window.tableWidget->rowCount(), titles.size());
}
