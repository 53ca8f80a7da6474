#include "mainorvanta.h"

#include "afterwalkaction.h"
#include "cataloguesteps.h"
#include "console.h"
#include "downloadwalk.h"
#include "downm3u8.h"
#include "messageboxprompt.h"
#include "optionsbutton.h"
#include "plaintext.h"
#include "recordedlessons.h"
#include "savefolderfield.h"
#include "settingsfile.h"
#include "selectionlist.h"
#include "selectionmenu.h"
#include "statusline.h"
#include "tipbox.h"
#include "two.h"
#include "walkoptions.h"
#include "walkprogress.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QFileDialog>
#include <QPushButton>
#include <QTableWidget>
#include <QToolTip>

#include <algorithm>
#include <optional>

namespace {

using Subject = SubjectRules::Subject;

// The window's button of each subject, in the order their clicks are connected.
struct SubjectButton {
    Subject subject;
    QPushButton *Ui_MainWindow::*button;
};
const SubjectButton kSubjectButtons[] = {
    {Subject::Chinese, &Ui_MainWindow::btn_yw},   {Subject::Mathematics, &Ui_MainWindow::btn_sx},
    {Subject::English, &Ui_MainWindow::btn_en},   {Subject::Civics, &Ui_MainWindow::btn_df},
    {Subject::Science, &Ui_MainWindow::btn_kx},   {Subject::Physics, &Ui_MainWindow::btn_wl},
    {Subject::Chemistry, &Ui_MainWindow::btn_hx}, {Subject::Biology, &Ui_MainWindow::btn_sw},
    {Subject::History, &Ui_MainWindow::btn_ls},   {Subject::Geography, &Ui_MainWindow::btn_dl},
    {Subject::Art, &Ui_MainWindow::btn_ms},       {Subject::PhysicalEducation, &Ui_MainWindow::btn_ty},
    {Subject::Music, &Ui_MainWindow::btn_yy},
};

std::optional<Subject> subject_of(const Ui_MainWindow &ui, const QObject *button)
{
    for (const SubjectButton &row : kSubjectButtons) {
        if (ui.*row.button == button)
            return row.subject;
    }
    return std::nullopt;
}

} // namespace

MainOrvanta::MainOrvanta(QWidget *parent, const FetchSettings &settings)
    : QMainWindow(parent),
      folder_chooser([](QWidget *owner, const QString &caption, const QString &start) {
          return QFileDialog::getExistingDirectory(owner, caption, start);
      }),
      engine_(settings),
      site_(SiteClient::base_address(), engine_),
      prompt_(std::make_unique<MessageBoxPrompt>())
{
    setupUi(this);

    week_name = QString();
    grade_id = 0;
    grade_name = QString();
    subject_name = QString();
    subject = Catalogue();
    dict_subject = Selection();
    download_path = QStringLiteral("D:");
    select_path = QString();
    combox_index = 0;
    // Before anything reads the settings.
    SettingsFile::guard();

    combox_date->clear();
    combox_date->addItem(CatalogueSteps::placeholder());


    status_ = new StatusLine(label);
    steps_ = std::make_unique<CatalogueSteps>(*this, site_, *status_);
    save_field_ = new SaveFolderField(le_dz, btn_dz, download_path, select_path, folder_chooser, *status_);
    selection_list_ = new SelectionList(tableWidget, dict_subject);
    connect(selection_list_, &SelectionList::removed, this, [this](const QStringList &lesson_names) {
        for (const QString &lesson_name : lesson_names)
            walk_->forget(lesson_name);
        status_->drop_link();
    });
    connect(selection_list_, &SelectionList::cleared, this, [this] {
        status_->show_welcome();
        walk_->forget_all();
    });
    walk_ = new DownloadWalk(btn_down, *selection_list_, site_, engine_, prompt_.get(), *status_);
    connect(walk_, &DownloadWalk::downloader_changed, this, [this](DownM3u8 *downloader) { d = downloader; });
    // The start button stops the walk while it runs.
    const QString start_tooltip = btn_down->toolTip();
    connect(walk_, &DownloadWalk::started, this, [this] {
        btn_down->setText(DownloadWalk::stop_text());
        btn_down->setToolTip(tr("停止下载：正在传输的分段立即中止，已下载的分段保留，下次下载时继续"));
    });
    connect(walk_, &DownloadWalk::finished, this, [this, start_tooltip] {
        btn_down->setText(DownloadWalk::start_text());
        btn_down->setToolTip(start_tooltip);
    });
    selection_menu_ = new SelectionMenu(tableWidget, *selection_list_, *walk_,
                                        {[this](const QVector<int> &rows) { retry_rows(rows); },
                                         [this](const QVector<int> &rows) { selection_list_->remove_chosen_rows(rows); },
                                         [this](int row) {
                                             return site_.lesson_page_url(selection_list_->entry(row).path);
                                         }});
    connect(selection_menu_, &SelectionMenu::addresses_copied, status_,
            [this] { status_->show_notice(tr("已复制")); });

    connect(btn_group, QOverload<QAbstractButton *>::of(&QButtonGroup::buttonClicked), this,
            &MainOrvanta::radio_clicked);
    connect(combox_date, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this](int index) { select_week(index); });
    btn_monitor(&MainOrvanta::btn_signal_slot);
    connect(btn_qk, &QPushButton::clicked, this, &MainOrvanta::clear_table);
    connect(btn_down, &QPushButton::clicked, this, &MainOrvanta::download);
    connect(tableWidget, &QTableWidget::itemClicked, this, &MainOrvanta::table_clicked);
    restore_queue();

    // The 选项 button under the start button: the speed limit and what follows a walk.
    options_button_ = new OptionsButton(*new WalkOptions(this), centralwidget);
    options_button_->place_under(btn_down);
    // Tab reaches it just before the start button, which keeps the list right after that.
    QWidget::setTabOrder(btn_qk, options_button_);
    QWidget::setTabOrder(options_button_, btn_down);
    WalkOptions &options = options_button_->options();
    engine_.set_receive_limit(options.speed_limit());
    connect(&options, &WalkOptions::speed_limit_changed, this, [this](qint64 limit) { engine_.set_receive_limit(limit); });
    // The queue is kept before the computer may go to sleep or shut down.
    connect(walk_, &DownloadWalk::ended_by_itself, this, &MainOrvanta::store_queue);
    after_walk_ = new AfterWalkAction(*walk_, options, *status_, this);
}

void MainOrvanta::restore_queue()
{
    int restored = 0;
    const auto fits = [this](const SavedQueue::Lesson &lesson) { return restorable(lesson); };
    for (const SavedQueue::Lesson &lesson : saved_queue_.load(fits)) {
        if (!add_lesson(lesson.lesson, lesson.path, {lesson.grade, lesson.week, lesson.subject}))
            continue;
        walk_->mark_waiting(lesson.lesson);
        selection_list_->show_state(lesson.lesson, LessonState::Waiting, 0, WalkProgress::describe(LessonState::Waiting));
        ++restored;
    }
    if (restored > 0)
        status_->show_note(tr("已恢复上次未完成的 %1 课").arg(restored));
}

bool MainOrvanta::restorable(const SavedQueue::Lesson &lesson) const
{
    return SubjectRules::could_be_picked(lesson.grade, lesson.week, lesson.subject);
}

void MainOrvanta::store_queue()
{
    QVector<SavedQueue::Lesson> lessons;
    for (const SelectionEntry &entry : unfinished_entries())
        lessons.append({entry.grade_name, entry.week_name, entry.subject_name, entry.lesson_name, entry.path});
    saved_queue_.store(lessons);
}

QVector<SelectionEntry> MainOrvanta::unfinished_entries() const
{
    QVector<SelectionEntry> entries;
    for (const SelectionEntry &entry : dict_subject.entries()) {
        const LessonState state = walk_->outcome(entry.lesson_name).state;
        if (state != LessonState::Done && state != LessonState::Skipped)
            entries.append(entry);
    }
    return entries;
}

MainOrvanta::~MainOrvanta()
{
    // The window's widgets outlive this part of it: the save field losing its focus as the
    // window goes must not reach a handler here.
    le_dz->disconnect(save_field_);
    delete t.data();
}

QString MainOrvanta::welcome_text()
{
    return StatusLine::welcome_text();
}

bool MainOrvanta::downloading() const
{
    return walk_->running();
}

QString MainOrvanta::grade_name_of(int id)
{
    return SubjectRules::grade_name(id);
}

void MainOrvanta::btn_monitor(void (MainOrvanta::*handler)())
{
    for (const SubjectButton &row : kSubjectButtons)
        connect(this->*row.button, &QPushButton::clicked, this, handler);
}

void MainOrvanta::radio_clicked()
{
    steps_->grade_clicked();
}

void MainOrvanta::select_week(int index, bool flag)
{
    steps_->week_chosen(index, flag);
}

void MainOrvanta::get_subject(int index, const QString &address, bool flag)
{
    steps_->load(index, address, flag);
}

void MainOrvanta::unselect(const QStringList &tags)
{
    for (const SubjectButton &row : kSubjectButtons) {
        QPushButton *button = this->*row.button;
        // The button's own state, whatever the widgets around it.
        const bool enabled = button->isEnabledTo(button->parentWidget());
        button->setEnabled(SubjectRules::enabled_after(row.subject, enabled, tags, grade_id));
    }
}

void MainOrvanta::btn_signal_slot()
{
    if (grade_id <= 0) {
        TipBox::inform(this, QStringLiteral("请先选择年级。"));
        return;
    }
    if (combox_index > 0 || (combox_index == 0 && SubjectRules::is_review_grade(grade_id))) {
        btn_signal();
        return;
    }
    // A grade whose page lists no week has no date to ask for.
    if (combox_date->count() <= 1) {
        TipBox::inform(this, QStringLiteral("该年级暂无课程安排。"));
        return;
    }
    TipBox::inform(this, QStringLiteral("请先选择日期。"));
}

void MainOrvanta::btn_signal()
{
    const std::optional<Subject> pressed = subject_of(*this, sender());
    if (!pressed)
        return;

    subject_name = SubjectRules::subject_name(*pressed, grade_id);
    QString title;
    if (week_name.isEmpty() || week_name == CatalogueSteps::placeholder()) {
        week_name = QString();
        title = grade_name + QLatin1Char('-') + subject_name;
    } else {
        title = grade_name + QLatin1Char('-') + week_name + QLatin1Char('-') + subject_name;
    }

    const std::optional<PickerColumns> columns = SubjectRules::picker_columns(subject, *pressed, grade_id);
    if (!columns) {
        TipBox::inform(this, QStringLiteral("该学科暂无课程。"));
        return;
    }
    open_picker(title, *columns);
}

void MainOrvanta::open_picker(const QString &title, const PickerColumns &columns)
{
    int rows = 0;
    for (const CourseList &list : columns.lists)
        rows = std::max(rows, int(list.lessons.size()));
    const int column_count = columns.headers.size();
    const int width = column_count * 300;
    const int height = (rows + 2) * 35;

    if (t) {
        // The old picker may be in the middle of emitting: delete it later, not under its own call.
        t->disconnect(this);
        t->close();
        t->deleteLater();
    }
    t = new two(rows, column_count, width, height, title);
    t->tableWidget->setHorizontalHeaderLabels(columns.headers);
    // Lessons the save folder's record holds are marked.
    const RecordedLessons recorded(download_path + QStringLiteral("/ydown.txt"), grade_name, week_name, subject_name,
                                   columns.headers, columns.lists);
    for (int column = 0; column < columns.lists.size(); ++column)
        subject_iterator(rows, column, columns.lists[column], recorded);
    // A lesson keeps the grade, week and subject it was listed under, whatever the window
    // has moved on to since.
    const PickContext context{grade_name, week_name, subject_name};
    connect(t, &two::select_signal, this,
            [this, context](const QString &lesson_name, const QString &path) { add_lesson(lesson_name, path, context); });
    t->show();
}

void MainOrvanta::subject_iterator(int rows, int column, const CourseList &course_list,
                                   const RecordedLessons &recorded)
{
    const QTableWidgetItem *header_item = t->tableWidget->horizontalHeaderItem(column);
    const QString header = header_item ? header_item->text() : QString();
    const int count = std::min(rows, int(course_list.lessons.size()));
    for (int row = 0; row < count; ++row) {
        const Lesson &lesson = course_list.lessons[row];
        t->set_lesson(row, column, lesson.title, lesson.path, recorded.contains(header, lesson),
                      site_.lesson_page_url(lesson.path));
    }
}

void MainOrvanta::down_subject(const QString &lesson_name, const QString &path)
{
    add_lesson(lesson_name, path, {grade_name, week_name, subject_name});
}

bool MainOrvanta::add_lesson(const QString &lesson_name, const QString &path, const PickContext &context)
{
    if (!selection_list_->add(lesson_name, path, context.grade_name, context.week_name, context.subject_name)) {
        Console::write_line(QStringLiteral("重复添加。"));
        status_->show_notice(tr("已在列表中"));
        return false;
    }
    // A walk running since before the lesson was deleted may have noted an end under its name.
    walk_->forget(lesson_name);
    return true;
}

void MainOrvanta::delete_slot()
{
    selection_list_->remove_rows({selection_list_->row_of_button(sender())});
}

void MainOrvanta::clear_table()
{
    selection_list_->clear_asking(btn_qk);
}

void MainOrvanta::table_clicked(QTableWidgetItem *item)
{
    if (!item || item->row() >= selection_list_->row_count())
        return;
    const QString address = site_.lesson_page_url(selection_list_->entry(item->row()).path);
    // A walk's progress or summary keeps the status line; the address shows at the row.
    if (!status_->show_link(address))
        QToolTip::showText(QCursor::pos(), PlainText::tooltip(address), tableWidget->viewport(),
                           tableWidget->visualItemRect(item));
}

void MainOrvanta::set_save_path()
{
    save_field_->browse();
}

void MainOrvanta::take_typed_folder()
{
    save_field_->take_typed();
}

void MainOrvanta::download()
{
    if (walk_->running()) {
        walk_->stop();
        return;
    }
    if (tableWidget->rowCount() == 0) {
        TipBox::inform(btn_down, QStringLiteral("没有课程可下载，请添加。"));
        return;
    }
    // A start goes on where the last one ended: rows done in this window stay as they are.
    const QVector<SelectionEntry> entries = unfinished_entries();
    if (entries.isEmpty()) {
        TipBox::inform(btn_down, tr("所选课程都已下载完成。"));
        return;
    }
    // The walk goes through these rows into the grade folder current at the click; a row
    // deleted meanwhile leaves the walk, while picks and grade clicks count for the next start.
    walk_->run(entries, save_field_->save_root(), grade_folder_for(entries));
}

QString MainOrvanta::grade_folder_for(const QVector<SelectionEntry> &entries) const
{
    if (!grade_name.isEmpty() || entries.isEmpty())
        return grade_name;
    // No grade chosen since the start (rows restored from the last run): the lessons go
    // into the folder of the grade they were picked under.
    return entries.first().grade_name;
}

void MainOrvanta::retry_rows(const QVector<int> &rows)
{
    QVector<SelectionEntry> entries;
    for (int row : rows)
        entries.append(selection_list_->entry(row));
    // The summary then tells of the whole list, not only of the rows tried again.
    walk_->run(entries, save_field_->save_root(), grade_folder_for(entries), DownloadWalk::Sum::WholeList);
}

void MainOrvanta::end_program()
{
    ask_before_closing_ = false;
    // A question or message still open (the duplicate prompt, the walk's failures, the
    // question before closing, the folder chooser) would keep the program running: each is
    // dismissed first. The question before closing then lets its close go on.
    TipBox::dismiss_all();
    // A request while the program already ends (a second Ctrl+C during the clean-up) finds
    // the window closed: the end under way goes on as it was.
    if (isVisible())
        close();
}

void MainOrvanta::end_with_session()
{
    end_program();
    walk_->abandon();
}

void MainOrvanta::closeEvent(QCloseEvent *event)
{
    if (walk_->running() && ask_before_closing_) {
        // An end request while the question is open (a signal, the session ending) dismisses
        // it and stands for Yes: the window's own close() is refused while this one runs.
        if (!TipBox::ask(this, tr("正在下载，确定停止并退出吗？"), true) && ask_before_closing_) {
            event->ignore();
            return;
        }
    }
    walk_->abort_for_close();
    engine_.abort_all();
    store_queue();
    if (t)
        t->close();
    QMainWindow::closeEvent(event);
}
