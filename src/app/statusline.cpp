/*
 * Puts one of two texts on a label: a base text that stays, or a notice that covers it while a
 * timer runs. The show functions store the base with its kind and format, or the notice, and
 * render() picks by whether the timer is active. The kind decides whether a link or note may
 * replace the base. When the timer fires, render() puts the base back.
 */
#include "statusline.h"

#include <QLabel>

StatusLine::StatusLine(QLabel *label) : QObject(label), label_(label)
{
    notice_.setSingleShot(true);
    notice_.setInterval(4000);
    // A single-shot timer is no longer active when it fires, so render() takes the base text here.
    connect(&notice_, &QTimer::timeout, this, [this] {
        notice_text_.clear();
        render();
    });
    connect(label_, &QLabel::linkActivated, this, [this] {
        if (kind_ == Kind::Summary && !folder_.isEmpty() && !notice_.isActive())
            Q_EMIT folder_link_activated(folder_);
    });
    text_ = label_->text();
}

void StatusLine::set_base(Kind kind, const QString &text, Qt::TextFormat format, bool external_links)
{
    kind_ = kind;
    text_ = text;
    format_ = format;
    external_links_ = external_links;
    // show_summary() stores folder_ before it comes here, so a summary must keep it.
    if (kind != Kind::Summary)
        folder_.clear();
    render();
}

void StatusLine::render()
{
    if (notice_.isActive()) {
        label_->setOpenExternalLinks(false);
        label_->setTextFormat(Qt::PlainText);
        label_->setText(notice_text_);
        return;
    }
    label_->setOpenExternalLinks(external_links_);
    label_->setTextFormat(format_);
    label_->setText(text_);
}

void StatusLine::show_for_a_while(const QString &text)
{
    notice_text_ = text;
    // Started before render(), which shows the notice only while the timer runs; a second notice
    // restarts the time.
    notice_.start();
    render();
}

void StatusLine::show_welcome()
{
    notice_.stop();
    set_base(Kind::Welcome, welcome_text(), Qt::AutoText, true);
}

bool StatusLine::show_link(const QString &address)
{
    if (shows_walk())
        return false;
    notice_.stop();
    const QString escaped = address.toHtmlEscaped();
    set_base(Kind::Link, QStringLiteral("<a href=\"") + escaped + QStringLiteral("\">") + escaped + QStringLiteral("</a>"),
             Qt::RichText, true);
    return true;
}

void StatusLine::show_progress(int lesson, int total, const QString &lesson_name, const QString &note)
{
    // A lesson name is shown as written, whatever it holds.
    QString text = tr("正在下载第 %1/%2 课：%3").arg(lesson).arg(total).arg(lesson_name);
    // The name went in with the last arg() and the note is appended, so a "%1" in either stays as
    // written.
    if (!note.isEmpty())
        text += QStringLiteral(" · ") + note;
    set_base(Kind::Progress, text, Qt::PlainText, true);
}

void StatusLine::show_summary(const QString &summary, const QString &folder)
{
    folder_ = folder;
    // The folder link is ours to open: the label announces it instead of handing it to
    // the browser.
    set_base(Kind::Summary,
             summary.toHtmlEscaped() + QStringLiteral("  <a href=\"folder\">") + folder_link_text() + QStringLiteral("</a>"),
             Qt::RichText, false);
}

void StatusLine::show_note(const QString &text)
{
    if (shows_walk()) {
        show_for_a_while(text);
        return;
    }
    notice_.stop();
    set_base(Kind::Note, text, Qt::PlainText, true);
}

void StatusLine::show_notice(const QString &text)
{
    show_for_a_while(text);
}

void StatusLine::drop_link()
{
    if (shows_walk())
        return;
    show_welcome();
}
