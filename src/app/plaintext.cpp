/*
 * Keeps Qt from reading text as markup: tooltips escape it, and the message box is set to plain
 * text before it opens.
 */
#include "plaintext.h"

#include <QMessageBox>

QString PlainText::tooltip(const QString &text)
{
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

void PlainText::inform(QWidget *parent, const QString &caption, const QString &text)
{
    QMessageBox box(QMessageBox::Information, caption, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}
