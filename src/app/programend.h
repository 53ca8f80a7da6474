#pragma once

#include <QObject>

class MainOrvanta;
class QApplication;
class QSocketNotifier;

// Asks the program to end when the system or the terminal does: SIGINT, SIGTERM and
// SIGHUP (the terminal closed) on Linux; Ctrl+C, Ctrl+Break, the console window closing, log-off and shut-down on Windows.
// The request arrives on the window's thread as end_requested(), so the program ends the
// way a window close does, with everything cleaned up. A second signal during that clean-up
// asks for the same end again; it never cuts the clean-up short.
class ProgramEnd : public QObject {
    Q_OBJECT

public:
    // One per process, made after the application object.
    explicit ProgramEnd(QObject *parent = nullptr);
    ~ProgramEnd() override;

    // Shows the window and runs the event loop until the program ends: by the window's
    // close, or by an end request, which closes the window without asking. Returns the
    // process's exit status.
    static int run(QApplication &app, MainOrvanta &window);

    // The program has cleaned up and is about to return from main: a Windows console
    // close, log-off or shut-down waiting for that may now let the process go.
    static void cleaned_up();

Q_SIGNALS:
    void end_requested();

private:
    void on_request();

    QSocketNotifier *notifier_ = nullptr;
};
