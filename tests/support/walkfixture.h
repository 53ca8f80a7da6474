#pragma once

// What a test of a walk through the main window starts from: scratch settings, a course
// site on 127.0.0.1 with lessons of one week of 数学 (each a page, a playlist and its
// segments), a save folder, and the window over them, its save folder chosen with the
// browse button. A test class inherits it next to QObject and calls set_up() and
// tear_down() from init() and cleanup().

#include "fetchsettings.h"
#include "fixturesite.h"
#include "mainorvanta.h"
#include "mediahost.h"
#include "scratchsettings.h"
#include "selectionrows.h"
#include "walkprogress.h"

#include <QPair>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVector>

#include <memory>

class WalkFixture {
protected:
    enum class Fault { None, NoAddress, MissingSegment, StalledSegment, Refused, BadKey };
    using State = WalkProgress::State;

    static const QString kGrade;
    static const QString kWeek;

    // Fresh settings, site and save root; 127.0.0.1 is reached without a proxy.
    void set_up();
    // The window first, then all the rest, and the proxy rule set_up() made.
    void tear_down();
    // Publishes a lesson: its page, its playlist and its segments. The fault hits segment 2,
    // or the page (NoAddress: no playlist address in it, the playlist there all the same for
    // a page mended later; Refused: a playlist on a port that refuses every connection,
    // 127.0.0.1 going direct, past the fixture's proxy).
    void publish_lesson(const QString &id, Fault fault = Fault::None);
    // The week page of the published lessons, in the first of the weeks.
    void publish_week(const QStringList &weeks = {kWeek});
    // A new window over the same settings and save folder (the next run of the program),
    // shown, its save folder chosen with the browse button.
    void open_window(const FetchSettings &settings);
    // Picks the lessons in the lesson picker.
    void choose_lessons(const QStringList &ids);

    // Text naming the segment, with the MPEG-TS sync byte where the first two packets would begin.
    QByteArray segment_bytes(const QString &lesson, int index) const;
    // The media host's numbered segments, which the one above would hide.
    static QByteArray segment_bytes(int number, int size) { return ::segment_bytes(number, size); }
    // The lesson's segments joined: what a walk saves of it.
    QByteArray expected_output(const QString &id) const;
    QString file_name(const QString &id) const;
    QString output(const QString &id) const;

    // The selection list's row of the lesson (by its id), its state and its tooltip's text.
    int row_of(const QString &id) const { return ::row_of(*window_, id); }
    State state_of(const QString &id) const { return ::state_of(*window_, id); }

    // How the lessons are published: segments each, each its name repeated so many times.
    int segments_ = 3;
    int segment_repeats_ = 50;

    std::unique_ptr<ScratchSettings> settings_;
    std::unique_ptr<FixtureSite> site_;
    std::unique_ptr<QTemporaryDir> save_root_;
    // The folder the browse button chooses: the save root unless a test names another.
    QString root_;
    std::unique_ptr<MainOrvanta> window_;
    QVector<QPair<QString, QString>> lessons_;
    QString refused_address_;
};
