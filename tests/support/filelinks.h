#pragma once

#include <QString>

// Links made the way the system's own tools make them, for the tests that check the tool
// never reads or writes through one.

// A second name for an existing file (a hard link).
bool make_hard_link(const QString &existing, const QString &link);

// A symbolic link at link that leads to target, a file, a folder or nothing at all. False
// when none was made.
bool make_symbolic_link(const QString &target, const QString &link);

// Why this system makes no symbolic links for a test, or empty when it does.
QString symbolic_links_missing();

// A named pipe (FIFO) at path: opening it waits until another program opens its other
// end. False where the system has none in its file system (Windows).
bool make_named_pipe(const QString &path);

// Why this system makes no named pipes for a test, or empty when it does.
QString named_pipes_missing();
