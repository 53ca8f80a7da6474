#include "mainorvanta.h"
#include "modalanswerer.h"
#include "optionsbutton.h"
#include "scratchsettings.h"
#include "shorttimeouts.h"
#include "walkoptions.h"

#include <QAction>
#include <QInputDialog>
#include <QMenu>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

Q_DECLARE_METATYPE(AfterWalk)

namespace {

QAction *item(const QMenu *menu, const QString &text)
{
    for (QAction *action : menu->actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

// The text of the checked item of a menu; empty when none is.
QString checked(const QMenu *menu)
{
    for (const QAction *action : menu->actions()) {
        if (action->isChecked())
            return action->text();
    }
    return QString();
}

} // namespace

// The 选项 button's menu and the options behind it: the speed limit is kept for the next
// start of the program, what follows a walk never is; the button takes room the form left
// free.
class TestWalkOptions : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { qRegisterMetaType<AfterWalk>(); }
    void init() { settings_ = std::make_unique<ScratchSettings>(); }
    void cleanup() { settings_.reset(); }

    void menu_offers_the_choices();
    void remembered_limit_is_read_data();
    void remembered_limit_is_read();
    void chosen_limit_is_remembered_data();
    void chosen_limit_is_remembered();
    void custom_limit_data();
    void custom_limit();
    void after_walk_is_not_remembered_data();
    void after_walk_is_not_remembered();
    void button_takes_free_room();

private:
    std::unique_ptr<ScratchSettings> settings_;
};

// A first start: no limit and nothing after a walk, and every choice says what it does.
void TestWalkOptions::menu_offers_the_choices()
{
    MainOrvanta window(nullptr, short_timeouts());
    OptionsButton *button = window.options_button();
    QVERIFY(button);
    QCOMPARE(button->text(), QStringLiteral("选项"));
    QVERIFY(!button->toolTip().isEmpty());
    QCOMPARE(button->popupMode(), QToolButton::InstantPopup);
    QCOMPARE(button->options().after_walk(), AfterWalk::Nothing);
    QCOMPARE(button->options().speed_limit(), qint64(0));

    QStringList titles;
    for (const QAction *action : button->menu()->actions())
        titles << action->text();
    QCOMPARE(titles, (QStringList{"完成后", "限速"}));
    QCOMPARE(button->after_walk_menu()->menuAction()->text(), QStringLiteral("完成后"));
    QCOMPARE(button->limit_menu()->menuAction()->text(), QStringLiteral("限速"));

    const struct {
        QMenu *menu;
        QStringList items;
        QString checked;
    } menus[] = {
        {button->after_walk_menu(), {"无操作", "睡眠", "关机"}, "无操作"},
        {button->limit_menu(), {"不限", "512 KB/s", "1 MB/s", "2 MB/s", "5 MB/s", "自定义…"}, "不限"},
    };
    for (const auto &menu : menus) {
        QStringList items;
        for (const QAction *action : menu.menu->actions()) {
            items << action->text();
            QVERIFY2(action->isCheckable() && !action->toolTip().isEmpty() && action->toolTip() != action->text(),
                     qPrintable(action->text()));
        }
        QCOMPARE(items, menu.items);
        QCOMPARE(checked(menu.menu), menu.checked);
        QVERIFY(menu.menu->toolTipsVisible());
    }
}

void TestWalkOptions::remembered_limit_is_read_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<QString>("checked");
    QTest::newRow("a preset") << QVariant("2097152") << qint64(2097152) << "2 MB/s";
    QTest::newRow("a custom limit") << QVariant("307200") << qint64(307200) << "自定义（300 KB/s）…";
    QTest::newRow("no limit") << QVariant("0") << qint64(0) << "不限";
    QTest::newRow("not a number") << QVariant("fast") << qint64(0) << "不限";
    QTest::newRow("negative") << QVariant("-5") << qint64(0) << "不限";
}

// What the settings hold is the limit of the next start, shown in its menu; what no limit
// can be counts as none.
void TestWalkOptions::remembered_limit_is_read()
{
    QFETCH(QVariant, stored);
    QFETCH(qint64, limit);
    QFETCH(QString, checked);
    QSettings().setValue("speed_limit", stored);
    QCOMPARE(WalkOptions().speed_limit(), limit);
    MainOrvanta window(nullptr, short_timeouts());
    QCOMPARE(window.options_button()->options().speed_limit(), limit);
    QCOMPARE(::checked(window.options_button()->limit_menu()), checked);
}

void TestWalkOptions::chosen_limit_is_remembered_data()
{
    QTest::addColumn<QString>("choice");
    QTest::addColumn<qint64>("limit");
    QTest::newRow("512 KB/s") << "512 KB/s" << qint64(512 * 1024);
    QTest::newRow("1 MB/s") << "1 MB/s" << qint64(1024 * 1024);
    QTest::newRow("2 MB/s") << "2 MB/s" << qint64(2 * 1024 * 1024);
    QTest::newRow("5 MB/s") << "5 MB/s" << qint64(5 * 1024 * 1024);
    QTest::newRow("不限 after a limit") << "不限" << qint64(0);
}

// A limit chosen in the menu is told at once and is the limit of the next window.
void TestWalkOptions::chosen_limit_is_remembered()
{
    QFETCH(QString, choice);
    QFETCH(qint64, limit);
    auto window = std::make_unique<MainOrvanta>(nullptr, short_timeouts());
    OptionsButton *button = window->options_button();
    if (limit == 0)
        item(button->limit_menu(), "2 MB/s")->trigger();
    QSignalSpy changed(&button->options(), &WalkOptions::speed_limit_changed);

    item(button->limit_menu(), choice)->trigger();
    QCOMPARE(button->options().speed_limit(), limit);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed[0][0].value<qint64>(), limit);
    QCOMPARE(checked(button->limit_menu()), choice);

    window.reset();
    window = std::make_unique<MainOrvanta>(nullptr, short_timeouts());
    QCOMPARE(window->options_button()->options().speed_limit(), limit);
    QCOMPARE(checked(window->options_button()->limit_menu()), choice);
}

void TestWalkOptions::custom_limit_data()
{
    // The limit before, the answer in the dialog (empty: cancelled), and what follows.
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("offered");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<QString>("checked");
    QTest::newRow("a custom limit") << "不限" << "300" << 1024 << qint64(300 * 1024) << "自定义（300 KB/s）…";
    QTest::newRow("the current limit offered") << "2 MB/s" << "700" << 2048 << qint64(700 * 1024)
                                               << "自定义（700 KB/s）…";
    QTest::newRow("a preset's value") << "不限" << "1024" << 1024 << qint64(1024 * 1024) << "1 MB/s";
    QTest::newRow("cancelled") << "5 MB/s" << QString() << 5120 << qint64(5 * 1024 * 1024) << "5 MB/s";
}

// 自定义… asks for KB/s, starting from the current limit; the answer is the limit, shown
// in the item and remembered. Cancelled, the limit before stays, checked as before.
void TestWalkOptions::custom_limit()
{
    QFETCH(QString, before);
    QFETCH(QString, answer);
    QFETCH(int, offered);
    QFETCH(qint64, limit);
    QFETCH(QString, checked);
    auto window = std::make_unique<MainOrvanta>(nullptr, short_timeouts());
    OptionsButton *button = window->options_button();
    item(button->limit_menu(), before)->trigger();

    int shown = -1;
    ModalAnswerer answerer([&](QWidget *modal) {
        auto *dialog = qobject_cast<QInputDialog *>(modal);
        if (!dialog) {
            modal->close();
            return;
        }
        shown = dialog->intValue();
        if (answer.isEmpty()) {
            dialog->reject();
        } else {
            dialog->setIntValue(answer.toInt());
            dialog->accept();
        }
    });
    item(button->limit_menu(), "自定义…")->trigger();
    QCOMPARE(shown, offered);
    QCOMPARE(button->options().speed_limit(), limit);
    QCOMPARE(::checked(button->limit_menu()), checked);

    window.reset();
    QCOMPARE(WalkOptions().speed_limit(), limit);
    window = std::make_unique<MainOrvanta>(nullptr, short_timeouts());
    QCOMPARE(::checked(window->options_button()->limit_menu()), checked);
}

void TestWalkOptions::after_walk_is_not_remembered_data()
{
    QTest::addColumn<QString>("choice");
    QTest::addColumn<AfterWalk>("action");
    QTest::newRow("睡眠") << "睡眠" << AfterWalk::Sleep;
    QTest::newRow("关机") << "关机" << AfterWalk::ShutDown;
}

// 完成后 is told at once and shown in the menu, also when the options change it back; a new
// window starts at 无操作 whatever was chosen before.
void TestWalkOptions::after_walk_is_not_remembered()
{
    QFETCH(QString, choice);
    QFETCH(AfterWalk, action);
    auto window = std::make_unique<MainOrvanta>(nullptr, short_timeouts());
    OptionsButton *button = window->options_button();
    QSignalSpy changed(&button->options(), &WalkOptions::after_walk_changed);

    item(button->after_walk_menu(), choice)->trigger();
    QCOMPARE(button->options().after_walk(), action);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed[0][0].value<AfterWalk>(), action);
    QCOMPARE(checked(button->after_walk_menu()), choice);
    QCOMPARE(checked(button->limit_menu()), QStringLiteral("不限"));

    window.reset();
    QCOMPARE(WalkOptions().after_walk(), AfterWalk::Nothing);
    window = std::make_unique<MainOrvanta>(nullptr, short_timeouts());
    button = window->options_button();
    QCOMPARE(button->options().after_walk(), AfterWalk::Nothing);
    QCOMPARE(checked(button->after_walk_menu()), QStringLiteral("无操作"));

    item(button->after_walk_menu(), choice)->trigger();
    button->options().set_after_walk(AfterWalk::Nothing);
    QCOMPARE(checked(button->after_walk_menu()), QStringLiteral("无操作"));
}

// The button sits under the start button inside the window, on no widget of the form, and
// every widget of the form stays where the form puts it.
void TestWalkOptions::button_takes_free_room()
{
    QMainWindow bare;
    Ui_MainWindow form;
    form.setupUi(&bare);
    bare.show();
    MainOrvanta window(nullptr, short_timeouts());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bare) && QTest::qWaitForWindowExposed(&window));

    QStringList moved;
    for (const QWidget *widget : bare.findChildren<QWidget *>()) {
        if (widget->objectName().isEmpty() || widget->objectName().startsWith("qt_"))
            continue;
        const auto *same = window.findChild<QWidget *>(widget->objectName());
        if (!same || same->geometry() != widget->geometry())
            moved << widget->objectName();
    }
    QCOMPARE(moved.join(" "), QString());

    const OptionsButton *button = window.options_button();
    QCOMPARE(button->parentWidget(), window.centralwidget);
    QVERIFY(button->isVisible());
    const QRect place = button->geometry();
    QVERIFY(window.centralwidget->rect().contains(place));
    QCOMPARE(place.left(), window.btn_down->geometry().left());
    QCOMPARE(place.width(), window.btn_down->width());
    QVERIFY(place.top() > window.btn_down->geometry().bottom());
    QStringList covered;
    for (const QWidget *widget : window.centralwidget->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (widget != button && widget->isVisible() && widget->geometry().intersects(place))
            covered << widget->objectName();
    }
    QCOMPARE(covered, QStringList());
    QVERIFY(button->fontMetrics().horizontalAdvance(button->text()) < place.width());
    // Tab comes to it between the two buttons beside it.
    QCOMPARE(window.btn_qk->nextInFocusChain(), button);
    QCOMPARE(button->nextInFocusChain(), window.btn_down);
}

QTEST_MAIN(TestWalkOptions)
#include "tst_walkoptions.moc"
