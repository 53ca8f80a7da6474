#include "orvanta.h"
#include "displayscaling.h"
#include "windowicon.h"

#include <QHeaderView>
#include <QPalette>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextLayout>
#include <QtMath>

#include <algorithm>
#include <iterator>

void Ui_MainWindow::setupUi(QMainWindow *MainWindow)
{
    Ui_MainWindowForm::setupUi(MainWindow);

    // "orvanta.png" in the working directory wins over the program's own icon.
    MainWindow->setWindowIcon(orvanta_window_icon());

    // The group's ids are the grade ids, which is why the two senior high radios carry
    // each other's number; Designer numbers grouped buttons itself. Adding a member again
    // gives it the new id and moves it to the end, so the group also lists the radios in
    // grade order.
    btn_group->addButton(radio_1, 1);
    btn_group->addButton(radio_2, 2);
    btn_group->addButton(radio_3, 3);
    btn_group->addButton(radio_4, 4);
    btn_group->addButton(radio_5, 5);
    btn_group->addButton(radio_6, 6);
    btn_group->addButton(radio_7, 7);
    btn_group->addButton(radio_8, 8);
    btn_group->addButton(radio_9, 9);
    btn_group->addButton(radio_11, 12);
    btn_group->addButton(radio_12, 11);
    btn_group->addButton(radio_10, 10);

    // The form names this radio radio_10; the object has always been radio_13.
    radio_10->setObjectName(QString::fromUtf8("radio_13"));

    // At 125 % or 150 % the fonts are larger than the form was made for: the form grows
    // with them. The table's columns and rows follow its font by themselves.
    DisplayScaling::scale_form(MainWindow, DisplayScaling::form_factor(MainWindow));
    fit_selection_list(tableWidget);

    // Tab goes through the window as it reads: the grades, the subjects, the save and week
    // rows, the two buttons, the selection list.
    QWidget *const reading_order[] = {
        radio_1,  radio_2,  radio_3, radio_4, radio_5, radio_6, radio_7,     radio_8,     radio_9,  radio_10, radio_12,
        radio_11, btn_yw,   btn_sx,  btn_en,  btn_df,  btn_kx,  btn_wl,      btn_hx,      btn_ls,   btn_dl,   btn_sw,
        btn_yy,   btn_ty,   btn_ms,  le_dz,   btn_dz,  combox_date, btn_date, btn_qk,   btn_down, tableWidget,
    };
    for (size_t i = 1; i < std::size(reading_order); ++i)
        QWidget::setTabOrder(reading_order[i - 1], reading_order[i]);
}

void Ui_MainWindow::fit_selection_list(QTableWidget *table)
{
    // The lesson title takes the room the other columns leave; they fit their texts, the
    // 删除 column its button's word. Nothing is wider than the list, so a click never
    // scrolls it sideways.
    QHeaderView *header = table->horizontalHeader();
    header->setMinimumSectionSize(1);
    // The word and a line's height of room around it, for the button's frame and margins.
    const int delete_width =
        table->fontMetrics().horizontalAdvance(QStringLiteral("删除")) + table->fontMetrics().height();
    header->setSectionResizeMode(0, QHeaderView::Fixed);
    table->setColumnWidth(0, delete_width);
    for (int column = 1; column <= 3; ++column)
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(4, QHeaderView::Stretch);

    // A row as high as its text needs, so the list shows six whole rows and more. The text
    // is measured as it is laid out: a font without Chinese characters (the default on some
    // Windows set-ups) draws them from a fallback font its own metrics know nothing of,
    // often a taller one.
    QTextLayout words(QStringLiteral("删除三年级第一周数学"), table->font());
    words.beginLayout();
    const QTextLine line = words.createLine();
    words.endLayout();
    const int text_height = std::max(table->fontMetrics().height(), qCeil(line.height()));
    // The row's 删除 button draws its word inside its frame, clipped to what the frame
    // leaves: the row (one pixel of it is grid line) has room for the word's ink and the frame.
    QStyleOptionButton button;
    button.initFrom(table);
    button.text = QStringLiteral("删除");
    button.rect = QRect(0, 0, 100, 100);
    const int frame = button.rect.height() -
                      table->style()->subElementRect(QStyle::SE_PushButtonContents, &button, nullptr).height();
    const int button_height = table->fontMetrics().tightBoundingRect(button.text).height() + frame;
    QHeaderView *rows = table->verticalHeader();
    rows->setMinimumSectionSize(1);
    rows->setDefaultSectionSize(std::max(text_height, button_height) + 1);

    // Dark text on pink for a selected row, in the active window and behind another.
    QPalette palette = table->palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Highlight, QColor(0xff, 0xc0, 0xcb));
        palette.setColor(group, QPalette::HighlightedText, Qt::black);
    }
    table->setPalette(palette);
}
