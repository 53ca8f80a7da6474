#pragma once

#include <QObject>
#include <QVector>

#include <functional>

class DownloadWalk;
class SelectionList;
class QAction;
class QMenu;
class QPoint;
class QTableWidget;

// The actions on rows of the selection list, in its context menu (right click or the Menu
// key) and on their own keys while the list has the focus: download the chosen rows again,
// open the folder of a done row's video, copy the lesson page addresses, remove the rows.
// The chosen rows are the selected ones, or the current row when none is selected. The
// list taking the focus with no current row gets one (the lesson in progress, else the
// first), so the arrow keys start from a row the user sees.
class SelectionMenu : public QObject {
    Q_OBJECT

public:
    struct Hooks {
        std::function<void(const QVector<int> &rows)> retry;
        std::function<void(const QVector<int> &rows)> remove;
        std::function<QString(int row)> page_address;
    };

    SelectionMenu(QTableWidget *table, const SelectionList &list, DownloadWalk &walk, Hooks hooks);

    // The chosen rows, top to bottom.
    QVector<int> chosen_rows() const;
    // Of the chosen rows, those a retry takes: every row a walk has reached (done, skipped,
    // failed, given up, stopped) or that waits for one; not a row added since.
    QVector<int> retry_rows() const;
    // The first chosen row whose lesson is done, or -1.
    int done_row() const;

    // Builds the menu for the chosen rows; the caller owns it.
    QMenu *make_menu(QWidget *parent);

    QAction *const retry_action;
    QAction *const open_folder_action;
    QAction *const copy_address_action;
    QAction *const delete_action;

Q_SIGNALS:
    // The chosen rows' addresses are on the clipboard.
    void addresses_copied();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void update_actions();
    QString lesson_name(int row) const;

    QTableWidget *table_;
    const SelectionList &list_;
    DownloadWalk &walk_;
    Hooks hooks_;
};
