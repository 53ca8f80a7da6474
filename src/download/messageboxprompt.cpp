#include "messageboxprompt.h"

#include <QMessageBox>

DuplicateAnswer MessageBoxPrompt::ask(QWidget *parent, const QString &text)
{
    const QMessageBox::StandardButton answer = QMessageBox::warning(
        parent, QStringLiteral("提示"), text,
        QMessageBox::YesToAll | QMessageBox::Yes | QMessageBox::No | QMessageBox::NoToAll);
    switch (answer) {
    case QMessageBox::YesToAll:
        return DuplicateAnswer::YesToAll;
    case QMessageBox::Yes:
        return DuplicateAnswer::Yes;
    case QMessageBox::NoToAll:
        return DuplicateAnswer::NoToAll;
    default:
        return DuplicateAnswer::No;
    }
}
