#pragma once

#include <QString>
#include <QStringList>

class QProcess;

// Starts the program with its standard output on a pipe whose reading end is gone before it
// starts, as when the console reading it has been closed: every write to it fails. The
// process's exit status is the program's.
void start_with_closed_output(QProcess &process, const QString &program, const QStringList &arguments);
