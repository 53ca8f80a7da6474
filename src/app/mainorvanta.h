#pragma once

#include "catalogue.h"
#include "httpengine.h"
#include "orvanta.h"
#include "savedqueue.h"
#include "selection.h"
#include "siteclient.h"
#include "subjectrules.h"

#include <QMainWindow>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class AfterWalkAction;
class CatalogueSteps;
class DownM3u8;
class DownloadWalk;
class DuplicatePrompt;
class SaveFolderField;
class SelectionList;
class OptionsButton;
class SelectionMenu;
class StatusLine;
class QAbstractButton;
class RecordedLessons;
class QCloseEvent;
class QTableWidgetItem;
class QTimer;
class two;

// The main window: grade and week choice, subject buttons, the selection list and the save
// folder. A start hands the selection to DownloadWalk, which runs the walk and answers the
// actions on it (stop, retry, open folder).
class MainOrvanta : public QMainWindow, public Ui_MainWindow {
    Q_OBJECT

public:
    // settings: the time-outs of page, playlist and segment fetches (tests shorten them).
    explicit MainOrvanta(QWidget *parent = nullptr, const FetchSettings &settings = {});
    ~MainOrvanta() override;

    QString week_name;
    int grade_id = 0;
    QString grade_name;
    QString subject_name;
    Catalogue subject;
    Selection dict_subject;
    QString download_path;
    QString select_path;
    int combox_index = 0;
    QPointer<two> t;                // the current course picker
    DownM3u8 *d = nullptr;          // the downloader of the latest start (the walk owns it)

    static QString grade_name_of(int grade_id);
    static QString welcome_text();

    // Connects clicked of all thirteen subject buttons to the handler.
    void btn_monitor(void (MainOrvanta::*handler)());
    // Puts the lessons of the course list into one column of the current picker, marking
    // those the download record holds.
    void subject_iterator(int rows, int column, const CourseList &course_list, const RecordedLessons &recorded);
    // The folder chooser of the browse button: (parent, caption, start folder) -> chosen folder,
    // empty when cancelled. Tests replace it.
    std::function<QString(QWidget *, const QString &, const QString &)> folder_chooser;

    // Whether a download walk is running.
    bool downloading() const;
    // The walk of the start button and of retries, and the actions on the selection's rows.
    DownloadWalk *walk() const { return walk_; }
    SelectionMenu *selection_menu() const { return selection_menu_; }
    // The 选项 button; its options() are the speed limit and what follows a walk.
    OptionsButton *options_button() const { return options_button_; }
    // What follows a walk that ended by itself, when the user chose it.
    AfterWalkAction *after_walk() const { return after_walk_; }

public Q_SLOTS:
    void radio_clicked();
    void select_week(int index, bool flag = false);
    void get_subject(int index, const QString &address, bool flag);
    void unselect(const QStringList &tags);
    void btn_signal_slot();
    void btn_signal();
    void down_subject(const QString &lesson_name, const QString &path);
    void delete_slot();
    void clear_table();
    void table_clicked(QTableWidgetItem *item);
    void set_save_path();
    // The save field confirmed (Enter, or focus gone): a folder typed there that exists
    // becomes the save folder and is remembered; any other path is refused and marked.
    void take_typed_folder();
    // The start button: starts a walk through the rows not done in this window; during a
    // walk the button reads "停止下载" and stops it.
    void download();
    // Ends the program as a window close does, without asking (the system or the
    // terminal asks for the end).
    void end_program();
    // As end_program(), for a session that ends (a Windows log-off or shut-down): the
    // process is ended as soon as this returns, so the walk's clean-up is done before.
    void end_with_session();

    // The rows not done in this window, in list order: what a start walks and what is kept
    // for the next run of the program.
    QVector<SelectionEntry> unfinished_entries() const;

protected:
    // Closing during a walk asks first. Closing stops every transfer at once: a page fetch
    // ends quietly, a walk in progress ends without recording its unfinished lesson; the
    // rows not done are kept for the next start and the course picker closes too.
    void closeEvent(QCloseEvent *event) override;

private:
    // The grade, week and subject a picker was opened for: its lessons' own.
    struct PickContext {
        QString grade_name;
        QString week_name;
        QString subject_name;
    };
    // Adds a lesson to the selection and the list under the names of the context; false,
    // with the row lit up, when the lesson is in the list already.
    bool add_lesson(const QString &lesson_name, const QString &path, const PickContext &context);

    using PickerColumns = SubjectRules::PickerColumns;
    // Replaces the current picker with one showing the columns.
    void open_picker(const QString &title, const PickerColumns &columns);

    // A walk through the entries of the rows, as the start button's.
    void retry_rows(const QVector<int> &rows);
    void restore_queue();
    // Whether a row of the saved queue names a grade, week and subject as this window gives
    // them: its grade becomes a folder name, all three part of a file name.
    bool restorable(const SavedQueue::Lesson &lesson) const;
    // The grade folder a walk of the entries writes into: the grade chosen in the window.
    QString grade_folder_for(const QVector<SelectionEntry> &entries) const;
    void store_queue();

    SavedQueue saved_queue_;
    HttpEngine engine_;
    SiteClient site_;
    std::unique_ptr<DuplicatePrompt> prompt_;
    std::unique_ptr<CatalogueSteps> steps_;
    StatusLine *status_ = nullptr;
    SaveFolderField *save_field_ = nullptr;
    DownloadWalk *walk_ = nullptr;
    SelectionList *selection_list_ = nullptr;
    SelectionMenu *selection_menu_ = nullptr;
    OptionsButton *options_button_ = nullptr;
    AfterWalkAction *after_walk_ = nullptr;
    bool ask_before_closing_ = true;
};
