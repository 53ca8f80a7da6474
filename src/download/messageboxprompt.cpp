#include "messageboxprompt.h"

#include <QAbstractButton>
#include <QKeySequence>
#include <QMessageBox>

namespace {
// Gives a standard button the words of what it does; its role and its keyboard shortcut
// (the mnemonic of the toolkit's own text, Alt+Y for Yes) stay those of the standard button.
void name_button(QMessageBox &box, QMessageBox::StandardButton which, const QString &text)
{
    QAbstractButton *button = box.button(which);
    const QKeySequence shortcut = QKeySequence::mnemonic(button->text());
    button->setText(text);
    button->setShortcut(shortcut);
}
} // namespace

DuplicatePrompt::Answer MessageBoxPrompt::ask(QWidget *parent, const QString &text)
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral("提示"), text,
                    QMessageBox::YesToAll | QMessageBox::Yes | QMessageBox::No | QMessageBox::NoToAll, parent);
    name_button(box, QMessageBox::Yes, skip_text());
    name_button(box, QMessageBox::YesToAll, QStringLiteral("全部跳过"));
    name_button(box, QMessageBox::No, QStringLiteral("重新下载"));
    name_button(box, QMessageBox::NoToAll, QStringLiteral("全部重新下载"));
    // The lesson's name comes from the catalogue or the saved queue: shown as written.
    box.setTextFormat(Qt::PlainText);
    // Enter skips, as the prompt's text says.
    box.setDefaultButton(QMessageBox::Yes);
    box.exec();
    switch (box.standardButton(box.clickedButton())) {
    case QMessageBox::YesToAll:
        return DuplicatePrompt::Answer::YesToAll;
    case QMessageBox::Yes:
        return DuplicatePrompt::Answer::Yes;
    case QMessageBox::NoToAll:
        return DuplicatePrompt::Answer::NoToAll;
    default:
        return DuplicatePrompt::Answer::No;
    }
}

QString MessageBoxPrompt::yes_text() const
{
    return skip_text();
}
