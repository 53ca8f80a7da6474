#pragma once

#include <QtCore/QVariant>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QWidget>

// Form builder of the main window: creates every widget on the window passed to
// setupUi and keeps it in the field of the same name. The main window derives
// from this class, so the fields become its own.
class Ui_MainWindow
{
public:
    QWidget *centralwidget;
    QGroupBox *gbox_xd;
    QGroupBox *gbox_xd_gz;
    QGridLayout *gridLayout_3;
    QRadioButton *radio_12;
    QRadioButton *radio_11;
    QGroupBox *gbox_xd_xx;
    QGridLayout *gridLayout;
    QRadioButton *radio_1;
    QRadioButton *radio_2;
    QRadioButton *radio_3;
    QRadioButton *radio_4;
    QRadioButton *radio_5;
    QRadioButton *radio_6;
    QGroupBox *gbox_xd_cz;
    QGridLayout *gridLayout_2;
    QRadioButton *radio_7;
    QRadioButton *radio_8;
    QRadioButton *radio_9;
    QGroupBox *gbox_xd_gz_2;
    QGridLayout *gridLayout_4;
    QRadioButton *radio_10;
    QGroupBox *gbox_other;
    QButtonGroup *btn_group;
    QLabel *lb_date;
    QPushButton *btn_date;
    QLabel *lb_dz;
    QLineEdit *le_dz;
    QPushButton *btn_dz;
    QComboBox *combox_date;
    QPushButton *btn_qk;
    QPushButton *btn_down;
    QGroupBox *gbox_qk;
    QHBoxLayout *horizontalLayout_4;
    QTableWidget *tableWidget;
    QGroupBox *groupBox;
    QPushButton *btn_hx;
    QPushButton *btn_dl;
    QPushButton *btn_yy;
    QPushButton *btn_yw;
    QPushButton *btn_wl;
    QPushButton *btn_ls;
    QPushButton *btn_sx;
    QPushButton *btn_kx;
    QPushButton *btn_ms;
    QPushButton *btn_en;
    QPushButton *btn_ty;
    QPushButton *btn_sw;
    QPushButton *btn_df;
    QMenuBar *menubar;
    QStatusBar *statusbar;
    QLabel *label;

    void setupUi(QMainWindow *MainWindow);
    void retranslateUi(QMainWindow *MainWindow);
};

namespace Ui {
    class MainWindow : public Ui_MainWindow {};
} // namespace Ui
