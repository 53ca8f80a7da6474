#pragma once

#include <QMap>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVector>

#include <functional>

// Answers modal dialogs while a test drives the window: a timer looks for the active modal
// widget and hands it to the answer. What each message box showed is recorded, so the test
// asserts it after the dialog has returned.
class ModalAnswerer : public QObject {
public:
    struct Seen {
        QString caption;
        QString text;
        QObject *parent = nullptr;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons buttons;
        QMap<QMessageBox::StandardButton, QString> button_texts;
    };

    // Clicks the given standard button of every message box that appears.
    explicit ModalAnswerer(QMessageBox::StandardButton answer = QMessageBox::Ok);
    // Hands every modal widget to the function, which must close it.
    explicit ModalAnswerer(std::function<void(QWidget *)> answer);

    QVector<Seen> seen;
    // Answers given one after the other; the last one repeats.
    void set_answers(const QVector<QMessageBox::StandardButton> &answers);

private:
    void poll();

    QTimer timer_;
    std::function<void(QWidget *)> answer_;
    QVector<QMessageBox::StandardButton> answers_;
    QPointer<QWidget> answered_; // cleared when that dialog is destroyed
};
