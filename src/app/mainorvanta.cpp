#include "mainorvanta.h"

#include "busycursor.h"
#include "catalogueparser.h"
#include "console.h"
#include "downloadwalk.h"
#include "downm3u8.h"
#include "failurecause.h"
#include "filenames.h"
#include "lessonpage.h"
#include "messageboxprompt.h"
#include "optionsbutton.h"
#include "plaintext.h"
#include "progressdelegate.h"
#include "recordfile.h"
#include "rememberedfolder.h"
#include "settingsfile.h"
#include "selectionmenu.h"
#include "statusline.h"
#include "two.h"
#include "walkoptions.h"
#include "walkprogress.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QColor>
#include <QComboBox>
#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QTimer>
#include <QToolTip>

#include <algorithm>
#include <exception>
#include <functional>
#include <iterator>
#include <optional>

namespace {

const QString kPlaceholder = QStringLiteral("请选择");
const QString kCaption = QStringLiteral("提示");

// The lines of the download record that would name the lesson picked under the column
// header in that grade, week and subject: its file names (today's and earlier ones) with its id.
QStringList record_lines_of(const QString &grade, const QString &week, const QString &subject, const QString &header,
                            const Lesson &lesson)
{
    const QString name = two::lesson_name(header, lesson.title);
    const QString id = LessonPage::lesson_id(lesson.path);
    QStringList lines;
    for (const QString &file_name : QStringList{FileNames::lesson_file_name(grade, week, subject, name)} +
                                        FileNames::earlier_lesson_file_names(grade, week, subject, name))
        lines << RecordFile::line_of(file_name, id);
    return lines;
}

bool is_review_grade(int grade_id)
{
    return grade_id == 10 || grade_id == 12;
}

// The subject buttons in the order the enabling tests them, with the tag each answers to.
struct SubjectButton {
    const char *tag;
    QPushButton *Ui_MainWindow::*button;
};
const SubjectButton kEnablingTable[] = {
    {"yuwen1", &Ui_MainWindow::btn_yw},   {"shuxue1", &Ui_MainWindow::btn_sx}, {"yingyux1", &Ui_MainWindow::btn_en},
    {"daode1", &Ui_MainWindow::btn_df},   {"wuli1", &Ui_MainWindow::btn_wl},   {"huaxue1", &Ui_MainWindow::btn_hx},
    {"shengwu1", &Ui_MainWindow::btn_sw}, {"lishi1", &Ui_MainWindow::btn_ls},  {"dili1", &Ui_MainWindow::btn_dl},
    {"tiyu1", &Ui_MainWindow::btn_ty},    {"yinyue1", &Ui_MainWindow::btn_yy}, {"meishu1", &Ui_MainWindow::btn_ms},
    {"kexue1", &Ui_MainWindow::btn_kx},
};

// Tab goes through the window as it reads: the grades, the subjects, the save and week
// rows, the two buttons, the selection list.
void set_reading_order(Ui_MainWindow &ui)
{
    QWidget *const order[] = {
        ui.radio_1,  ui.radio_2,  ui.radio_3,  ui.radio_4,  ui.radio_5,     ui.radio_6,  ui.radio_7,
        ui.radio_8,  ui.radio_9,  ui.radio_10, ui.radio_12, ui.radio_11,    ui.btn_yw,   ui.btn_sx,
        ui.btn_en,   ui.btn_df,   ui.btn_kx,   ui.btn_wl,   ui.btn_hx,      ui.btn_ls,   ui.btn_dl,
        ui.btn_sw,   ui.btn_yy,   ui.btn_ty,   ui.btn_ms,   ui.le_dz,       ui.btn_dz,   ui.combox_date,
        ui.btn_date, ui.btn_qk,   ui.btn_down, ui.tableWidget,
    };
    for (size_t i = 1; i < std::size(order); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}

// The course list an entry shows first: the list itself, or the first of a sequence.
const CourseList *first_list(const CatalogueEntry &entry)
{
    if (const auto *list = std::get_if<CourseList>(&entry))
        return list;
    const auto &lists = std::get<QVector<CourseList>>(entry);
    return lists.isEmpty() ? nullptr : &lists.first();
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
    const QString remembered = RememberedFolder::load();
    if (!remembered.isEmpty()) {
        download_path = remembered;
        le_dz->setText(remembered);
    }

    combox_date->clear();
    combox_date->addItem(kPlaceholder);

    // Read-only rows: column 4 always holds the lesson name as it was added.
    tableWidget->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tableWidget->setItemDelegateForColumn(4, new ProgressDelegate(tableWidget));
    tableWidget->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tableWidget->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Tab leaves the list for the next widget; the arrow keys move between its rows.
    tableWidget->setTabKeyNavigation(false);
    set_reading_order(*this);

    status_ = new StatusLine(label);
    walk_ = new DownloadWalk(this, *this, site_, engine_, prompt_.get(), *status_);
    walk_->listed = [this](const QString &lesson_name) { return dict_subject.contains(lesson_name); };
    selection_menu_ = new SelectionMenu(
        tableWidget, *walk_,
        {[this](const QVector<int> &rows) { retry_rows(rows); },
         [this](const QVector<int> &rows) { remove_chosen_rows(rows); },
         [this](int row) {
             const SelectionEntry *entry = dict_subject.find(tableWidget->item(row, 4)->text());
             return entry ? site_.lesson_page_url(entry->path) : QString();
         }});
    connect(selection_menu_, &SelectionMenu::addresses_copied, status_,
            [this] { status_->show_notice(tr("已复制")); });
    flash_timer_ = new QTimer(this);
    flash_timer_->setSingleShot(true);
    flash_timer_->setInterval(900);
    connect(flash_timer_, &QTimer::timeout, this, [this] {
        if (!flashed_.isValid())
            return;
        for (int column = 1; column <= 4; ++column) {
            if (QTableWidgetItem *item = tableWidget->item(flashed_.row(), column))
                item->setData(Qt::BackgroundRole, QVariant());
        }
        flashed_ = QPersistentModelIndex();
    });

    connect(btn_group, QOverload<QAbstractButton *>::of(&QButtonGroup::buttonClicked), this,
            &MainOrvanta::radio_clicked);
    connect(combox_date, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this](int index) { select_week(index); });
    btn_monitor(&MainOrvanta::btn_signal_slot);
    connect(btn_qk, &QPushButton::clicked, this, &MainOrvanta::clear_table);
    connect(btn_dz, &QPushButton::clicked, this, &MainOrvanta::set_save_path);
    connect(le_dz, &QLineEdit::editingFinished, this, &MainOrvanta::take_typed_folder);
    // Typing again takes the mark away until the path is confirmed.
    connect(le_dz, &QLineEdit::textEdited, this, [this] { mark_save_field(QString()); });
    // The date row's button opens the week chooser's list, while there is a week in it.
    connect(btn_date, &QPushButton::clicked, this, [this] {
        combox_date->setFocus(Qt::OtherFocusReason);
        combox_date->showPopup();
    });
    const auto follow_weeks = [this] { btn_date->setEnabled(combox_date->count() > 1); };
    connect(combox_date->model(), &QAbstractItemModel::rowsInserted, this, follow_weeks);
    connect(combox_date->model(), &QAbstractItemModel::rowsRemoved, this, follow_weeks);
    connect(combox_date->model(), &QAbstractItemModel::modelReset, this, follow_weeks);
    follow_weeks();
    connect(btn_down, &QPushButton::clicked, this, &MainOrvanta::download);
    connect(tableWidget, &QTableWidget::itemClicked, this, &MainOrvanta::table_clicked);
    restore_queue();

    // The 选项 button under the start button: the speed limit and what follows a walk.
    options_button_ = new OptionsButton(*new WalkOptions(this), centralwidget);
    options_button_->place_under(btn_down);
    // Tab reaches it just before the start button, which keeps the list right after that.
    QWidget::setTabOrder(btn_qk, options_button_);
    QWidget::setTabOrder(options_button_, btn_down);
}

void MainOrvanta::restore_queue()
{
    int restored = 0;
    const auto fits = [this](const SavedQueue::Lesson &lesson) { return restorable(lesson); };
    for (const SavedQueue::Lesson &lesson : saved_queue_.load(fits)) {
        if (!add_lesson(lesson.lesson, lesson.path, {lesson.grade, lesson.week, lesson.subject}))
            continue;
        walk_->mark_waiting(lesson.lesson);
        const int row = tableWidget->rowCount() - 1;
        QTableWidgetItem *item = tableWidget->item(row, 4);
        item->setData(WalkProgress::StateRole, int(WalkProgress::State::Waiting));
        item->setData(WalkProgress::ShareRole, 0.0);
        const QString words = WalkProgress::describe(WalkProgress::State::Waiting);
        WalkProgress::set_row_tooltips(tableWidget, row, words);
        item->setData(Qt::AccessibleTextRole, WalkProgress::accessible_text(lesson.lesson, words));
        ++restored;
    }
    if (restored > 0)
        status_->show_note(tr("已恢复上次未完成的 %1 课").arg(restored));
}

bool MainOrvanta::restorable(const SavedQueue::Lesson &lesson) const
{
    int grade = 1;
    while (grade <= 12 && grade_name_of(grade) != lesson.grade)
        ++grade;
    if (grade > 12)
        return false;
    // A week as a week page lists it: a short name, no path and no control character.
    const QString &week = lesson.week;
    if (is_review_grade(grade) ? !week.isEmpty() : week.size() > 40)
        return false;
    for (const QChar c : week) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c == QLatin1Char('/') || c == QLatin1Char('\\'))
            return false;
    }
    if (week.contains(QStringLiteral("..")))
        return false;
    // A subject as a subject button gives it.
    QStringList subjects{QStringLiteral("道德与法治"), QStringLiteral("思想政治")};
    for (const SubjectButton &row : kEnablingTable)
        subjects << (this->*row.button)->text();
    subjects.removeAll(QStringLiteral("道法"));
    return subjects.contains(lesson.subject);
}

void MainOrvanta::store_queue()
{
    QVector<SavedQueue::Lesson> lessons;
    const QVector<SelectionEntry> unfinished = unfinished_entries();
    for (const SelectionEntry &entry : unfinished) {
        for (int row = 0; row < tableWidget->rowCount(); ++row) {
            if (tableWidget->item(row, 4)->text() != entry.lesson_name)
                continue;
            lessons.append({tableWidget->item(row, 1)->text(), tableWidget->item(row, 2)->text(),
                            tableWidget->item(row, 3)->text(), entry.lesson_name, entry.path});
            break;
        }
    }
    saved_queue_.store(lessons);
}

QVector<SelectionEntry> MainOrvanta::unfinished_entries() const
{
    using State = WalkProgress::State;
    QVector<SelectionEntry> entries;
    for (const SelectionEntry &entry : dict_subject.entries()) {
        const State state = walk_->outcome(entry.lesson_name).state;
        if (state != State::Done && state != State::Skipped)
            entries.append(entry);
    }
    return entries;
}

MainOrvanta::~MainOrvanta()
{
    // The window's widgets outlive this part of it: the save field losing its focus as the
    // window goes must not reach a handler here.
    le_dz->disconnect(this);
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
    static const char *const names[] = {"一年级", "二年级", "三年级", "四年级", "五年级",   "六年级",
                                        "七年级", "八年级", "九年级", "中考复习", "高中课程", "高考复习"};
    if (id < 1 || id > 12)
        return QString();
    return QString::fromUtf8(names[id - 1]);
}

void MainOrvanta::btn_monitor(void (MainOrvanta::*handler)())
{
    for (QPushButton *button : {btn_yw, btn_sx, btn_en, btn_df, btn_kx, btn_wl, btn_hx, btn_sw, btn_ls, btn_dl,
                                btn_ms, btn_ty, btn_yy})
        connect(button, &QPushButton::clicked, this, handler);
}

void MainOrvanta::show_info(QWidget *parent, const QString &text)
{
    PlainText::inform(parent, kCaption, text);
}

void MainOrvanta::radio_clicked()
{
    const int saved_index = combox_index;
    const QString saved_week = week_name;
    const int saved_grade = grade_id;
    const QString saved_grade_name = grade_name;

    combox_index = 0;
    week_name = QString();
    grade_id = btn_group->checkedId();
    grade_name = grade_name_of(grade_id);
    const QString address = site_.catalogue_page_url(grade_id, 1);
    const auto restore = [&] {
        combox_index = saved_index;
        week_name = saved_week;
        grade_id = saved_grade;
        grade_name = saved_grade_name;
        if (checked_grade_) {
            checked_grade_->setChecked(true);
        } else if (QAbstractButton *checked = btn_group->checkedButton()) {
            btn_group->setExclusive(false);
            checked->setChecked(false);
            btn_group->setExclusive(true);
        }
    };
    // Nothing may escape into the event loop: a page that cannot be read leaves the
    // window as it was, as a page that cannot be fetched does.
    run_page_step(address, [this] {
        select_week(1, true);
        checked_grade_ = btn_group->checkedButton();
    }, restore);
}

void MainOrvanta::select_week(int index, bool flag)
{
    const QString address = site_.catalogue_page_url(grade_id, index);
    if (flag) {
        get_subject(index, address, flag); // the grade handler restores its own state
        return;
    }
    // The page is fetched and read before anything changes, so only the chooser has
    // moved: put it back quietly.
    const auto restore = [this] {
        const QSignalBlocker blocker(combox_date);
        combox_date->setCurrentIndex(combox_index);
    };
    run_page_step(address, [&] { get_subject(index, address, flag); }, restore);
}

void MainOrvanta::run_page_step(const QString &address, const std::function<void()> &step,
                                const std::function<void()> &restore)
{
    try {
        step();
    } catch (const PageFetchCancelled &) {
        restore(); // the window is closing: nobody to tell
    } catch (const PageFetchError &error) {
        restore();
        show_info(this, tr("无法打开页面：%1\n%2").arg(error.url(), error.reason()));
    } catch (const std::exception &error) {
        restore();
        show_info(this, QStringLiteral("无法读取页面：") + address + QLatin1Char('\n') + failure_cause(error));
    } catch (...) {
        restore();
        show_info(this, QStringLiteral("无法读取页面：") + address + QLatin1Char('\n') + unknown_failure_cause());
    }
}

void MainOrvanta::get_subject(int index, const QString &address, bool flag)
{
    std::optional<HtmlDocument> document;
    if (flag || index > 0)
        document.emplace(fetch_page(address));

    // Each page is read in full before the window changes, so that a refused page
    // changes nothing.
    if (flag) {
        std::optional<CataloguePage> review;
        QStringList weeks;
        if (is_review_grade(grade_id))
            review = CatalogueParser::parse_review_page(*document);
        else
            weeks = CatalogueParser::parse_weeks(*document);
        combox_date->clear();
        combox_date->addItem(kPlaceholder);
        if (review) {
            replace_catalogue(std::move(*review));
        } else if (weeks.isEmpty()) {
            // Nothing of the grade before applies: no catalogue, and the buttons as a page
            // without subjects leaves them.
            replace_catalogue(CataloguePage());
            QString note = tr("%1暂无课程安排").arg(grade_name);
            const long status = site_.last_status();
            if (status != 0 && (status < 200 || status > 299))
                note += tr("（无法读取页面：服务器回答 HTTP %1）").arg(status);
            status_->show_note(note);
        } else {
            combox_date->addItems(weeks);
        }
        return;
    }
    std::optional<CataloguePage> page;
    if (index > 0)
        page = CatalogueParser::parse_week_page(*document);
    combox_index = index;
    week_name = combox_date->currentText();
    if (page)
        replace_catalogue(std::move(*page));
}

void MainOrvanta::replace_catalogue(CataloguePage page)
{
    subject = std::move(page.catalogue);
    unselect(page.tags);
}

void MainOrvanta::unselect(const QStringList &tags)
{
    for (QPushButton *button : {btn_kx, btn_yy, btn_ms, btn_wl, btn_hx, btn_sw, btn_ls, btn_dl, btn_ty, btn_df})
        button->setEnabled(true);
    for (const SubjectButton &row : kEnablingTable) {
        if (!tags.contains(QString::fromLatin1(row.tag)))
            (this->*row.button)->setEnabled(false);
    }
    if (grade_id > 6)
        btn_en->setEnabled(true);
    if (grade_id > 10)
        btn_df->setEnabled(true);
}

void MainOrvanta::btn_signal_slot()
{
    if (grade_id <= 0) {
        show_info(this, QStringLiteral("请先选择年级。"));
        return;
    }
    if (combox_index > 0 || (combox_index == 0 && is_review_grade(grade_id))) {
        btn_signal();
        return;
    }
    // A grade whose page lists no week has no date to ask for.
    if (combox_date->count() <= 1) {
        show_info(this, QStringLiteral("该年级暂无课程安排。"));
        return;
    }
    show_info(this, QStringLiteral("请先选择日期。"));
}

void MainOrvanta::btn_signal()
{
    auto *button = qobject_cast<QPushButton *>(sender());
    if (!button)
        return;

    subject_name = button->text();
    if (subject_name == QStringLiteral("道法"))
        subject_name = grade_id < 11 ? QStringLiteral("道德与法治") : QStringLiteral("思想政治");
    QString title;
    if (week_name.isEmpty() || week_name == kPlaceholder) {
        week_name = QString();
        title = grade_name + QLatin1Char('-') + subject_name;
    } else {
        title = grade_name + QLatin1Char('-') + week_name + QLatin1Char('-') + subject_name;
    }

    const std::optional<PickerColumns> columns = picker_columns(button);
    if (!columns) {
        show_info(this, QStringLiteral("该学科暂无课程。"));
        return;
    }
    open_picker(title, *columns);
}

QString MainOrvanta::subject_tag(const QPushButton *button) const
{
    if (button == btn_en && grade_id > 6)
        return QStringLiteral("yingyu1");
    if (button == btn_df && grade_id > 10)
        return QStringLiteral("zhengzhi1");
    for (const SubjectButton &row : kEnablingTable) {
        if (this->*row.button == button)
            return QString::fromLatin1(row.tag);
    }
    return QString();
}

std::optional<MainOrvanta::PickerColumns> MainOrvanta::picker_columns(const QPushButton *button) const
{
    const auto entry = subject.constFind(subject_tag(button));
    const CourseList *first = entry == subject.constEnd() ? nullptr : first_list(*entry);
    if (!first)
        return std::nullopt;

    PickerColumns columns;
    const bool english_two_starts = button == btn_en && grade_id > 2 && grade_id < 7;
    if (std::holds_alternative<CourseList>(*entry) && english_two_starts) {
        // The third grade start has a tag of its own; without it, its column stays empty.
        const auto third_grade_start = subject.constFind(QStringLiteral("yingyux3"));
        const CourseList *second =
            third_grade_start == subject.constEnd() ? nullptr : first_list(*third_grade_start);
        columns.headers = QStringList{QStringLiteral("一年级起点"), QStringLiteral("三年级起点")};
        columns.lists = {*first, second ? *second : CourseList()};
    } else if (std::holds_alternative<CourseList>(*entry)) {
        columns.headers = QStringList{first->type};
        columns.lists = {*first};
    } else {
        // A sequence shows its first two lists.
        const auto &lists = std::get<QVector<CourseList>>(*entry);
        columns.headers = QStringList{first->type};
        columns.lists = {*first};
        if (lists.size() >= 2) {
            columns.headers.append(lists[1].type);
            columns.lists.append(lists[1]);
        }
    }
    return columns;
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
    // Lessons the save folder's record holds are marked; the record is read once for all.
    QSet<QString> wanted;
    for (int column = 0; column < columns.lists.size(); ++column) {
        for (const Lesson &lesson : columns.lists[column].lessons) {
            for (const QString &line :
                 record_lines_of(grade_name, week_name, subject_name, columns.headers.value(column), lesson))
                wanted.insert(line);
        }
    }
    const QSet<QString> recorded = RecordFile(download_path + QStringLiteral("/ydown.txt")).find_lines(wanted);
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
                                   const QSet<QString> &recorded)
{
    const QTableWidgetItem *header = t->tableWidget->horizontalHeaderItem(column);
    const int count = std::min(rows, int(course_list.lessons.size()));
    for (int row = 0; row < count; ++row) {
        const Lesson &lesson = course_list.lessons[row];
        auto *item = new QTableWidgetItem(lesson.title + QLatin1Char('#') + lesson.path);
        item->setData(two::TitleRole, lesson.title);
        item->setData(two::PathRole, lesson.path);
        // The cell shows the title alone; the tooltip adds where the lesson's page is.
        item->setData(Qt::AccessibleTextRole, lesson.title);
        QString tooltip = lesson.title + QLatin1Char('\n');
        const QStringList lines =
            record_lines_of(grade_name, week_name, subject_name, header ? header->text() : QString(), lesson);
        if (std::any_of(lines.begin(), lines.end(), [&](const QString &line) { return recorded.contains(line); })) {
            // Already in the save folder: a muted title, and the tooltip says so.
            item->setForeground(t->tableWidget->palette().brush(QPalette::Disabled, QPalette::Text));
            item->setData(Qt::AccessibleDescriptionRole, tr("已下载"));
            tooltip += tr("已下载") + QLatin1Char('\n');
        }
        item->setToolTip(PlainText::tooltip(tooltip + site_.lesson_page_url(lesson.path)));
        t->tableWidget->setItem(row, column, item);
    }
}

void MainOrvanta::down_subject(const QString &lesson_name, const QString &path)
{
    add_lesson(lesson_name, path, {grade_name, week_name, subject_name});
}

bool MainOrvanta::add_lesson(const QString &lesson_name, const QString &path, const PickContext &context)
{
    if (dict_subject.contains(lesson_name)) {
        Console::write_line(QStringLiteral("重复添加。"));
        for (int row = 0; row < tableWidget->rowCount(); ++row) {
            if (tableWidget->item(row, 4)->text() == lesson_name)
                flash_row(row);
        }
        status_->show_notice(tr("已在列表中"));
        return false;
    }
    const QString &grade_name = context.grade_name;
    const QString &week_name = context.week_name;
    const QString &subject_name = context.subject_name;
    const int row = tableWidget->rowCount();
    auto *button = new QPushButton(QStringLiteral("删除"));
    button->resize(45, 30);
    button->setToolTip(tr("从已选课程中删除这一课"));
    // Reached by the Delete key on the row: Tab goes past the list, not through its rows.
    button->setFocusPolicy(Qt::NoFocus);
    connect(button, &QPushButton::clicked, this, &MainOrvanta::delete_slot);
    const QString file_name = FileNames::lesson_file_name(grade_name, week_name, subject_name, lesson_name);
    tableWidget->setRowCount(row + 1);
    tableWidget->setCellWidget(row, 0, button);
    const QString texts[] = {grade_name, week_name, subject_name, lesson_name};
    for (int column = 1; column <= 4; ++column)
        tableWidget->setItem(row, column, new QTableWidgetItem(texts[column - 1]));
    for (int column = 1; column <= 4; ++column)
        tableWidget->item(row, column)->setTextAlignment(Qt::AlignCenter);
    WalkProgress::set_row_tooltips(tableWidget, row);
    dict_subject.append({lesson_name, path, file_name,
                         FileNames::earlier_lesson_file_names(grade_name, week_name, subject_name, lesson_name)});
    // A walk running since before the lesson was deleted may have noted an end under its name.
    walk_->forget(lesson_name);
    return true;
}

void MainOrvanta::delete_slot()
{
    QObject *button = sender();
    for (int row = 0; row < tableWidget->rowCount(); ++row) {
        if (tableWidget->cellWidget(row, 0) == button) {
            remove_rows({row});
            return;
        }
    }
}

void MainOrvanta::remove_rows(QVector<int> rows)
{
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    for (int row : rows) {
        const QString lesson_name = tableWidget->item(row, 4)->text();
        tableWidget->removeRow(row);
        dict_subject.remove(lesson_name);
        walk_->forget(lesson_name);
    }
    status_->drop_link();
}

void MainOrvanta::remove_chosen_rows(const QVector<int> &rows)
{
    if (rows.size() > 1) {
        // As 清空选项 asks: Ctrl+A and Delete must not empty the list by a slip.
        const auto answer = QMessageBox::warning(tableWidget, kCaption, tr("将删除选中的 %1 课").arg(rows.size()),
                                                 QMessageBox::Yes | QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return;
    }
    remove_rows(rows);
}

void MainOrvanta::flash_row(int row)
{
    if (flashed_.isValid()) {
        for (int column = 1; column <= 4; ++column) {
            if (QTableWidgetItem *item = tableWidget->item(flashed_.row(), column))
                item->setData(Qt::BackgroundRole, QVariant());
        }
    }
    QTableWidgetItem *name_item = tableWidget->item(row, 4);
    tableWidget->scrollToItem(name_item);
    for (int column = 1; column <= 4; ++column)
        tableWidget->item(row, column)->setBackground(QColor(0xff, 0xe0, 0x70));
    flashed_ = tableWidget->model()->index(row, 4);
    flash_timer_->start();
}

void MainOrvanta::clear_table()
{
    if (tableWidget->rowCount() == 0)
        return;
    QVector<int> selected;
    for (const QModelIndex &index : tableWidget->selectionModel()->selectedRows())
        selected.append(index.row());
    if (!selected.isEmpty() && selected.size() < tableWidget->rowCount()) {
        // Some rows are selected: the user may mean those, or the whole list.
        QMessageBox box(QMessageBox::Warning, kCaption,
                        tr("已选中 %1 课。要清空选中的课程，还是全部 %2 课？").arg(selected.size()).arg(tableWidget->rowCount()),
                        QMessageBox::NoButton, btn_qk);
        QPushButton *chosen_rows = box.addButton(tr("清空选中的 %1 课").arg(selected.size()), QMessageBox::AcceptRole);
        QPushButton *all_rows = box.addButton(tr("全部清空"), QMessageBox::DestructiveRole);
        box.addButton(QMessageBox::Cancel);
        box.setDefaultButton(chosen_rows);
        box.exec();
        if (box.clickedButton() == chosen_rows)
            remove_rows(selected);
        else if (box.clickedButton() == all_rows)
            clear_all();
        return;
    }
    const auto answer = QMessageBox::warning(btn_qk, kCaption, QStringLiteral("将清空所选课程"),
                                             QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    clear_all();
}

void MainOrvanta::clear_all()
{
    tableWidget->clearContents();
    tableWidget->setRowCount(0);
    status_->show_welcome();
    dict_subject.clear();
    walk_->forget_all();
}

void MainOrvanta::table_clicked(QTableWidgetItem *item)
{
    if (!item)
        return;
    const QTableWidgetItem *name_item = tableWidget->item(item->row(), 4);
    const SelectionEntry *entry = name_item ? dict_subject.find(name_item->text()) : nullptr;
    if (!entry)
        return;
    const QString address = site_.lesson_page_url(entry->path);
    // A walk's progress or summary keeps the status line; the address shows at the row.
    if (!status_->show_link(address))
        QToolTip::showText(QCursor::pos(), PlainText::tooltip(address), tableWidget->viewport(),
                           tableWidget->visualItemRect(item));
}

void MainOrvanta::set_save_path()
{
    // The chooser opens at what the field shows, a path typed there too.
    select_path = le_dz->text();
    const QString start = !select_path.isEmpty()                    ? select_path
                          : download_path == QStringLiteral("D:") ? QStringLiteral("D:/")
                                                                    : download_path;
    const QString chosen = folder_chooser(btn_dz, QStringLiteral("选择保存文件夹"), start);
    mark_save_field(QString());
    if (chosen.isEmpty()) {
        // A cancel changes nothing: the edit shows again the folder that applies.
        le_dz->setText(download_path == QStringLiteral("D:") ? QString() : download_path);
        return;
    }
    download_path = chosen;
    le_dz->setText(download_path);
    RememberedFolder::store(download_path);
}

void MainOrvanta::take_typed_folder()
{
    const QString typed = le_dz->text();
    const QString applying = download_path == QStringLiteral("D:") ? QString() : download_path;
    if (typed.trimmed().isEmpty()) {
        // Nothing typed: the folder that applies comes back.
        le_dz->setText(applying);
        mark_save_field(QString());
        return;
    }
    // The field loses the focus whenever the window does: what was decided stays decided.
    if (typed == applying || typed == refused_folder_)
        return;
    const QFileInfo folder(typed);
    if (!folder.isDir()) {
        mark_save_field(folder.exists() ? tr("不是文件夹") : tr("文件夹不存在"));
        return;
    }
    download_path = QDir::cleanPath(QDir::fromNativeSeparators(typed));
    le_dz->setText(download_path == QStringLiteral("D:") ? QString() : download_path);
    mark_save_field(QString());
    RememberedFolder::store(download_path);
}

void MainOrvanta::mark_save_field(const QString &why)
{
    if (why.isEmpty()) {
        if (refused_folder_.isEmpty())
            return;
        refused_folder_.clear();
        le_dz->setStyleSheet(QString());
        le_dz->setToolTip(QString());
        return;
    }
    refused_folder_ = le_dz->text();
    // A frame and a tint of their own; the field keeps its place and size.
    le_dz->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid #c00000; background: #fff0f0; }"));
    const QString words = why + QStringLiteral("：") + refused_folder_;
    le_dz->setToolTip(PlainText::tooltip(words));
    status_->show_notice(words);
}

QString MainOrvanta::save_root() const
{
    return refused_folder_.isEmpty() ? download_path : refused_folder_;
}

void MainOrvanta::download()
{
    if (walk_->running()) {
        walk_->stop();
        return;
    }
    if (tableWidget->rowCount() == 0) {
        show_info(btn_down, QStringLiteral("没有课程可下载，请添加。"));
        return;
    }
    // A start goes on where the last one ended: rows done in this window stay as they are.
    const QVector<SelectionEntry> entries = unfinished_entries();
    if (entries.isEmpty()) {
        show_info(btn_down, tr("所选课程都已下载完成。"));
        return;
    }
    // The walk goes through these rows into the grade folder current at the click; a row
    // deleted meanwhile leaves the walk, while picks and grade clicks count for the next start.
    walk_->run(entries, save_root(), grade_folder_for(entries), d);
}

QString MainOrvanta::grade_folder_for(const QVector<SelectionEntry> &entries) const
{
    if (!grade_name.isEmpty() || entries.isEmpty())
        return grade_name;
    // No grade chosen since the start (rows restored from the last run): the lessons go
    // into the folder of the grade they were picked under.
    for (int row = 0; row < tableWidget->rowCount(); ++row) {
        if (tableWidget->item(row, 4)->text() == entries.first().lesson_name)
            return tableWidget->item(row, 1)->text();
    }
    return grade_name;
}

void MainOrvanta::retry_rows(const QVector<int> &rows)
{
    QVector<SelectionEntry> entries;
    for (int row : rows) {
        if (const SelectionEntry *entry = dict_subject.find(tableWidget->item(row, 4)->text()))
            entries.append(*entry);
    }
    // The summary then tells of the whole list, not only of the rows tried again.
    walk_->run(entries, save_root(), grade_folder_for(entries), d, DownloadWalk::Sum::WholeList);
}

HtmlDocument MainOrvanta::fetch_page(const QString &url)
{
    const BusyCursor busy;
    return site_.get_html(url);
}

void MainOrvanta::end_program()
{
    ask_before_closing_ = false;
    // A question or message still open (the duplicate prompt, the walk's failures, the
    // question before closing, the folder chooser) would keep the program running: each is
    // dismissed first. The question before closing then lets its close go on.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *dialog = qobject_cast<QDialog *>(widget);
        if (dialog && dialog->isVisible())
            dialog->done(QDialog::Rejected);
    }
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
        QMessageBox box(QMessageBox::Warning, kCaption, tr("正在下载，确定停止并退出吗？"),
                        QMessageBox::Yes | QMessageBox::No, this);
        box.setTextFormat(Qt::PlainText);
        box.setDefaultButton(QMessageBox::No);
        // An end request while the question is open (a signal, the session ending) dismisses
        // it and stands for Yes: the window's own close() is refused while this one runs.
        if (box.exec() != QMessageBox::Yes && ask_before_closing_) {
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
