#include "messageboxprompt.h"

#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>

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

QString MessageBoxPrompt::yes_text() const
{
    const QDialogButtonBox buttons(QDialogButtonBox::Yes);
    QString text = buttons.button(QDialogButtonBox::Yes)->text();
    // "是(&Y)" reads 是, "&Yes" reads Yes.
    text.remove(QRegularExpression(QStringLiteral("\\(&[^)]\\)")));
    text.remove(QRegularExpression(QStringLiteral("&(?!&)")));
    return text.trimmed();
}
