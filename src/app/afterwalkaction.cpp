/*
 * Waits for a walk to end by itself, opens one countdown box when an action is chosen, and passes
 * a refused power action on to the status line.
 */
#include "afterwalkaction.h"

#include "afterwalkcountdown.h"
#include "downloadwalk.h"
#include "statusline.h"
#include "walkoptions.h"

AfterWalkAction::AfterWalkAction(DownloadWalk &walk, WalkOptions &options, StatusLine &status, QWidget *window)
    : QObject(window), options_(options), window_(window)
{
    connect(&walk, &DownloadWalk::ended_by_itself, this, &AfterWalkAction::walk_ended);
    connect(&power_, &PowerAction::failed, &status, [&status](AfterWalk action, const QString &cause) {
        status.show_note(PowerAction::failure_text(action, cause));
    });
}

AfterWalkCountdown *AfterWalkAction::countdown() const
{
    return countdown_;
}

void AfterWalkAction::walk_ended()
{
    // countdown_ is a QPointer and turns null when the box deletes itself, so a second walk end is
    // ignored just while a box still exists.
    if (options_.after_walk() == AfterWalk::Nothing || countdown_)
        return;
    // Not modal: the message of the walk's failures that may follow must not hold it up.
    countdown_ = new AfterWalkCountdown(options_, power_, window_);
    countdown_->setAttribute(Qt::WA_DeleteOnClose);
    countdown_->open();
}
