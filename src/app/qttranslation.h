#pragma once

class QCoreApplication;

// Installs Qt's own Chinese translation (qtbase_zh_CN), so the toolkit's dialogs, such as
// the buttons of message boxes and the folder chooser, speak the window's language.
// Looks in Qt's translations folder, then in "translations" beside the program.
// Returns false, and changes nothing, when the file is in neither place.
bool install_qt_chinese(QCoreApplication &app);
