#include "statusline.h"

#include <QLabel>

StatusLine::StatusLine(QLabel *label) : QObject(label), label_(label)
{
    connect(label_, &QLabel::linkActivated, this, [this] {
        if (!folder_.isEmpty())
            Q_EMIT folder_link_activated(folder_);
    });
}

void StatusLine::show_welcome()
{
    folder_.clear();
    label_->setOpenExternalLinks(true);
    label_->setTextFormat(Qt::AutoText);
    label_->setText(welcome_text());
}

void StatusLine::show_link(const QString &address)
{
    folder_.clear();
    label_->setOpenExternalLinks(true);
    label_->setTextFormat(Qt::AutoText);
    const QString escaped = address.toHtmlEscaped();
    label_->setText(QStringLiteral("<a href=\"") + escaped + QStringLiteral("\">") + escaped + QStringLiteral("</a>"));
}

void StatusLine::show_progress(int lesson, int total, const QString &lesson_name, const QString &speed)
{
    folder_.clear();
    // A lesson name is shown as written, whatever it holds.
    label_->setTextFormat(Qt::PlainText);
    QString text = tr("正在下载第 %1/%2 课：%3").arg(lesson).arg(total).arg(lesson_name);
    if (!speed.isEmpty())
        text += QStringLiteral("  ") + speed;
    label_->setText(text);
}

void StatusLine::show_summary(const QString &summary, const QString &folder)
{
    folder_ = folder;
    // The folder link is ours to open: the label announces it instead of handing it to
    // the browser.
    label_->setOpenExternalLinks(false);
    label_->setTextFormat(Qt::RichText);
    label_->setText(summary.toHtmlEscaped() + QStringLiteral("  <a href=\"folder\">") + folder_link_text() +
                    QStringLiteral("</a>"));
}
