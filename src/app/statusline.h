#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

class QLabel;

// The link label in the status bar: the welcome text, the link of a lesson page, a note
// about the grade, the progress of a walk, or the summary of the walk that ended with a
// link to its folder. Lesson page links open in the desktop's web browser; the folder
// link is announced by folder_link_activated, so that the window decides how a folder is
// opened.
//
// A walk's progress and summary hold the line: a lesson link never replaces them, and a
// note shown over them lasts a few seconds, after which they come back. A notice (the
// answer to something the user just did) always lasts a few seconds.
class StatusLine : public QObject {
    Q_OBJECT

public:
    explicit StatusLine(QLabel *label);

    static QString welcome_text() { return QStringLiteral("欢迎使用~！"); }
    static QString folder_link_text() { return QStringLiteral("打开文件夹"); }

    void show_welcome();
    // Shows the link unless a walk's progress or summary is shown; says whether it did.
    bool show_link(const QString &address);
    // lesson counts from 1; note (the speed, the walk's counts) may be empty.
    void show_progress(int lesson, int total, const QString &lesson_name, const QString &note);
    // summary is plain text; the link to folder follows it.
    void show_summary(const QString &summary, const QString &folder);
    // Plain text that stays until something else is shown, or for a few seconds over a
    // walk's progress or summary.
    void show_note(const QString &text);
    // Plain text for a few seconds, then what was shown before comes back.
    void show_notice(const QString &text);
    // The lesson a link or note was about left the list: the welcome text comes back in
    // their place; a walk's progress or summary stays.
    void drop_link();

    // Whether the line belongs to a walk: its progress or its summary.
    bool shows_walk() const { return kind_ == Kind::Progress || kind_ == Kind::Summary; }
    // The folder the summary links to; empty when no summary is shown.
    QString folder() const { return kind_ == Kind::Summary ? folder_ : QString(); }
    // How long a notice stays.
    void set_notice_time(int ms) { notice_.setInterval(ms); }

Q_SIGNALS:
    void folder_link_activated(const QString &folder);

private:
    enum class Kind { Welcome, Link, Note, Progress, Summary };
    void set_base(Kind kind, const QString &text, Qt::TextFormat format, bool external_links);
    void show_for_a_while(const QString &text);
    void render();

    QLabel *label_;
    Kind kind_ = Kind::Welcome;
    QString text_;
    Qt::TextFormat format_ = Qt::AutoText;
    bool external_links_ = true;
    QString folder_;
    QString notice_text_;
    QTimer notice_;
};
