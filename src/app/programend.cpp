#include "programend.h"

#include "mainorvanta.h"

#include <QApplication>
#include <QSocketNotifier>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

ProgramEnd *instance = nullptr;

#ifdef Q_OS_WIN
HANDLE cleaned_up_event = nullptr;

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI on_console_event(DWORD type)
{
    if (!instance)
        return FALSE;
    QMetaObject::invokeMethod(instance, "end_requested", Qt::QueuedConnection);
    switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        return TRUE;
    default:
        // The console is closing or the session ends: the process is ended as soon as this
        // returns, so it waits here while the window's thread cleans up (the system allows
        // about five seconds).
        WaitForSingleObject(cleaned_up_event, 4500);
        return TRUE;
    }
}
#else
int request_pipe[2] = {-1, -1};

void on_signal(int number)
{
    // Only what is safe in a signal handler: one byte into the pipe the event loop watches.
    // The handler stays: a signal that comes while the program cleans up asks for the same
    // end again, so a second Ctrl+C cannot cut the clean-up short and leave a partial file
    // or the save folder's lock behind.
    const char byte = char(number);
    [[maybe_unused]] const ssize_t written = ::write(request_pipe[1], &byte, 1);
}
#endif

} // namespace

ProgramEnd::ProgramEnd(QObject *parent) : QObject(parent)
{
    instance = this;
#ifdef Q_OS_WIN
    cleaned_up_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(on_console_event, TRUE);
#else
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, request_pipe) != 0)
        return;
    ::fcntl(request_pipe[1], F_SETFL, O_NONBLOCK);
    notifier_ = new QSocketNotifier(request_pipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &ProgramEnd::on_request);
    struct sigaction action = {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // SIGHUP: the terminal that started the program was closed.
    for (int number : {SIGINT, SIGTERM, SIGHUP})
        sigaction(number, &action, nullptr);
#endif
}

ProgramEnd::~ProgramEnd()
{
#ifdef Q_OS_WIN
    SetConsoleCtrlHandler(on_console_event, FALSE);
#else
    // The program has cleaned up and only returns from main from here: a late signal must
    // not turn that clean end into a killed process.
    for (int number : {SIGINT, SIGTERM, SIGHUP})
        std::signal(number, SIG_IGN);
    delete notifier_;
    for (int &end : request_pipe) {
        if (end >= 0)
            ::close(end);
        end = -1;
    }
#endif
    instance = nullptr;
}

void ProgramEnd::on_request()
{
#ifndef Q_OS_WIN
    char bytes[16];
    [[maybe_unused]] const ssize_t read = ::read(request_pipe[0], bytes, sizeof bytes);
#endif
    Q_EMIT end_requested();
}

int ProgramEnd::run(QApplication &app, MainOrvanta &window)
{
    int result = 0;
    {
        ProgramEnd ends;
        connect(&ends, &ProgramEnd::end_requested, &window, &MainOrvanta::end_program);
        // When the session ends (log-off, shut-down) the toolkit first asks the windows to
        // close, and a walk would answer with its question before closing, holding the whole
        // session up: the walk is ended without asking, and cleaned up, before that. Then
        // the toolkit announces the end, and the process is gone right after.
        const auto end_walk_with_session = [&window] {
            if (window.downloading())
                window.end_with_session();
        };
#ifndef QT_NO_SESSIONMANAGER
        connect(&app, &QGuiApplication::commitDataRequest, &window, end_walk_with_session);
#endif
        connect(&app, &QCoreApplication::aboutToQuit, &window, end_walk_with_session);
        window.show();
        result = app.exec();
    }
    cleaned_up();
    return result;
}

void ProgramEnd::cleaned_up()
{
#ifdef Q_OS_WIN
    if (cleaned_up_event)
        SetEvent(cleaned_up_event);
#endif
}
