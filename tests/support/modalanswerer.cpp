#include "modalanswerer.h"

#include <QAbstractButton>
#include <QApplication>

ModalAnswerer::ModalAnswerer(QMessageBox::StandardButton answer) : answers_{answer}
{
    connect(&timer_, &QTimer::timeout, this, &ModalAnswerer::poll);
    timer_.start(5);
}

ModalAnswerer::ModalAnswerer(std::function<void(QWidget *)> answer) : answer_(std::move(answer))
{
    connect(&timer_, &QTimer::timeout, this, &ModalAnswerer::poll);
    timer_.start(5);
}

void ModalAnswerer::set_answers(const QVector<QMessageBox::StandardButton> &answers)
{
    answers_ = answers;
}

void ModalAnswerer::poll()
{
    QWidget *modal = QApplication::activeModalWidget();
    if (!modal || modal == answered_ || !modal->isVisible())
        return;
    answered_ = modal;
    if (answer_) {
        answer_(modal);
        return;
    }
    auto *box = qobject_cast<QMessageBox *>(modal);
    if (!box)
        return;
    QMap<QMessageBox::StandardButton, QString> button_texts;
    for (QAbstractButton *button : box->buttons())
        button_texts.insert(box->standardButton(button), button->text());
    seen.append({box->windowTitle(), box->text(), box->parent(), box->icon(), box->standardButtons(), button_texts});
    const QMessageBox::StandardButton answer = answers_.size() > 1 ? answers_.takeFirst() : answers_.value(0);
    if (QAbstractButton *button = box->button(answer))
        button->click();
    else
        box->reject();
}
