/*
 * Fills a tool button's drop-down menu with two sets of exclusive choices and keeps their ticks in
 * step with a WalkOptions object. A click only calls a setter there; the options' change signals
 * then bring the new value back to show_after_walk and show_limit, which set the tick. Those two
 * find their action in maps that the constructor fills, so the maps must be complete before the
 * first call.
 */
#include "optionsbutton.h"

#include "displayscaling.h"
#include "walkoptions.h"

#include <QActionGroup>
#include <QInputDialog>
#include <QMenu>

namespace {

constexpr int kMaxCustomKilobytes = 1024 * 1024; // 1 GB/s

// Zero or less stands for no custom limit, and the entry then carries no figure.
QString custom_text(qint64 bytes_per_second)
{
    if (bytes_per_second <= 0)
        return QStringLiteral("自定义…");
    return QStringLiteral("自定义（%1）…").arg(WalkOptions::limit_text(bytes_per_second));
}

} // namespace

OptionsButton::OptionsButton(WalkOptions &options, QWidget *parent) : QToolButton(parent), options_(options)
{
    setObjectName(QStringLiteral("btn_options"));
    setText(QStringLiteral("选项"));
    setToolTip(QStringLiteral("下载的限速，以及全部下载完成后让电脑睡眠或关机"));
    setPopupMode(QToolButton::InstantPopup);

    auto *menu = new QMenu(this);
    after_walk_menu_ = menu->addMenu(QStringLiteral("完成后"));
    after_walk_menu_->setToolTipsVisible(true);
    auto *after_walk_group = new QActionGroup(this);
    const struct {
        AfterWalk action;
        QString tooltip;
    } after_walk_items[] = {
        {AfterWalk::Nothing, QStringLiteral("下载完成后电脑保持开着")},
        {AfterWalk::Sleep, QStringLiteral("全部下载完成后倒数 60 秒，然后让电脑睡眠；只对这一次有效")},
        {AfterWalk::ShutDown, QStringLiteral("全部下载完成后倒数 60 秒，然后关机；只对这一次有效")},
    };
    for (const auto &item : after_walk_items) {
        QAction *action = after_walk_menu_->addAction(PowerAction::name_of(item.action));
        action->setToolTip(item.tooltip);
        action->setCheckable(true);
        after_walk_group->addAction(action);
        after_walk_actions_.insert(item.action, action);
        const AfterWalk chosen = item.action;
        // triggered comes from a user's choice and not from setChecked, so ticking an entry in
        // show_after_walk does not call the options again.
        connect(action, &QAction::triggered, this, [this, chosen] { options_.set_after_walk(chosen); });
    }

    limit_menu_ = menu->addMenu(QStringLiteral("限速"));
    limit_menu_->setToolTipsVisible(true);
    auto *limit_group = new QActionGroup(this);
    const auto add_limit = [&](qint64 limit, const QString &text, const QString &tooltip) {
        QAction *action = limit_menu_->addAction(text);
        action->setToolTip(tooltip);
        action->setCheckable(true);
        limit_group->addAction(action);
        limit_actions_.insert(limit, action);
        // limit is copied into the handler, which outlives this constructor.
        connect(action, &QAction::triggered, this, [this, limit] { options_.set_speed_limit(limit); });
    };
    // No limit is entered under the key 0 like a preset, so show_limit(0) finds it.
    add_limit(0, QStringLiteral("不限"), QStringLiteral("不限制下载速度"));
    for (const qint64 limit : WalkOptions::preset_limits()) {
        const QString text = WalkOptions::limit_text(limit);
        add_limit(limit, text, QStringLiteral("下载速度不超过 %1，留出网络给别的程序").arg(text));
    }
    // This entry joins the group but not limit_actions_: show_limit falls back to it for a value
    // the map lacks.
    custom_limit_ = limit_menu_->addAction(custom_text(0));
    custom_limit_->setToolTip(QStringLiteral("输入下载速度的上限（KB/s）"));
    custom_limit_->setCheckable(true);
    limit_group->addAction(custom_limit_);
    connect(custom_limit_, &QAction::triggered, this, &OptionsButton::ask_custom_limit);
    setMenu(menu);

    connect(&options_, &WalkOptions::after_walk_changed, this, &OptionsButton::show_after_walk);
    connect(&options_, &WalkOptions::speed_limit_changed, this, &OptionsButton::show_limit);
    // The signals tell only of later changes, so the present values are shown by hand once.
    show_after_walk(options_.after_walk());
    show_limit(options_.speed_limit());
}

void OptionsButton::place_under(const QWidget *start_button)
{
    // geometry() is relative to the parent, so both buttons need the same one. A start button at y
    // 100, 30 high, with a gap of 7 puts this one at 137.
    const QRect start = start_button->geometry();
    const int gap = DisplayScaling::scaled(7, DisplayScaling::form_factor(start_button));
    setGeometry(start.x(), start.y() + start.height() + gap, start.width(), start.height());
}

void OptionsButton::show_after_walk(AfterWalk action)
{
    // An action without an entry would give a null pointer here, so a new AfterWalk value needs a
    // row in the constructor's table.
    after_walk_actions_.value(action)->setChecked(true);
}

void OptionsButton::show_limit(qint64 bytes_per_second)
{
    const bool preset = limit_actions_.contains(bytes_per_second);
    custom_limit_->setText(custom_text(preset ? 0 : bytes_per_second));
    (preset ? limit_actions_.value(bytes_per_second) : custom_limit_)->setChecked(true);
}

void OptionsButton::ask_custom_limit()
{
    const qint64 current = options_.speed_limit();
    // Rounds up, so that a small limit does not become 0, below the dialog's minimum: 1500 bytes/s
    // gives 2523 / 1024 = 2 KB/s. Without a limit the dialog starts at 1024.
    const int start = current > 0 ? int(std::min<qint64>((current + 1023) / 1024, kMaxCustomKilobytes)) : 1024;
    bool ok = false;
    const int kilobytes = QInputDialog::getInt(window(), QStringLiteral("自定义限速"),
                                               QStringLiteral("下载速度的上限（KB/s）："), start, 1,
                                               kMaxCustomKilobytes, 64, &ok);
    if (ok)
        options_.set_speed_limit(qint64(kilobytes) * 1024);
    // Cancelled, or the limit it had: the menu shows the limit again.
    show_limit(options_.speed_limit());
}
