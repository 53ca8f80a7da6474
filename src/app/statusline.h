#pragma once

#include <QObject>
#include <QString>

class QLabel;

// The link label in the status bar: the welcome text, the link of a lesson page, the
// progress of a walk, or the summary of the walk that ended with a link to its folder.
// Lesson page links open in the desktop's web browser; the folder link is announced by
// folder_link_activated, so that the window decides how a folder is opened.
class StatusLine : public QObject {
    Q_OBJECT

public:
    explicit StatusLine(QLabel *label);

    static QString welcome_text() { return QStringLiteral("欢迎使用~！"); }
    static QString folder_link_text() { return QStringLiteral("打开文件夹"); }

    void show_welcome();
    void show_link(const QString &address);
    // lesson counts from 1; speed may be empty.
    void show_progress(int lesson, int total, const QString &lesson_name, const QString &speed);
    // summary is plain text; the link to folder follows it.
    void show_summary(const QString &summary, const QString &folder);

    // The folder the summary links to; empty when no summary is shown.
    QString folder() const { return folder_; }

Q_SIGNALS:
    void folder_link_activated(const QString &folder);

private:
    QLabel *label_;
    QString folder_;
};
