#include "orvanta.h"
#include "windowicon.h"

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

    tableWidget->setColumnWidth(0, 78);
    tableWidget->setColumnWidth(1, 70);
    tableWidget->setColumnWidth(2, 65);
    tableWidget->setColumnWidth(3, 80);
    tableWidget->setColumnWidth(4, 275);
}
