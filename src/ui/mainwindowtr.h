#pragma once

#include <QtCore/QCoreApplication>
#include <QtCore/QString>

// The translation call of the generated form. uic names the form's class
// Ui_MainWindowForm (see CMakeLists.txt) and would take that name for the
// translation context too; the texts belong to the form's own class in the
// .ui file, MainWindow, which is also what lupdate reads from it.
inline QString main_window_tr(const char *source_text, const char *disambiguation)
{
    return QCoreApplication::translate("MainWindow", source_text, disambiguation);
}
