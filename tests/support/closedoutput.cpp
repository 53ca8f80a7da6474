/*
 * Starts a child process whose standard output is a pipe nobody reads: on Windows by handing it a
 * pipe handle, elsewhere through a bash pipeline.
 */
#include "closedoutput.h"

#include <QProcess>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

void start_with_closed_output(QProcess &process, const QString &program, const QStringList &arguments)
{
#ifdef Q_OS_WIN
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE reading = nullptr;
    HANDLE writing = nullptr;
    if (!CreatePipe(&reading, &writing, &inherited, 0))
        return;
    CloseHandle(reading);
    process.setCreateProcessArgumentsModifier([writing](QProcess::CreateProcessArguments *call) {
        call->startupInfo->dwFlags |= STARTF_USESTDHANDLES;
        call->startupInfo->hStdOutput = writing;
        call->inheritHandles = true;
    });
    process.start(program, arguments);
    // The modifier uses this handle inside start(), so it must stay open until then; afterwards
    // the child holds its own inherited copy.
    CloseHandle(writing);
#else
    // A pipeline into a reader that ends at once; pipefail gives the program's status.
    process.start(QStringLiteral("bash"), QStringList{QStringLiteral("-c"), QStringLiteral("set -o pipefail; \"$@\" | true"),
                                                      QStringLiteral("sh"), program} + arguments);
#endif
}
