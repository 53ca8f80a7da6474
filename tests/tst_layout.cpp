#include "displayscaling.h"
#include "orvanta.h"

#include <QApplication>
#include <QBackingStore>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QMap>
#include <QMenu>
#include <QGroupBox>
#include <QStyleOptionButton>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTableWidget>
#include <QWindow>
#include <QtMath>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

#include <memory>

namespace {

// How a widget's font is expected to be set up.
enum class FontKind {
    NotSet,         // inherits everything from its parent
    Grade,          // grade family, bold, size inherited
    GradePoint9,    // grade family, bold, 9 pt
};

const char *const grade_family = "微软雅黑 Semibold";
// Distinct from 9 pt, so an inherited size cannot pass for a set one.
const int application_point_size = 13;

struct Form {
    QMainWindow window;
    Ui_MainWindow ui;
    Form() { ui.setupUi(&window); }
};

// The builder's fields by name, to check that each holds the widget it is named for.
QHash<QString, QObject *> fields_of(const Ui_MainWindow &ui)
{
    return {
        {"centralwidget", ui.centralwidget},
        {"gbox_xd", ui.gbox_xd},
        {"gbox_xd_gz", ui.gbox_xd_gz},
        {"gridLayout_3", ui.gridLayout_3},
        {"radio_12", ui.radio_12},
        {"radio_11", ui.radio_11},
        {"gbox_xd_xx", ui.gbox_xd_xx},
        {"gridLayout", ui.gridLayout},
        {"radio_1", ui.radio_1},
        {"radio_2", ui.radio_2},
        {"radio_3", ui.radio_3},
        {"radio_4", ui.radio_4},
        {"radio_5", ui.radio_5},
        {"radio_6", ui.radio_6},
        {"gbox_xd_cz", ui.gbox_xd_cz},
        {"gridLayout_2", ui.gridLayout_2},
        {"radio_7", ui.radio_7},
        {"radio_8", ui.radio_8},
        {"radio_9", ui.radio_9},
        {"gbox_xd_gz_2", ui.gbox_xd_gz_2},
        {"gridLayout_4", ui.gridLayout_4},
        {"radio_10", ui.radio_10},
        {"gbox_other", ui.gbox_other},
        {"btn_group", ui.btn_group},
        {"lb_date", ui.lb_date},
        {"btn_date", ui.btn_date},
        {"lb_dz", ui.lb_dz},
        {"le_dz", ui.le_dz},
        {"btn_dz", ui.btn_dz},
        {"combox_date", ui.combox_date},
        {"btn_qk", ui.btn_qk},
        {"btn_down", ui.btn_down},
        {"gbox_qk", ui.gbox_qk},
        {"horizontalLayout_4", ui.horizontalLayout_4},
        {"tableWidget", ui.tableWidget},
        {"groupBox", ui.groupBox},
        {"btn_hx", ui.btn_hx},
        {"btn_dl", ui.btn_dl},
        {"btn_yy", ui.btn_yy},
        {"btn_yw", ui.btn_yw},
        {"btn_wl", ui.btn_wl},
        {"btn_ls", ui.btn_ls},
        {"btn_sx", ui.btn_sx},
        {"btn_kx", ui.btn_kx},
        {"btn_ms", ui.btn_ms},
        {"btn_en", ui.btn_en},
        {"btn_ty", ui.btn_ty},
        {"btn_sw", ui.btn_sw},
        {"btn_df", ui.btn_df},
        {"menubar", ui.menubar},
        {"statusbar", ui.statusbar},
        {"label", ui.label},
    };
}

// The caption a widget shows: a group box's title or a button's, label's or edit's
// text; invalid for widgets without one.
QVariant caption_of(const QWidget *widget)
{
    if (auto box = qobject_cast<const QGroupBox *>(widget))
        return box->title();
    if (auto button = qobject_cast<const QAbstractButton *>(widget))
        return button->text();
    if (auto label = qobject_cast<const QLabel *>(widget))
        return label->text();
    if (auto edit = qobject_cast<const QLineEdit *>(widget))
        return edit->text();
    return {};
}

const QStringList subject_buttons = {"btn_hx", "btn_dl", "btn_yy", "btn_yw", "btn_wl",
                                     "btn_ls", "btn_sx", "btn_kx", "btn_ms", "btn_en",
                                     "btn_ty", "btn_sw", "btn_df"};

// Records the source texts asked for in the form's context and marks their results.
class RecordingTranslator : public QTranslator
{
public:
    mutable QStringList requested;

    bool isEmpty() const override { return false; }

    QString translate(const char *context, const char *source_text, const char *, int) const override
    {
        if (qstrcmp(context, "MainWindow") != 0)
            return {};
        const QString source = QString::fromUtf8(source_text);
        requested << source;
        return QLatin1Char('[') + source + QLatin1Char(']');
    }
};

QStringList captured_messages;

void capture_message(QtMsgType, const QMessageLogContext &, const QString &message)
{
    captured_messages << message;
}

} // namespace

Q_DECLARE_METATYPE(FontKind)

class TstLayout : public QObject
{
    Q_OBJECT

public:
    static inline bool factor_given = false;

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void widgets_data();
    void widgets();
    void children_in_creation_order_data();
    void children_in_creation_order();
    void grade_radios_data();
    void grade_radios();
    void grade_group_spans_the_four_boxes();
    void checking_a_grade_unchecks_the_previous_one_data();
    void checking_a_grade_unchecks_the_previous_one();
    void initial_state();
    void selection_table_columns_data();
    void selection_table_columns();
    void window_is_fixed_size();
    void menu_bar_is_empty();
    void link_label();
    void captions_are_translated_in_the_form_context();
    void retranslate_leaves_the_changeable_texts_alone();
    void window_icon_from_the_working_directory_data();
    void window_icon_from_the_working_directory();
    void window_draws_whole();
    void desktop_font_grows_the_form_data();
    void desktop_font_grows_the_form();

private:
    QWidget *widget(const QString &object_name) const;
    void show_window();
    // The desktop's own font at that size, the table's header included, for the windows
    // made after the call; cleanup() puts the suite's font back.
    void use_desktop_font(int points);

    QTemporaryDir working_dir_;
    QFont default_font_;
    QFont header_font_;
    std::unique_ptr<Form> form_;
};

void TstLayout::initTestCase()
{
    QVERIFY(working_dir_.isValid());
    QVERIFY(QDir::setCurrent(working_dir_.path()));
    default_font_ = QApplication::font();
    QFont font = QApplication::font();
    font.setPointSize(application_point_size);
    QApplication::setFont(font);
    header_font_ = QApplication::font("QHeaderView");
}

void TstLayout::init()
{
    form_ = std::make_unique<Form>();
}

void TstLayout::cleanup()
{
    form_.reset();
    QFont font = default_font_;
    font.setPointSize(9);
    DisplayScaling::follow_desktop_font(font);
    font.setPointSize(application_point_size);
    QApplication::setFont(font);
    QApplication::setFont(header_font_, "QHeaderView");
}

void TstLayout::use_desktop_font(int points)
{
    QFont font = default_font_;
    font.setPointSize(points);
    QApplication::setFont(font);
    QApplication::setFont(font, "QHeaderView");
}

QWidget *TstLayout::widget(const QString &object_name) const
{
    if (object_name == QLatin1String("MainWindow"))
        return &form_->window;
    return form_->window.findChild<QWidget *>(object_name);
}

// Shows the window and lets every layout run, so geometry is what the user sees.
void TstLayout::show_window()
{
    form_->window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form_->window));
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

void TstLayout::widgets_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("object_name");
    QTest::addColumn<QString>("class_name");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("geometry"); // null: placed by a layout
    QTest::addColumn<FontKind>("font");
    QTest::addColumn<QVariant>("caption");

    const auto none = FontKind::NotSet;
    const auto grade = FontKind::Grade;
    const auto grade9 = FontKind::GradePoint9;
    auto row = [](const char *field, const char *object_name, const char *class_name,
                  const char *parent, QRect geometry, FontKind font, QVariant caption) {
        QTest::newRow(field) << QString(field) << QString(object_name) << QString(class_name)
                             << QString(parent) << geometry << font << caption;
    };
    auto text = [](const char *utf8) { return QVariant(QString::fromUtf8(utf8)); };
    auto subject = [&](const char *name, int left, int top, const char *caption) {
        row(name, name, "QPushButton", "groupBox", QRect(left, top, 75, 23), none, text(caption));
    };

    row("centralwidget", "centralwidget", "QWidget", "MainWindow", QRect(), none, {});
    row("gbox_xd", "gbox_xd", "QGroupBox", "centralwidget", QRect(20, 30, 251, 311), grade, text("学段"));
    row("gbox_other", "gbox_other", "QGroupBox", "centralwidget", QRect(20, 370, 381, 91), none, text("其他选项"));
    row("btn_qk", "btn_qk", "QPushButton", "centralwidget", QRect(450, 410, 75, 23), none, text("清空选项"));
    row("btn_down", "btn_down", "QPushButton", "centralwidget", QRect(540, 410, 75, 23), none, text("开始下载"));
    row("gbox_qk", "gbox_qk", "QGroupBox", "centralwidget", QRect(20, 490, 611, 211), none, text("已选课程"));
    row("groupBox", "groupBox", "QGroupBox", "centralwidget", QRect(300, 31, 331, 310), none, text("学科"));

    row("gbox_xd_gz", "gbox_xd_gz", "QGroupBox", "gbox_xd", QRect(21, 233, 211, 56), grade, text("高中"));
    row("gbox_xd_xx", "gbox_xd_xx", "QGroupBox", "gbox_xd", QRect(21, 21, 209, 82), grade9, text("小学"));
    row("gbox_xd_cz", "gbox_xd_cz", "QGroupBox", "gbox_xd", QRect(21, 109, 209, 56), grade, text("初中"));
    row("gbox_xd_gz_2", "gbox_xd_gz_2", "QGroupBox", "gbox_xd", QRect(21, 171, 211, 56), grade, text("中考"));

    row("radio_12", "radio_12", "QRadioButton", "gbox_xd_gz", QRect(), grade, text("高中课程"));
    row("radio_11", "radio_11", "QRadioButton", "gbox_xd_gz", QRect(), grade, text("高中复习"));
    row("radio_1", "radio_1", "QRadioButton", "gbox_xd_xx", QRect(), grade9, text("一年级"));
    row("radio_2", "radio_2", "QRadioButton", "gbox_xd_xx", QRect(), grade9, text("二年级"));
    row("radio_3", "radio_3", "QRadioButton", "gbox_xd_xx", QRect(), grade9, text("三年级"));
    row("radio_4", "radio_4", "QRadioButton", "gbox_xd_xx", QRect(), grade9, text("四年级"));
    row("radio_5", "radio_5", "QRadioButton", "gbox_xd_xx", QRect(), grade9, text("五年级"));
    row("radio_6", "radio_6", "QRadioButton", "gbox_xd_xx", QRect(), grade9, text("六年级"));
    row("radio_7", "radio_7", "QRadioButton", "gbox_xd_cz", QRect(), grade, text("七年级"));
    row("radio_8", "radio_8", "QRadioButton", "gbox_xd_cz", QRect(), grade, text("八年级"));
    row("radio_9", "radio_9", "QRadioButton", "gbox_xd_cz", QRect(), grade, text("九年级"));
    row("radio_10", "radio_13", "QRadioButton", "gbox_xd_gz_2", QRect(), grade, text("中考复习"));

    row("lb_date", "lb_date", "QLabel", "gbox_other", QRect(11, 50, 60, 16), none, text("日期选择："));
    row("btn_date", "btn_date", "QPushButton", "gbox_other", QRect(285, 50, 75, 23), none, text("浏览"));
    row("lb_dz", "lb_dz", "QLabel", "gbox_other", QRect(11, 21, 60, 16), none, text("保存地址："));
    row("le_dz", "le_dz", "QLineEdit", "gbox_other", QRect(77, 22, 201, 20), none, text(""));
    row("btn_dz", "btn_dz", "QPushButton", "gbox_other", QRect(285, 21, 75, 23), none, text("浏览"));
    row("combox_date", "combox_date", "QComboBox", "gbox_other", QRect(77, 50, 201, 20), none, {});

    row("tableWidget", "tableWidget", "QTableWidget", "gbox_qk", QRect(), none, {});

    subject("btn_hx", 130, 150, "化学");
    subject("btn_dl", 130, 195, "地理");
    subject("btn_yy", 28, 240, "音乐");
    subject("btn_yw", 28, 60, "语文");
    subject("btn_wl", 28, 150, "物理");
    subject("btn_ls", 28, 195, "历史");
    subject("btn_sx", 130, 60, "数学");
    subject("btn_kx", 130, 105, "科学");
    subject("btn_ms", 231, 240, "美术");
    subject("btn_en", 231, 60, "英语");
    subject("btn_ty", 130, 240, "体育");
    subject("btn_sw", 231, 195, "生物");
    subject("btn_df", 28, 105, "道法");

    row("menubar", "menubar", "QMenuBar", "MainWindow", QRect(), none, {});
    row("statusbar", "statusbar", "QStatusBar", "MainWindow", QRect(), none, {});
    row("label", "label", "QLabel", "statusbar", QRect(22, -10, 611, 30), none, text("欢迎使用~！"));
}

void TstLayout::widgets()
{
    QFETCH(QString, field);
    QFETCH(QString, object_name);
    QFETCH(QString, class_name);
    QFETCH(QString, parent);
    QFETCH(QRect, geometry);
    QFETCH(FontKind, font);
    QFETCH(QVariant, caption);

    show_window();
    QWidget *found = widget(object_name);
    QVERIFY2(found, qPrintable(object_name));
    QCOMPARE(fields_of(form_->ui).value(field), static_cast<QObject *>(found));
    QCOMPARE(QString(found->metaObject()->className()), class_name);
    QVERIFY(found->parentWidget());
    QCOMPARE(found->parentWidget()->objectName(), parent);
    if (!geometry.isNull())
        QCOMPARE(found->geometry(), geometry);
    QCOMPARE(caption_of(found), caption);

    if (font == FontKind::NotSet) {
        QVERIFY(!found->testAttribute(Qt::WA_SetFont));
    } else {
        QVERIFY(found->testAttribute(Qt::WA_SetFont));
        QCOMPARE(found->font().family(), QString::fromUtf8(grade_family));
        QVERIFY(found->font().bold());
        QCOMPARE(found->font().weight(), 75);
        QCOMPARE(found->font().pointSize(), font == FontKind::GradePoint9 ? 9 : application_point_size);
    }
}

// Creation order is also the default keyboard focus order.
void TstLayout::children_in_creation_order_data()
{
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QStringList>("children");

    QTest::newRow("centralwidget") << "centralwidget"
        << QStringList{"gbox_xd", "gbox_other", "btn_qk", "btn_down", "gbox_qk", "groupBox"};
    QTest::newRow("gbox_xd") << "gbox_xd"
        << QStringList{"gbox_xd_gz", "gbox_xd_xx", "gbox_xd_cz", "gbox_xd_gz_2"};
    QTest::newRow("gbox_xd_gz") << "gbox_xd_gz" << QStringList{"radio_12", "radio_11"};
    QTest::newRow("gbox_xd_xx") << "gbox_xd_xx"
        << QStringList{"radio_1", "radio_2", "radio_3", "radio_4", "radio_5", "radio_6"};
    QTest::newRow("gbox_xd_cz") << "gbox_xd_cz" << QStringList{"radio_7", "radio_8", "radio_9"};
    QTest::newRow("gbox_xd_gz_2") << "gbox_xd_gz_2" << QStringList{"radio_13"};
    QTest::newRow("gbox_other") << "gbox_other"
        << QStringList{"lb_date", "btn_date", "lb_dz", "le_dz", "btn_dz", "combox_date"};
    QTest::newRow("gbox_qk") << "gbox_qk" << QStringList{"tableWidget"};
    QTest::newRow("groupBox") << "groupBox" << subject_buttons;
}

void TstLayout::children_in_creation_order()
{
    QFETCH(QString, parent);
    QFETCH(QStringList, children);

    QStringList actual;
    for (QObject *child : widget(parent)->children()) {
        if (child->isWidgetType())
            actual << child->objectName();
    }
    QCOMPARE(actual, children);
}

void TstLayout::grade_radios_data()
{
    QTest::addColumn<QString>("radio");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("layout");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("id");

    QTest::newRow("高中课程") << "radio_12" << "gbox_xd_gz" << "gridLayout_3" << 0 << 0 << 11;
    QTest::newRow("高中复习") << "radio_11" << "gbox_xd_gz" << "gridLayout_3" << 0 << 1 << 12;
    QTest::newRow("一年级") << "radio_1" << "gbox_xd_xx" << "gridLayout" << 0 << 0 << 1;
    QTest::newRow("二年级") << "radio_2" << "gbox_xd_xx" << "gridLayout" << 0 << 1 << 2;
    QTest::newRow("三年级") << "radio_3" << "gbox_xd_xx" << "gridLayout" << 0 << 2 << 3;
    QTest::newRow("四年级") << "radio_4" << "gbox_xd_xx" << "gridLayout" << 1 << 0 << 4;
    QTest::newRow("五年级") << "radio_5" << "gbox_xd_xx" << "gridLayout" << 1 << 1 << 5;
    QTest::newRow("六年级") << "radio_6" << "gbox_xd_xx" << "gridLayout" << 1 << 2 << 6;
    QTest::newRow("七年级") << "radio_7" << "gbox_xd_cz" << "gridLayout_2" << 0 << 0 << 7;
    QTest::newRow("八年级") << "radio_8" << "gbox_xd_cz" << "gridLayout_2" << 0 << 1 << 8;
    QTest::newRow("九年级") << "radio_9" << "gbox_xd_cz" << "gridLayout_2" << 0 << 2 << 9;
    QTest::newRow("中考复习") << "radio_13" << "gbox_xd_gz_2" << "gridLayout_4" << 0 << 0 << 10;
}

void TstLayout::grade_radios()
{
    QFETCH(QString, radio);
    QFETCH(QString, box);
    QFETCH(QString, layout);
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(int, id);

    auto button = qobject_cast<QRadioButton *>(widget(radio));
    QVERIFY(button);
    auto grid = qobject_cast<QGridLayout *>(widget(box)->layout());
    QVERIFY(grid);
    QCOMPARE(grid->objectName(), layout);
    QCOMPARE(fields_of(form_->ui).value(layout), static_cast<QObject *>(grid));

    const int index = grid->indexOf(button);
    QVERIFY(index >= 0);
    int actual_row = -1, actual_column = -1, row_span = 0, column_span = 0;
    grid->getItemPosition(index, &actual_row, &actual_column, &row_span, &column_span);
    QCOMPARE(actual_row, row);
    QCOMPARE(actual_column, column);
    QCOMPARE(row_span, 1);
    QCOMPARE(column_span, 1);

    QCOMPARE(form_->ui.btn_group->id(button), id);
    QCOMPARE(form_->ui.btn_group->button(id), button);
}

void TstLayout::grade_group_spans_the_four_boxes()
{
    const QList<QButtonGroup *> groups = form_->window.findChildren<QButtonGroup *>();
    QCOMPARE(groups.size(), 1);
    QButtonGroup *group = groups.first();
    QCOMPARE(group, form_->ui.btn_group);
    QCOMPARE(group->parent(), &form_->window);
    QVERIFY(group->exclusive());

    QStringList order;
    for (QAbstractButton *button : group->buttons())
        order << button->objectName();
    QCOMPARE(order, (QStringList{"radio_1", "radio_2", "radio_3", "radio_4", "radio_5", "radio_6",
                                 "radio_7", "radio_8", "radio_9", "radio_11", "radio_12", "radio_13"}));
}

void TstLayout::checking_a_grade_unchecks_the_previous_one_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<int>("second_id");

    QTest::newRow("一年级 then 七年级") << "radio_1" << "radio_7" << 7;
    QTest::newRow("一年级 then 二年级") << "radio_1" << "radio_2" << 2;
    QTest::newRow("六年级 then 高中复习") << "radio_6" << "radio_11" << 12;
    QTest::newRow("高中课程 then 中考复习") << "radio_12" << "radio_13" << 10;
    QTest::newRow("中考复习 then 九年级") << "radio_13" << "radio_9" << 9;
}

void TstLayout::checking_a_grade_unchecks_the_previous_one()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(int, second_id);

    show_window();
    auto first_radio = qobject_cast<QRadioButton *>(widget(first));
    auto second_radio = qobject_cast<QRadioButton *>(widget(second));
    QVERIFY(first_radio && second_radio);

    // Where a user clicks: on the round indicator (a radio wider than its caption takes
    // no clicks beyond the caption's end).
    const auto click = [](QRadioButton *radio) {
        QStyleOptionButton option;
        option.initFrom(radio);
        const QRect indicator = radio->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &option, radio);
        QTest::mouseClick(radio, Qt::LeftButton, Qt::NoModifier, indicator.center());
    };
    click(first_radio);
    QVERIFY(first_radio->isChecked());
    click(second_radio);
    QVERIFY(second_radio->isChecked());
    QVERIFY(!first_radio->isChecked());
    QCOMPARE(form_->ui.btn_group->checkedId(), second_id);
    for (QAbstractButton *button : form_->ui.btn_group->buttons())
        QCOMPARE(button->isChecked(), button == second_radio);
}

void TstLayout::initial_state()
{
    const Ui_MainWindow &ui = form_->ui;
    QCOMPARE(ui.btn_group->checkedId(), -1);
    for (QRadioButton *radio : form_->window.findChildren<QRadioButton *>())
        QVERIFY2(!radio->isChecked(), qPrintable(radio->objectName()));
    for (const QString &name : subject_buttons)
        QVERIFY2(widget(name)->isEnabled(), qPrintable(name));

    QCOMPARE(ui.combox_date->count(), 0);
    QCOMPARE(ui.tableWidget->rowCount(), 0);
    QVERIFY(ui.le_dz->text().isEmpty());
    QCOMPARE(ui.le_dz->placeholderText(), QString::fromUtf8("默认D盘"));
    QCOMPARE(ui.le_dz->minimumSize(), QSize(100, 0));
}

void TstLayout::selection_table_columns_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("mode"); // QHeaderView::ResizeMode
    QTest::addColumn<QString>("header");

    // The lesson title takes the room the others leave; they fit their texts.
    QTest::newRow("删除") << 0 << int(QHeaderView::Fixed) << QString::fromUtf8("删除");
    QTest::newRow("年级") << 1 << int(QHeaderView::ResizeToContents) << QString::fromUtf8("年级");
    QTest::newRow("日期") << 2 << int(QHeaderView::ResizeToContents) << QString::fromUtf8("日期");
    QTest::newRow("学科") << 3 << int(QHeaderView::ResizeToContents) << QString::fromUtf8("学科");
    QTest::newRow("课程") << 4 << int(QHeaderView::Stretch) << QString::fromUtf8("课程");
}

void TstLayout::selection_table_columns()
{
    QFETCH(int, column);
    QFETCH(int, mode);
    QFETCH(QString, header);

    show_window();
    QTableWidget *table = form_->ui.tableWidget;
    QCOMPARE(table->columnCount(), 5);
    QCOMPARE(int(table->horizontalHeader()->sectionResizeMode(column)), mode);
    QVERIFY(table->horizontalHeaderItem(column));
    QCOMPARE(table->horizontalHeaderItem(column)->text(), header);
    const int margin = table->style()->pixelMetric(QStyle::PM_HeaderMargin);
    QVERIFY2(table->fontMetrics().horizontalAdvance(header) + 2 * margin <= table->columnWidth(column),
             qPrintable(QString::number(table->columnWidth(column))));
    // Together as wide as the list: nothing to scroll sideways.
    int total = 0;
    for (int c = 0; c < table->columnCount(); ++c)
        total += table->columnWidth(c);
    QCOMPARE(total, table->viewport()->width());
    QVERIFY(!table->horizontalScrollBar()->isVisible());

    // The table fills its group box through the box's own layout.
    QCOMPARE(form_->ui.gbox_qk->layout(), static_cast<QLayout *>(form_->ui.horizontalLayout_4));
    QCOMPARE(form_->ui.horizontalLayout_4->objectName(), QString("horizontalLayout_4"));
    QCOMPARE(form_->ui.horizontalLayout_4->count(), 1);
    QCOMPARE(form_->ui.horizontalLayout_4->itemAt(0)->widget(), static_cast<QWidget *>(table));
}

void TstLayout::window_is_fixed_size()
{
    QMainWindow &window = form_->window;
    QCOMPARE(window.objectName(), QString("MainWindow"));
    QVERIFY(window.isEnabled());
    QCOMPARE(window.windowTitle(), QString("Velmora 课程视频下载 1.1"));
    QCOMPARE(window.centralWidget(), form_->ui.centralwidget);
    QCOMPARE(window.menuBar(), form_->ui.menubar);
    QCOMPARE(window.statusBar(), form_->ui.statusbar);

    QCOMPARE(window.minimumSize(), QSize(653, 732));
    QCOMPARE(window.maximumSize(), QSize(653, 732));
    show_window();
    QCOMPARE(window.size(), QSize(653, 732));
    window.resize(800, 900);
    QCOMPARE(window.size(), QSize(653, 732));
    window.resize(300, 200);
    QCOMPARE(window.size(), QSize(653, 732));
}

void TstLayout::menu_bar_is_empty()
{
    // The geometry given by the form; once shown, the window's layout sizes an
    // empty menu bar to its own hint.
    QCOMPARE(form_->ui.menubar->geometry(), QRect(0, 0, 653, 23));
    QVERIFY(form_->ui.menubar->actions().isEmpty());
    QVERIFY(form_->window.findChildren<QMenu *>().isEmpty());
}

void TstLayout::link_label()
{
    QLabel *label = form_->ui.label;
    QCOMPARE(label->text(), QString::fromUtf8("欢迎使用~！"));
    QVERIFY(label->openExternalLinks());
    // Not one of the status bar's items: its layout must leave the label where it was put.
    show_window();
    form_->ui.statusbar->showMessage("message");
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCOMPARE(label->geometry(), QRect(22, -10, 611, 30));
    QVERIFY(label->isVisible());
}

void TstLayout::captions_are_translated_in_the_form_context()
{
    RecordingTranslator translator;
    QVERIFY(QCoreApplication::installTranslator(&translator));
    Form translated;
    QCoreApplication::removeTranslator(&translator);

    QStringList expected = {
        "Velmora 课程视频下载 1.1", "学段", "高中", "高中课程", "高中复习",
        "小学", "一年级", "二年级", "三年级", "四年级", "五年级", "六年级",
        "初中", "七年级", "八年级", "九年级", "中考", "中考复习", "其他选项",
        "日期选择：", "打开日期列表，选择要看的一周", "浏览", "保存地址：", "选择保存视频的文件夹", "浏览",
        "清空已选课程；选中了几行时，可以只清空选中的行", "清空选项", "按列表的顺序下载已选课程", "开始下载",
        "已选课程", "学科"};
    for (const char *subject : {"化学", "地理", "音乐", "语文", "物理", "历史", "数学", "科学", "美术", "英语", "体育", "生物"})
        expected << QStringLiteral("打开%1课程列表，点击课程加入已选课程").arg(subject) << subject;
    expected << "打开道德与法治课程列表（高中为思想政治），点击课程加入已选课程" << "道法";
    QCOMPARE(translator.requested, expected);

    QCOMPARE(translated.window.windowTitle(), QString("[Velmora 课程视频下载 1.1]"));
    for (QWidget *child : translated.window.findChildren<QWidget *>()) {
        const QString caption = caption_of(child).toString();
        if (child == translated.ui.label || qobject_cast<QLineEdit *>(child) || caption.isEmpty())
            continue;
        QVERIFY2(caption.startsWith('[') && caption.endsWith(']'), qPrintable(child->objectName()));
    }
    // Every button says what it does, in the form's context too.
    for (QPushButton *button : translated.window.findChildren<QPushButton *>())
        QVERIFY2(button->toolTip().startsWith('[') && button->toolTip().endsWith(']'), qPrintable(button->objectName()));
    // Set by the form itself, outside translation.
    QCOMPARE(translated.ui.label->text(), QString::fromUtf8("欢迎使用~！"));
    QCOMPARE(translated.ui.le_dz->placeholderText(), QString::fromUtf8("默认D盘"));
    QCOMPARE(translated.ui.tableWidget->horizontalHeaderItem(0)->text(), QString::fromUtf8("删除"));
}

// The link label and the save edit are rewritten while the program runs; a
// retranslation restores the captions only.
void TstLayout::retranslate_leaves_the_changeable_texts_alone()
{
    Ui_MainWindow &ui = form_->ui;
    ui.label->setText("<a href=\"http://example.invalid/\">lesson</a>");
    ui.le_dz->setText("/tmp/videos");
    ui.btn_down->setText("changed");
    ui.gbox_xd_gz->setTitle("changed");
    form_->window.setWindowTitle("changed");

    ui.retranslateUi(&form_->window);

    QCOMPARE(ui.btn_down->text(), QString::fromUtf8("开始下载"));
    QCOMPARE(ui.gbox_xd_gz->title(), QString::fromUtf8("高中"));
    QCOMPARE(form_->window.windowTitle(), QString("Velmora 课程视频下载 1.1"));
    QCOMPARE(ui.label->text(), QString("<a href=\"http://example.invalid/\">lesson</a>"));
    QCOMPARE(ui.le_dz->text(), QString("/tmp/videos"));
}

void TstLayout::window_icon_from_the_working_directory_data()
{
    // What "orvanta.png" in the working directory holds; an empty name means no file.
    QTest::addColumn<QString>("icon_file");
    QTest::addColumn<bool>("own_icon_expected");

    QTest::newRow("missing") << QString() << true;
    QTest::newRow("a 24x24 image") << QString("image") << false;
    QTest::newRow("not an image") << QString("text") << true;
    QTest::newRow("a folder of that name") << QString("folder") << true;
    QTest::newRow("1024x1024, the largest taken") << QString("1024x1024") << false;
    QTest::newRow("wider than 1024") << QString("1025x24") << true;
    QTest::newRow("taller than 1024") << QString("24x1025") << true;
    // A small file can hold a picture of gigabytes: it is refused before decoding.
    QTest::newRow("30000x30000 in a few KB") << QString("30000x30000") << true;
    QTest::newRow("a file over 1 MB") << QString("image+padding") << true;
}

void TstLayout::window_icon_from_the_working_directory()
{
    QFETCH(QString, icon_file);
    QFETCH(bool, own_icon_expected);

    const QString icon_path = QDir::current().filePath("orvanta.png");
    QSize expected_size(24, 24);
    if (icon_file == "image" || icon_file == "image+padding") {
        QImage image(24, 24, QImage::Format_ARGB32);
        image.fill(Qt::darkGreen);
        QVERIFY(image.save(icon_path, "PNG"));
        if (icon_file == "image+padding") {
            // Bytes after the image's end do not change the picture, only the file's size.
            QFile file(icon_path);
            QVERIFY(file.open(QIODevice::Append));
            file.write(QByteArray(1024 * 1024, '\0'));
        }
    } else if (!icon_file.isEmpty() && icon_file.at(0).isDigit()) {
        const QStringList sides = icon_file.split('x');
        expected_size = QSize(sides.at(0).toInt(), sides.at(1).toInt());
        // One bit a pixel for the big one: a few KB on the disk, 100 MB once decoded.
        const bool big = expected_size.width() * qint64(expected_size.height()) > 2 * 1024 * 1024;
        QImage image(expected_size, big ? QImage::Format_Mono : QImage::Format_RGB32);
        image.fill(big ? 1 : QColor(Qt::darkGreen).rgb());
        QVERIFY(image.save(icon_path, "PNG"));
    } else if (icon_file == "text") {
        QFile file(icon_path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a picture\n");
    } else if (icon_file == "folder") {
        QVERIFY(QDir::current().mkdir("orvanta.png"));
    }
    const auto remove_icon_file = qScopeGuard([&] {
        QFile::remove(icon_path);
        QDir::current().rmdir("orvanta.png");
    });

    captured_messages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(capture_message);
    {
        Form form;
        form.window.show();
        const bool exposed = QTest::qWaitForWindowExposed(&form.window);
        qInstallMessageHandler(previous);
        QVERIFY(exposed);

        const QIcon icon = form.window.windowIcon();
        if (own_icon_expected) {
            // The compiled-in icon in every rendered size, each with real pixels: a clear
            // corner outside the rounded tile and an opaque middle.
            QCOMPARE(icon.availableSizes(),
                     (QList<QSize>{{16, 16}, {22, 22}, {24, 24}, {32, 32}, {48, 48}, {64, 64},
                                   {128, 128}, {256, 256}}));
            for (int size : {16, 48, 256}) {
                const QImage pixels = icon.pixmap(size).toImage();
                QCOMPARE(pixels.size(), QSize(size, size));
                QCOMPARE(qAlpha(pixels.pixel(0, 0)), 0);
                QCOMPARE(qAlpha(pixels.pixel(size / 2, size / 2)), 255);
            }
        } else {
            QCOMPARE(icon.availableSizes(), QList<QSize>{expected_size});
            QCOMPARE(icon.pixmap(24).toImage().pixelColor(12, 12), QColor(Qt::darkGreen));
        }
    }
    QCOMPARE(captured_messages, QStringList());
}

namespace {
// The frame of a widget shows where the two outermost device pixels on a side stand out
// this much from the parent's pixels just outside (a whole edge: 52 to 68 grey levels).
constexpr int frame_contrast = 40;

int grey_distance(QRgb a, QRgb b)
{
    return qAbs(qGray(a) - qGray(b));
}

// The sides of a widget whose frame does not show in the window's pixels, looked for a
// little off the middle of each side, clear of a centred caption and of column lines.
QStringList cut_edges(const QImage &shot, qreal ratio, const QWidget *window, const QWidget *widget)
{
    const QRectF logical(widget->mapTo(window, QPoint(0, 0)), widget->size());
    const QRectF device(logical.topLeft() * ratio, logical.size() * ratio);
    const int left = qFloor(device.left());
    const int top = qFloor(device.top());
    const int right = qCeil(device.right()) - 1;
    const int bottom = qCeil(device.bottom()) - 1;
    const int along_x = left + (right - left) * 3 / 8;
    const int along_y = (top + bottom) / 2;
    const auto shows = [&](QPoint edge, QPoint inward, QPoint outside) {
        const QRgb background = shot.pixel(outside);
        return qMax(grey_distance(shot.pixel(edge), background), grey_distance(shot.pixel(edge + inward), background))
               >= frame_contrast;
    };
    QStringList cut;
    if (!shows({left, along_y}, {1, 0}, {left - 2, along_y}))
        cut << QStringLiteral("left");
    if (!shows({right, along_y}, {-1, 0}, {right + 2, along_y}))
        cut << QStringLiteral("right");
    if (!shows({along_x, top}, {0, 1}, {along_x, top - 2}))
        cut << QStringLiteral("top");
    if (!shows({along_x, bottom}, {0, -1}, {along_x, bottom + 2}))
        cut << QStringLiteral("bottom");
    return cut;
}

// Captions without room for their words in the widget's own font: wider than the room the
// style leaves beside a radio's indicator or inside a button's frame, or than a label or a
// group box; or higher than the widget. Two pixels of width and one of height are the
// glyphs' bearings and rounding, which the form at 9 points already takes.
QStringList cut_captions(const QWidget *window)
{
    QStringList cut;
    const auto fits = [&](const QWidget *widget, const QString &text, int room) {
        const QFontMetrics metrics = widget->fontMetrics();
        if (metrics.horizontalAdvance(text) > room + 2 || metrics.height() > widget->height() + 1)
            cut << QStringLiteral("%1 (%2 of %3 pixels wide, %4 of %5 high)")
                       .arg(widget->objectName())
                       .arg(metrics.horizontalAdvance(text))
                       .arg(room)
                       .arg(metrics.height())
                       .arg(widget->height());
    };
    for (const QRadioButton *radio : window->findChildren<QRadioButton *>()) {
        const QStyle *style = radio->style();
        fits(radio, radio->text(),
             radio->width() - style->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, radio) -
                 style->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, radio));
    }
    for (const QPushButton *button : window->findChildren<QPushButton *>()) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        const QRect contents = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        fits(button, button->text(), contents.width());
    }
    for (const QLabel *label : window->findChildren<QLabel *>()) {
        if (label->textFormat() != Qt::RichText)
            fits(label, label->text(), label->width());
    }
    for (const QGroupBox *box : window->findChildren<QGroupBox *>()) {
        if (box->fontMetrics().horizontalAdvance(box->title()) > box->width() + 2)
            cut << box->objectName();
    }
    return cut;
}

// Captions that grew more than their widgets: the form was laid out for fonts at 96 dpi and
// grows by the factor with them, so a text wider than its width at 96 dpi times the factor
// (and a pixel of rounding) is cut.
QStringList grown_texts(const QWidget *window, double factor)
{
    QImage at_96_dpi(1, 1, QImage::Format_RGB32);
    at_96_dpi.setDotsPerMeterX(3780);
    at_96_dpi.setDotsPerMeterY(3780);
    QStringList grown;
    const auto check = [&](const QWidget *widget, const QString &text) {
        if (widget->fontMetrics().horizontalAdvance(text)
            > QFontMetrics(widget->font(), &at_96_dpi).horizontalAdvance(text) * factor + 1)
            grown << widget->objectName();
    };
    for (const QAbstractButton *button : window->findChildren<QAbstractButton *>())
        check(button, button->text());
    for (const QGroupBox *box : window->findChildren<QGroupBox *>())
        check(box, box->title());
    for (const QLabel *label : window->findChildren<QLabel *>()) {
        if (label->textFormat() != Qt::RichText)
            check(label, label->text());
    }
    return grown;
}
} // namespace

// What the window shows at the display's scale factor (the suite runs this at 100 %, and
// again as a display at 125 %, 150 % and 200 % reports itself): every button, the edits
// and the selection table with all four sides of their frames, every caption whole. The
// window's pixels go to layout-artifacts/ to be looked at.
void TstLayout::window_draws_whole()
{
    // The desktop's own font at the 9 points of the systems the form was laid out for: the
    // offscreen platform's default of 12 points would cut the grade captions in the pictures
    // where no desktop does.
    use_desktop_font(9);
    form_ = std::make_unique<Form>(); // laid out in that font
    show_window();
    QWidget *window = &form_->window;
    // Each subject button repaints alone when a week choice turns it off or on.
    for (QPushButton *button : form_->ui.groupBox->findChildren<QPushButton *>()) {
        button->setEnabled(false);
        QApplication::processEvents();
        button->setEnabled(true);
        QApplication::processEvents();
    }
    // The pixels the window holds, as the screen gets them.
    const QImage shot = *static_cast<QImage *>(window->backingStore()->paintDevice());
    const qreal ratio = window->devicePixelRatioF();
    QCOMPARE(shot.size(), (QSizeF(window->size()) * ratio).toSize());
    // Beside the suite: the working folder is a scratch one (a path without a drive would
    // name a folder on that scratch folder's drive on Windows).
    const QString artifacts = QCoreApplication::applicationDirPath() + QStringLiteral("/layout-artifacts");
    QDir().mkpath(artifacts);
    shot.save(artifacts + QStringLiteral("/window-%1dpi.png").arg(qEnvironmentVariable("QT_FONT_DPI", QStringLiteral("96"))));

    // Drawn at the display's scale: as many device pixels as the form's 653 × 732 at that
    // scale, give or take the rounding of a pixel.
    // The display's scale is its font resolution (after Qt's whole factor) times that factor.
    const double scale = window->logicalDpiY() * ratio / 96.0;
    QVERIFY2(qAbs(shot.width() - 653 * scale) <= 1 && qAbs(shot.height() - 732 * scale) <= 1,
             qPrintable(QStringLiteral("%1x%2 at %3").arg(shot.width()).arg(shot.height()).arg(scale)));
    // Where the platform takes the resolution a test names, the test runs at that scale.
    const int dpi = qEnvironmentVariableIntValue("QT_FONT_DPI");
    if (dpi > 0 && QGuiApplication::platformName() == QLatin1String("offscreen"))
        QCOMPARE(scale, dpi / 96.0);

    QStringList faults;
    QList<QWidget *> framed = {form_->ui.tableWidget, form_->ui.le_dz, form_->ui.combox_date};
    for (QPushButton *button : window->findChildren<QPushButton *>())
        framed << button;
    for (QWidget *widget : framed) {
        const QStringList cut = cut_edges(shot, ratio, window, widget);
        if (!cut.isEmpty())
            faults << widget->objectName() + QLatin1Char(':') + cut.join(QLatin1Char(','));
    }
    const QStringList texts = grown_texts(window, DisplayScaling::form_factor(window));
    if (!texts.isEmpty())
        faults << QStringLiteral("text:") + texts.join(QLatin1Char(','));
    QVERIFY2(faults.isEmpty(),
             qPrintable(QStringLiteral("at %1x: ").arg(ratio) + faults.join(QLatin1Char(' '))));
    // What the window needed is taken in: programs started from it get the user's settings.
    QVERIFY(!qEnvironmentVariableIsSet("QT_DPI_ADJUSTMENT_POLICY"));
    if (!factor_given)
        QVERIFY(!qEnvironmentVariableIsSet("QT_SCALE_FACTOR"));
}

void TstLayout::desktop_font_grows_the_form_data()
{
    QTest::addColumn<int>("points");
    QTest::addColumn<double>("growth");
    QTest::newRow("9 pt, as the form was laid out") << 9 << 1.0;
    QTest::newRow("8 pt: the form does not shrink") << 8 << 1.0;
    QTest::newRow("11 pt, as on GNOME") << 11 << 1.25;
    QTest::newRow("12 pt") << 12 << 1.375;
    QTest::newRow("14 pt") << 14 << 1.625;
}

// A desktop font larger than the 9 points the form was laid out for grows the form with it,
// as the display's resolution does, so every caption keeps room for its words.
void TstLayout::desktop_font_grows_the_form()
{
    QFETCH(int, points);
    QFETCH(double, growth);
    use_desktop_font(points);
    DisplayScaling::follow_desktop_font(QApplication::font());
    form_ = std::make_unique<Form>();
    show_window();
    const QWidget *window = &form_->window;
    // The display's scale to the nearest eighth, for the resolutions the suite runs at.
    const QMap<int, double> eighths{{96, 1.0},   {100, 1.0}, {106, 1.125}, {117, 1.25},
                                    {120, 1.25}, {141, 1.5}, {144, 1.5},   {192, 2.0}};
    const int dpi = window->logicalDpiY();
    if (!eighths.contains(dpi))
        QSKIP(qPrintable(QStringLiteral("no scale written down for %1 dpi").arg(dpi)));
    const double resolution = eighths.value(dpi);
    QCOMPARE(DisplayScaling::form_factor(window), resolution * growth);
    QVERIFY2(qAbs(window->width() - 653 * resolution * growth) <= 1 &&
                 qAbs(window->height() - 732 * resolution * growth) <= 1,
             qPrintable(QStringLiteral("%1x%2").arg(window->width()).arg(window->height())));
    const QStringList cut = cut_captions(window);
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1Char(' '))));
}

int main(int argc, char *argv[])
{
    // What the suite was started with, to tell the program's own settings from it.
    const bool factor_given = qEnvironmentVariableIsSet("QT_SCALE_FACTOR");
    DisplayScaling::prepare();
    QApplication app(argc, argv);
    DisplayScaling::settle();
    TstLayout::factor_given = factor_given;
    TstLayout test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_layout.moc"
