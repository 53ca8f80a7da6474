#include "orvanta.h"
#include "windowicon.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>
#include <QtCore/QRect>
#include <QtCore/QSize>
#include <QtCore/QStringList>
#include <QtGui/QFont>

void Ui_MainWindow::setupUi(QMainWindow *MainWindow)
{
    MainWindow->setObjectName(QString::fromUtf8("MainWindow"));
    MainWindow->setEnabled(true);
    // "orvanta.png" in the working directory wins over the program's own icon.
    MainWindow->setWindowIcon(orvanta_window_icon());
    MainWindow->resize(653, 732);
    MainWindow->setMinimumSize(QSize(653, 732));
    MainWindow->setMaximumSize(QSize(653, 732));

    centralwidget = new QWidget(MainWindow);
    centralwidget->setObjectName(QString::fromUtf8("centralwidget"));

    // The grade captions share one font; the primary school box also fixes its size.
    QFont font;
    font.setFamily(QString::fromUtf8("微软雅黑 Semibold"));
    font.setBold(true);
    font.setWeight(75);
    QFont font1(font);
    font1.setPointSize(9);

    gbox_xd = new QGroupBox(centralwidget);
    gbox_xd->setObjectName(QString::fromUtf8("gbox_xd"));
    gbox_xd->setGeometry(QRect(20, 30, 251, 311));
    gbox_xd->setFont(font);

    gbox_xd_gz = new QGroupBox(gbox_xd);
    gbox_xd_gz->setObjectName(QString::fromUtf8("gbox_xd_gz"));
    gbox_xd_gz->setGeometry(QRect(21, 233, 211, 56));
    gbox_xd_gz->setFont(font);
    gridLayout_3 = new QGridLayout(gbox_xd_gz);
    gridLayout_3->setObjectName(QString::fromUtf8("gridLayout_3"));
    radio_12 = new QRadioButton(gbox_xd_gz);
    radio_12->setObjectName(QString::fromUtf8("radio_12"));
    radio_12->setFont(font);
    gridLayout_3->addWidget(radio_12, 0, 0, 1, 1);
    radio_11 = new QRadioButton(gbox_xd_gz);
    radio_11->setObjectName(QString::fromUtf8("radio_11"));
    radio_11->setFont(font);
    gridLayout_3->addWidget(radio_11, 0, 1, 1, 1);

    gbox_xd_xx = new QGroupBox(gbox_xd);
    gbox_xd_xx->setObjectName(QString::fromUtf8("gbox_xd_xx"));
    gbox_xd_xx->setGeometry(QRect(21, 21, 209, 82));
    gbox_xd_xx->setFont(font1);
    gridLayout = new QGridLayout(gbox_xd_xx);
    gridLayout->setObjectName(QString::fromUtf8("gridLayout"));
    radio_1 = new QRadioButton(gbox_xd_xx);
    radio_1->setObjectName(QString::fromUtf8("radio_1"));
    radio_1->setFont(font1);
    gridLayout->addWidget(radio_1, 0, 0, 1, 1);
    radio_2 = new QRadioButton(gbox_xd_xx);
    radio_2->setObjectName(QString::fromUtf8("radio_2"));
    radio_2->setFont(font1);
    gridLayout->addWidget(radio_2, 0, 1, 1, 1);
    radio_3 = new QRadioButton(gbox_xd_xx);
    radio_3->setObjectName(QString::fromUtf8("radio_3"));
    radio_3->setFont(font1);
    gridLayout->addWidget(radio_3, 0, 2, 1, 1);
    radio_4 = new QRadioButton(gbox_xd_xx);
    radio_4->setObjectName(QString::fromUtf8("radio_4"));
    radio_4->setFont(font1);
    gridLayout->addWidget(radio_4, 1, 0, 1, 1);
    radio_5 = new QRadioButton(gbox_xd_xx);
    radio_5->setObjectName(QString::fromUtf8("radio_5"));
    radio_5->setFont(font1);
    gridLayout->addWidget(radio_5, 1, 1, 1, 1);
    radio_6 = new QRadioButton(gbox_xd_xx);
    radio_6->setObjectName(QString::fromUtf8("radio_6"));
    radio_6->setFont(font1);
    gridLayout->addWidget(radio_6, 1, 2, 1, 1);

    gbox_xd_cz = new QGroupBox(gbox_xd);
    gbox_xd_cz->setObjectName(QString::fromUtf8("gbox_xd_cz"));
    gbox_xd_cz->setGeometry(QRect(21, 109, 209, 56));
    gbox_xd_cz->setFont(font);
    gridLayout_2 = new QGridLayout(gbox_xd_cz);
    gridLayout_2->setObjectName(QString::fromUtf8("gridLayout_2"));
    radio_7 = new QRadioButton(gbox_xd_cz);
    radio_7->setObjectName(QString::fromUtf8("radio_7"));
    radio_7->setFont(font);
    gridLayout_2->addWidget(radio_7, 0, 0, 1, 1);
    radio_8 = new QRadioButton(gbox_xd_cz);
    radio_8->setObjectName(QString::fromUtf8("radio_8"));
    radio_8->setFont(font);
    gridLayout_2->addWidget(radio_8, 0, 1, 1, 1);
    radio_9 = new QRadioButton(gbox_xd_cz);
    radio_9->setObjectName(QString::fromUtf8("radio_9"));
    radio_9->setFont(font);
    gridLayout_2->addWidget(radio_9, 0, 2, 1, 1);

    gbox_xd_gz_2 = new QGroupBox(gbox_xd);
    gbox_xd_gz_2->setObjectName(QString::fromUtf8("gbox_xd_gz_2"));
    gbox_xd_gz_2->setGeometry(QRect(21, 171, 211, 56));
    gbox_xd_gz_2->setFont(font);
    gridLayout_4 = new QGridLayout(gbox_xd_gz_2);
    gridLayout_4->setObjectName(QString::fromUtf8("gridLayout_4"));
    radio_10 = new QRadioButton(gbox_xd_gz_2);
    radio_10->setObjectName(QString::fromUtf8("radio_13"));
    radio_10->setFont(font);
    gridLayout_4->addWidget(radio_10, 0, 0, 1, 1);

    gbox_other = new QGroupBox(centralwidget);
    gbox_other->setObjectName(QString::fromUtf8("gbox_other"));
    gbox_other->setGeometry(QRect(20, 370, 381, 91));

    // One exclusive group across all four grade boxes; the ids are the grade ids,
    // which is why the two senior high radios carry each other's number.
    btn_group = new QButtonGroup(MainWindow);
    btn_group->setObjectName(QString::fromUtf8("btn_group"));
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

    lb_date = new QLabel(gbox_other);
    lb_date->setObjectName(QString::fromUtf8("lb_date"));
    lb_date->setGeometry(QRect(11, 50, 60, 16));
    btn_date = new QPushButton(gbox_other);
    btn_date->setObjectName(QString::fromUtf8("btn_date"));
    btn_date->setGeometry(QRect(285, 50, 75, 23));
    lb_dz = new QLabel(gbox_other);
    lb_dz->setObjectName(QString::fromUtf8("lb_dz"));
    lb_dz->setGeometry(QRect(11, 21, 60, 16));
    le_dz = new QLineEdit(gbox_other);
    le_dz->setObjectName(QString::fromUtf8("le_dz"));
    le_dz->setGeometry(QRect(77, 22, 201, 20));
    le_dz->setMinimumSize(QSize(100, 0));
    le_dz->setText(QString());
    btn_dz = new QPushButton(gbox_other);
    btn_dz->setObjectName(QString::fromUtf8("btn_dz"));
    btn_dz->setGeometry(QRect(285, 21, 75, 23));
    le_dz->setPlaceholderText(QString::fromUtf8("默认D盘"));
    combox_date = new QComboBox(gbox_other);
    combox_date->setObjectName(QString::fromUtf8("combox_date"));
    combox_date->setGeometry(QRect(77, 50, 201, 20));

    btn_qk = new QPushButton(centralwidget);
    btn_qk->setObjectName(QString::fromUtf8("btn_qk"));
    btn_qk->setGeometry(QRect(450, 410, 75, 23));
    btn_down = new QPushButton(centralwidget);
    btn_down->setObjectName(QString::fromUtf8("btn_down"));
    btn_down->setGeometry(QRect(540, 410, 75, 23));

    gbox_qk = new QGroupBox(centralwidget);
    gbox_qk->setObjectName(QString::fromUtf8("gbox_qk"));
    gbox_qk->setGeometry(QRect(20, 490, 611, 211));
    horizontalLayout_4 = new QHBoxLayout(gbox_qk);
    horizontalLayout_4->setObjectName(QString::fromUtf8("horizontalLayout_4"));
    tableWidget = new QTableWidget(gbox_qk);
    tableWidget->setObjectName(QString::fromUtf8("tableWidget"));
    horizontalLayout_4->addWidget(tableWidget);
    tableWidget->setColumnCount(5);
    tableWidget->setRowCount(0);
    tableWidget->setColumnWidth(0, 78);
    tableWidget->setColumnWidth(1, 70);
    tableWidget->setColumnWidth(2, 65);
    tableWidget->setColumnWidth(3, 80);
    tableWidget->setColumnWidth(4, 275);
    tableWidget->setHorizontalHeaderLabels(QStringList()
                                           << QString::fromUtf8("删除")
                                           << QString::fromUtf8("年级")
                                           << QString::fromUtf8("日期")
                                           << QString::fromUtf8("学科")
                                           << QString::fromUtf8("课程"));

    groupBox = new QGroupBox(centralwidget);
    groupBox->setObjectName(QString::fromUtf8("groupBox"));
    groupBox->setGeometry(QRect(300, 31, 331, 310));
    btn_hx = new QPushButton(groupBox);
    btn_hx->setObjectName(QString::fromUtf8("btn_hx"));
    btn_hx->setGeometry(QRect(130, 150, 75, 23));
    btn_dl = new QPushButton(groupBox);
    btn_dl->setObjectName(QString::fromUtf8("btn_dl"));
    btn_dl->setGeometry(QRect(130, 195, 75, 23));
    btn_yy = new QPushButton(groupBox);
    btn_yy->setObjectName(QString::fromUtf8("btn_yy"));
    btn_yy->setGeometry(QRect(28, 240, 75, 23));
    btn_yw = new QPushButton(groupBox);
    btn_yw->setObjectName(QString::fromUtf8("btn_yw"));
    btn_yw->setGeometry(QRect(28, 60, 75, 23));
    btn_wl = new QPushButton(groupBox);
    btn_wl->setObjectName(QString::fromUtf8("btn_wl"));
    btn_wl->setGeometry(QRect(28, 150, 75, 23));
    btn_ls = new QPushButton(groupBox);
    btn_ls->setObjectName(QString::fromUtf8("btn_ls"));
    btn_ls->setGeometry(QRect(28, 195, 75, 23));
    btn_sx = new QPushButton(groupBox);
    btn_sx->setObjectName(QString::fromUtf8("btn_sx"));
    btn_sx->setGeometry(QRect(130, 60, 75, 23));
    btn_kx = new QPushButton(groupBox);
    btn_kx->setObjectName(QString::fromUtf8("btn_kx"));
    btn_kx->setGeometry(QRect(130, 105, 75, 23));
    btn_ms = new QPushButton(groupBox);
    btn_ms->setObjectName(QString::fromUtf8("btn_ms"));
    btn_ms->setGeometry(QRect(231, 240, 75, 23));
    btn_en = new QPushButton(groupBox);
    btn_en->setObjectName(QString::fromUtf8("btn_en"));
    btn_en->setGeometry(QRect(231, 60, 75, 23));
    btn_ty = new QPushButton(groupBox);
    btn_ty->setObjectName(QString::fromUtf8("btn_ty"));
    btn_ty->setGeometry(QRect(130, 240, 75, 23));
    btn_sw = new QPushButton(groupBox);
    btn_sw->setObjectName(QString::fromUtf8("btn_sw"));
    btn_sw->setGeometry(QRect(231, 195, 75, 23));
    btn_df = new QPushButton(groupBox);
    btn_df->setObjectName(QString::fromUtf8("btn_df"));
    btn_df->setGeometry(QRect(28, 105, 75, 23));

    MainWindow->setCentralWidget(centralwidget);
    menubar = new QMenuBar(MainWindow);
    menubar->setObjectName(QString::fromUtf8("menubar"));
    menubar->setGeometry(QRect(0, 0, 653, 23));
    MainWindow->setMenuBar(menubar);
    statusbar = new QStatusBar(MainWindow);
    statusbar->setObjectName(QString::fromUtf8("statusbar"));
    MainWindow->setStatusBar(statusbar);

    // A plain child of the status bar rather than one of its items, so the status
    // bar's layout leaves its geometry alone.
    label = new QLabel(statusbar);
    label->setObjectName(QString::fromUtf8("label"));
    label->setGeometry(QRect(22, -10, 611, 30));
    label->setOpenExternalLinks(true);
    label->setText(QString::fromUtf8("欢迎使用~！"));

    retranslateUi(MainWindow);

    QMetaObject::connectSlotsByName(MainWindow);
}

void Ui_MainWindow::retranslateUi(QMainWindow *MainWindow)
{
    MainWindow->setWindowTitle(QCoreApplication::translate("MainWindow", "Velmora 1.1", nullptr));
    gbox_xd->setTitle(QCoreApplication::translate("MainWindow", "学段", nullptr));
    gbox_xd_gz->setTitle(QCoreApplication::translate("MainWindow", "高中", nullptr));
    radio_12->setText(QCoreApplication::translate("MainWindow", "高中课程", nullptr));
    radio_11->setText(QCoreApplication::translate("MainWindow", "高中复习", nullptr));
    gbox_xd_xx->setTitle(QCoreApplication::translate("MainWindow", "小学", nullptr));
    radio_1->setText(QCoreApplication::translate("MainWindow", "一年级", nullptr));
    radio_2->setText(QCoreApplication::translate("MainWindow", "二年级", nullptr));
    radio_3->setText(QCoreApplication::translate("MainWindow", "三年级", nullptr));
    radio_4->setText(QCoreApplication::translate("MainWindow", "四年级", nullptr));
    radio_5->setText(QCoreApplication::translate("MainWindow", "五年级", nullptr));
    radio_6->setText(QCoreApplication::translate("MainWindow", "六年级", nullptr));
    gbox_xd_cz->setTitle(QCoreApplication::translate("MainWindow", "初中", nullptr));
    radio_7->setText(QCoreApplication::translate("MainWindow", "七年级", nullptr));
    radio_8->setText(QCoreApplication::translate("MainWindow", "八年级", nullptr));
    radio_9->setText(QCoreApplication::translate("MainWindow", "九年级", nullptr));
    gbox_xd_gz_2->setTitle(QCoreApplication::translate("MainWindow", "中考", nullptr));
    radio_10->setText(QCoreApplication::translate("MainWindow", "中考复习", nullptr));
    gbox_other->setTitle(QCoreApplication::translate("MainWindow", "其他选项", nullptr));
    lb_date->setText(QCoreApplication::translate("MainWindow", "日期选择：", nullptr));
    btn_date->setText(QCoreApplication::translate("MainWindow", "浏览", nullptr));
    lb_dz->setText(QCoreApplication::translate("MainWindow", "保存地址：", nullptr));
    btn_dz->setText(QCoreApplication::translate("MainWindow", "浏览", nullptr));
    btn_qk->setText(QCoreApplication::translate("MainWindow", "清空选项", nullptr));
    btn_down->setText(QCoreApplication::translate("MainWindow", "开始下载", nullptr));
    gbox_qk->setTitle(QCoreApplication::translate("MainWindow", "已选课程", nullptr));
    groupBox->setTitle(QCoreApplication::translate("MainWindow", "学科", nullptr));
    btn_hx->setText(QCoreApplication::translate("MainWindow", "化学", nullptr));
    btn_dl->setText(QCoreApplication::translate("MainWindow", "地理", nullptr));
    btn_yy->setText(QCoreApplication::translate("MainWindow", "音乐", nullptr));
    btn_yw->setText(QCoreApplication::translate("MainWindow", "语文", nullptr));
    btn_wl->setText(QCoreApplication::translate("MainWindow", "物理", nullptr));
    btn_ls->setText(QCoreApplication::translate("MainWindow", "历史", nullptr));
    btn_sx->setText(QCoreApplication::translate("MainWindow", "数学", nullptr));
    btn_kx->setText(QCoreApplication::translate("MainWindow", "科学", nullptr));
    btn_ms->setText(QCoreApplication::translate("MainWindow", "美术", nullptr));
    btn_en->setText(QCoreApplication::translate("MainWindow", "英语", nullptr));
    btn_ty->setText(QCoreApplication::translate("MainWindow", "体育", nullptr));
    btn_sw->setText(QCoreApplication::translate("MainWindow", "生物", nullptr));
    btn_df->setText(QCoreApplication::translate("MainWindow", "道法", nullptr));
}
