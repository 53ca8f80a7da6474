/*
 * Puts up message boxes whose callers wait for the answer, and can close the visible dialogs from
 * elsewhere, which lets those callers go on.
 */
#include "tipbox.h"

#include "plaintext.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>

void TipBox::inform(QWidget *parent, const QString &text)
{
    PlainText::inform(parent, caption(), text);
}

bool TipBox::ask(QWidget *parent, const QString &text, bool no_first)
{
    QMessageBox box(QMessageBox::Warning, caption(), text, QMessageBox::Yes | QMessageBox::No, parent);
    // Left to itself, Qt would render a text that looks like HTML as markup.
    box.setTextFormat(Qt::PlainText);
    if (no_first)
        box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void TipBox::warn(QWidget *parent, const QString &text, const QString &details)
{
    QMessageBox box(QMessageBox::Warning, caption(), text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.setDetailedText(details);
    box.exec();
}

void TipBox::dismiss_all()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *dialog = qobject_cast<QDialog *>(widget);
        // Rejected is not Yes, so an ask() still waiting returns false.
        if (dialog && dialog->isVisible())
            dialog->done(QDialog::Rejected);
    }
}
