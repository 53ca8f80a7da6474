#pragma once

#include <QMap>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVector>

#include <functional>

// Answers modal dialogs while a test drives the code that opens them: a timer looks for
// the active modal widget and hands it to the answer. What each message box showed is
// recorded, so the test asserts it after the dialog has returned.
class ModalAnswerer : public QObject {
public:
    struct Seen {
        QString caption;
        QString text;
        QObject *parent = nullptr;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons buttons;
        QMap<QMessageBox::StandardButton, QString> button_texts;
        // With press_escape_first: the box was still open after Esc.
        bool open_after_escape = false;
        QString detailed_text;
        QMessageBox::StandardButton default_button = QMessageBox::NoButton;
        // How the box shows its text: Qt::PlainText shows it as written.
        Qt::TextFormat text_format = Qt::AutoText;
    };

    // Clicks the given standard button of every message box that appears; a box without
    // that button is rejected.
    explicit ModalAnswerer(QMessageBox::StandardButton answer = QMessageBox::Ok);
    // Hands every modal widget to the function, which must close it.
    explicit ModalAnswerer(std::function<void(QWidget *)> answer);

    // Presses Esc on each message box before answering it and records whether that left it open.
    bool press_escape_first = false;
    // Runs inside the box's event loop just before the answer is clicked.
    std::function<void()> before_answer;

    QVector<Seen> seen;

private:
    void poll();

    QTimer timer_;
    std::function<void(QWidget *)> answer_;
    QMessageBox::StandardButton button_ = QMessageBox::Ok;
    QPointer<QWidget> answered_; // cleared when that dialog is destroyed
};
