#pragma once

#include "ui_orvanta.h"

// Form builder of the main window: the form of orvanta.ui, plus what Designer cannot
// store in it. The main window derives from this class, so the fields become its own.
class Ui_MainWindow : public Ui_MainWindowForm
{
public:
    void setupUi(QMainWindow *MainWindow);

    // Columns, rows and selection colours of the selection list (also after its font changes).
    static void fit_selection_list(QTableWidget *table);
};

namespace Ui {
    class MainWindow : public Ui_MainWindow {};
} // namespace Ui
