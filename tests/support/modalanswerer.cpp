/*
 * Polls every 5 ms from within the dialog's own event loop, so code blocked in a modal dialog
 * still gets its answer. poll() hands the widget to the given function or, for a message box,
 * records what it shows and then clicks.
 */
#include "modalanswerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>
#include <QtTest>

ModalAnswerer::ModalAnswerer(QMessageBox::StandardButton answer) : button_(answer)
{
    connect(&timer_, &QTimer::timeout, this, &ModalAnswerer::poll);
    timer_.start(5);
}

ModalAnswerer::ModalAnswerer(std::function<void(QWidget *)> answer) : answer_(std::move(answer))
{
    connect(&timer_, &QTimer::timeout, this, &ModalAnswerer::poll);
    timer_.start(5);
}

void ModalAnswerer::poll()
{
    QWidget *modal = QApplication::activeModalWidget();
    if (!modal || modal == answered_ || !modal->isVisible())
        return;
    // Marked before answering, because the answer can run events and the timer would then take up
    // the same dialog again.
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
    Seen s{box->windowTitle(), box->text(), box->parent(), box->icon(), box->standardButtons(), button_texts, false,
           box->detailedText(),
           box->defaultButton() ? box->standardButton(box->defaultButton()) : QMessageBox::NoButton, box->textFormat()};
    if (press_escape_first) {
        QTest::keyClick(box, Qt::Key_Escape);
        s.open_after_escape = box->isVisible();
    }
    // Stored before the hook and the click, so before_answer already finds this box in seen.
    seen.append(s);
    if (before_answer)
        before_answer();
    if (QAbstractButton *button = box->button(button_))
        button->click();
    else
        box->reject();
}
