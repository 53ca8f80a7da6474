#pragma once

// The walk suites' course week through the main window: seven lessons of 数学, 1001 to
// 1007, of which 1002 has no playlist address on its page, 1003 lacks its second segment,
// 1006's second segment stalls and 1007's playlist lies on a port that refuses every
// connection; the window's file manager only noted.

#include "lessoncache.h"
#include "savedqueue.h"
#include "siteclient.h"
#include "walkfixture.h"

#include <functional>

class LessonWeekFixture : protected WalkFixture {
protected:
    // Publishes the week and opens the window.
    void set_up();
    // A new window over the same settings and save folder: the next run of the program.
    void reopen_window();
    // A walk of 1001 and 1004 ended as a window close ends it, in the first lesson: the
    // window gone, no output, nothing asked of the second lesson, both kept for the next start.
    void verify_walk_ended_keeping_both();
    // Selects the rows of the lessons in the selection list, and only those.
    void select_rows(const QStringList &ids);
    // Presses the start button, and the same button again (then "停止下载") once the
    // condition holds.
    void start_and_stop_when(const std::function<bool()> &condition);
    // The plain text of the tooltip of the lesson's row.
    QString tooltip_of(const QString &id) const;
    QString cache_folder(const QString &id) const
    {
        return save_root_->path() + "/cache/" +
               LessonCache::key(id, SiteClient::base_address() + "/hls/" + id + "/index.m3u8");
    }
    // Where a lesson's segment is cached, by its name in the playlist.
    QString cached(const QString &id, const QString &segment) const
    {
        return cache_folder(id) + "/" + LessonCache::part_file_name(SiteClient::base_address() + "/hls/" + id + "/" + segment);
    }

    static SavedQueue::Lesson queued(const QString &id, const QString &grade = kGrade, const QString &week = kWeek,
                                     const QString &subject = QStringLiteral("数学"));
    static QStringList read_lines(const QString &path);

    // What the window asked the file manager to open: (folder, file) pairs.
    QVector<QPair<QString, QString>> opened_;
};
