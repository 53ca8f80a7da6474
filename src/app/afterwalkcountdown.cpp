/*
 * Counts down from the first showing to one of two ends: count() reaches zero, closes the box and
 * runs the action, or reject() drops it. Both stop the timer and set the choice in WalkOptions
 * back to Nothing. action_ was read at construction, so that reset does not change what runs.
 */
#include "afterwalkcountdown.h"

#include "walkoptions.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

AfterWalkCountdown::Timing AfterWalkCountdown::timing;

AfterWalkCountdown::AfterWalkCountdown(WalkOptions &options, PowerAction &power, QWidget *parent)
    : QDialog(parent), options_(options), power_(power), action_(options.after_walk()), remaining_(timing.seconds)
{
    setWindowTitle(QStringLiteral("下载完成"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    label_ = new QLabel(this);
    label_->setTextFormat(Qt::PlainText);
    label_->setAlignment(Qt::AlignCenter);
    auto *buttons = new QDialogButtonBox(this);
    cancel_ = buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    cancel_->setToolTip(QStringLiteral("不%1，完成后改回无操作").arg(PowerAction::name_of(action_)));
    buttons->setCenterButtons(true);
    connect(buttons, &QDialogButtonBox::rejected, this, &AfterWalkCountdown::reject);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(label_);
    layout->addWidget(buttons);
    show_remaining();

    timer_ = new QTimer(this);
    timer_->setInterval(timing.tick);
    connect(timer_, &QTimer::timeout, this, &AfterWalkCountdown::count);
}

QString AfterWalkCountdown::text() const
{
    return label_->text();
}

void AfterWalkCountdown::show_remaining()
{
    label_->setText(QStringLiteral("%1 秒后%2").arg(remaining_).arg(PowerAction::name_of(action_)));
}

void AfterWalkCountdown::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Showing the box again neither restarts a running count nor revives one that has run out.
    if (!timer_->isActive() && !ran_out_)
        timer_->start();
}

void AfterWalkCountdown::count()
{
    // From 60 the text goes down to 1; the sixtieth tick ends the count, so 0 is not shown.
    if (--remaining_ > 0) {
        show_remaining();
        return;
    }
    timer_->stop();
    ran_out_ = true;
    // WA_DeleteOnClose defers the deletion to the event loop, so the members can still be used
    // after accept().
    accept();
    options_.set_after_walk(AfterWalk::Nothing);
    power_.run(action_);
}

void AfterWalkCountdown::reject()
{
    timer_->stop();
    if (!ran_out_)
        options_.set_after_walk(AfterWalk::Nothing);
    QDialog::reject();
}
