#pragma once

#include "poweraction.h"

#include <QMap>
#include <QToolButton>

class QAction;
class QActionGroup;
class WalkOptions;

// The 选项 button beside the start button, and its menu: 完成后 (无操作, 睡眠, 关机) and 限速
// (不限, the preset limits, 自定义…). The menu shows the choices of the options and changes
// them; a change made elsewhere (the countdown going back to 无操作) shows in it at once.
class OptionsButton : public QToolButton {
    Q_OBJECT

public:
    OptionsButton(WalkOptions &options, QWidget *parent = nullptr);

    WalkOptions &options() const { return options_; }

    // Puts the button under the start button, as wide as it, in the room the form leaves
    // between the start button and the selection list.
    void place_under(const QWidget *start_button);

    QMenu *after_walk_menu() const { return after_walk_menu_; }
    QMenu *limit_menu() const { return limit_menu_; }

private:
    void show_after_walk(AfterWalk action);
    void show_limit(qint64 bytes_per_second);
    void ask_custom_limit();

    WalkOptions &options_;
    QMenu *after_walk_menu_ = nullptr;
    QMenu *limit_menu_ = nullptr;
    QMap<AfterWalk, QAction *> after_walk_actions_;
    QMap<qint64, QAction *> limit_actions_; // 0 for none
    QAction *custom_limit_ = nullptr;
};
