#include "consolecapture.h"
#include "downloadwalk.h"
#include "filelinks.h"
#include "filenames.h"
#include "fixturepages.h"
#include "lessonchoice.h"
#include "modalanswerer.h"
#include "programend.h"
#include "opaquesegments.h"
#include "progressdelegate.h"
#include "recordfile.h"
#include "lessoncache.h"
#include "lessonfailure.h"
#include "lessonweekfixture.h"
#include "lessonmerge.h"
#include "savedqueue.h"
#include "qttranslation.h"
#include "rememberedfolder.h"
#include "selectionmenu.h"
#include "settingsfile.h"
#include "shorttimeouts.h"
#include "testfiles.h"
#include "tooltiptext.h"
#include "two.h"
#include "walklock.h"
#include "walkprogress.h"

#include <QAccessible>
#include <QAction>
#include <QButtonGroup>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QImage>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QToolTip>
#include <QtTest>

#include <csignal>
#include <atomic>
#include <functional>
#include <memory>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <sys/stat.h>
#endif

using fixture_pages::Course;
using fixture_pages::Subject;

namespace {

// Where the default save root "D:" leads while it lives: on Windows the root of a drive D:
// made for the test over place, elsewhere a folder named "D:" in place, the working folder.
class DriveD {
public:
    DriveD(const QString &place, bool present)
    {
#ifdef Q_OS_WIN
        // A real drive D: is never written to, nor taken away.
        usable_ = GetDriveTypeW(L"D:\\") == DRIVE_NO_ROOT_DIR;
        root_ = place;
        if (usable_ && present) {
            mapped_ = DefineDosDeviceW(0, L"D:", QDir::toNativeSeparators(place).toStdWString().c_str()) != 0;
            // Some systems (Wine) accept the definition and make no drive of it.
            usable_ = mapped_ && GetDriveTypeW(L"D:\\") != DRIVE_NO_ROOT_DIR;
        }
#else
        previous_ = QDir::currentPath();
        QDir::setCurrent(place);
        root_ = place + QStringLiteral("/D:");
        if (present)
            QDir().mkdir(root_);
#endif
    }
    ~DriveD()
    {
#ifdef Q_OS_WIN
        if (mapped_)
            DefineDosDeviceW(DDD_REMOVE_DEFINITION, L"D:", nullptr);
#else
        QDir::setCurrent(previous_);
#endif
    }
    DriveD(const DriveD &) = delete;
    DriveD &operator=(const DriveD &) = delete;

    bool usable() const { return usable_; }
    // The folder "D:/" names.
    QString root() const { return root_; }

private:
    QString root_;
    QString previous_;
    bool usable_ = true;
    bool mapped_ = false;
};

} // namespace

// The whole road in the real main window against a fixture course site on 127.0.0.1:
// grade, week, subject, picks, start; then the files, the record and what the user saw.
//
// The save folder: remembered across starts whatever it was, missing or held by another
// program, and the default "D:".
class TestWalkSaveFolder : public QObject, protected LessonWeekFixture {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init() { set_up(); }
    void cleanup() { tear_down(); }

    void save_folder_is_remembered_data();
    void save_folder_is_remembered();
    void remembered_folder_of_any_kind_starts_cleanly_data();
    void remembered_folder_of_any_kind_starts_cleanly();
    void missing_save_root_starts_nothing_data();
    void missing_save_root_starts_nothing();
    void a_held_folder_is_named_as_written_data();
    void a_held_folder_is_named_as_written();
    void default_save_root_is_the_drive_root_data();
    void default_save_root_is_the_drive_root();
};

void TestWalkSaveFolder::initTestCase()
{
    serve_opaque_segments();
    // As the program does at start-up: the message boxes' own buttons speak Chinese.
    QVERIFY2(install_qt_chinese(*qApp), "Qt's Chinese translation is missing (./scripts/install-deps.sh)");
}

void TestWalkSaveFolder::save_folder_is_remembered_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<bool>("removed");
    QTest::addColumn<QString>("next_start");
    QTest::newRow("chosen folder") << "kept" << false << "kept";
    QTest::newRow("folder removed since") << "gone" << true << "gone";
    QTest::newRow("chooser cancelled on an empty edit") << QString() << false << "D:";
}

// The folder chosen in one window is where the next window starts; one that has gone
// since gets the missing-folder message at start and nothing else.
void TestWalkSaveFolder::save_folder_is_remembered()
{
    QFETCH(QString, chosen);
    QFETCH(bool, removed);
    QFETCH(QString, next_start);
    const auto in_root = [this](const QString &name) {
        return name.isEmpty() || name == "D:" ? name : save_root_->filePath(name);
    };
    if (!chosen.isEmpty())
        QDir().mkpath(in_root(chosen));
    window_.reset();
    settings_ = std::make_unique<ScratchSettings>(); // forgets the folder chosen in init()
    {
        MainOrvanta first(nullptr, short_timeouts());
        const QString folder = in_root(chosen);
        first.folder_chooser = [folder](QWidget *, const QString &, const QString &) { return folder; };
        first.btn_dz->click();
        // A cancelled chooser keeps the default.
        QCOMPARE(first.download_path, folder.isEmpty() ? QStringLiteral("D:") : folder);
    }
    if (removed)
        QVERIFY(QDir(in_root(chosen)).removeRecursively());

    window_ = std::make_unique<MainOrvanta>(nullptr, short_timeouts());
    window_->show();
    QCOMPARE(window_->download_path, in_root(next_start));
    QCOMPARE(window_->le_dz->text(), next_start == "D:" ? QString() : in_root(next_start));
    QVERIFY2(QSettings().fileName().startsWith(settings_->path()), qPrintable(QSettings().fileName()));

    QString started_at;
    window_->folder_chooser = [&](QWidget *, const QString &, const QString &start) {
        started_at = start;
        return QString();
    };
    window_->btn_dz->click();
    QCOMPARE(started_at, next_start == "D:" ? QStringLiteral("D:/") : in_root(next_start));

    if (!removed)
        return;
    choose_lessons({"1001"});
    site_->clear_requests();
    ModalAnswerer answerer;
    window_->btn_down->click();
    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(answerer.seen[0].text, "找不到保存文件夹“" + in_root(chosen) + "”。\n请点击“浏览”选择保存文件夹。");
    QCOMPARE(site_->requests(), QStringList());
    QVERIFY(!QFileInfo::exists(in_root(chosen)));
}

// Whatever the settings hold as the folder chosen last, the window starts with it as it
// is and nothing runs: a folder named with shell syntax is downloaded into and handed to
// the file manager whole; a file, a link to nowhere or a path too long for the system gets
// the missing-folder message at start; a value that is no text is no folder.
void TestWalkSaveFolder::remembered_folder_of_any_kind_starts_cleanly_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("walks");
    QTest::newRow("a folder named with shell syntax") << "shell" << true;
    QTest::newRow("a link to a folder") << "link" << true;
    QTest::newRow("a file") << "file" << false;
    QTest::newRow("a link to nowhere") << "dangling" << false;
    QTest::newRow("5,000 characters") << "long" << false;
    QTest::newRow("no text") << "list" << false;
}

void TestWalkSaveFolder::remembered_folder_of_any_kind_starts_cleanly()
{
    QFETCH(QString, kind);
    QFETCH(bool, walks);
    const QString marker = save_root_->filePath("ran");
    QString folder;
    if (kind == "shell") {
#ifdef Q_OS_WIN
        folder = save_root_->filePath("it's $(touch ran) `touch ran`; & -rf %PATH%");
#else
        folder = save_root_->filePath("it's \"x\" $(touch ran) `touch ran`; & -rf\nb");
#endif
        QVERIFY(QDir().mkpath(folder));
    } else if (kind == "link" || kind == "dangling") {
        if (!symbolic_links_missing().isEmpty())
            QSKIP(qPrintable(symbolic_links_missing()));
        QVERIFY(QDir().mkpath(save_root_->filePath("real")));
        folder = save_root_->filePath("linked");
        QVERIFY(make_symbolic_link(save_root_->filePath(kind == "link" ? "real" : "nowhere"), folder));
    } else if (kind == "file") {
        folder = save_root_->filePath("file.txt");
        write_file(folder, "a file");
    } else if (kind == "long") {
        folder = save_root_->path() + "/" + QString(5000, QLatin1Char('x'));
    }
    window_.reset();
    settings_ = std::make_unique<ScratchSettings>();
    if (kind == "list")
        QSettings().setValue(QStringLiteral("save_folder"), QStringList{"a", "b"}); // edited by hand
    else
        RememberedFolder::store(folder);

    window_ = std::make_unique<MainOrvanta>(nullptr, short_timeouts());
    window_->walk()->file_manager.open = [this](const QString &opened_folder, const QString &file) {
        opened_.append({opened_folder, file});
    };
    window_->show();
    QCOMPARE(window_->download_path, kind == "list" ? QStringLiteral("D:") : folder);
    QCOMPARE(window_->le_dz->text(), kind == "list" ? QString() : folder);

    choose_lessons({"1001"});
    site_->clear_requests();
    ModalAnswerer answerer;
    window_->btn_down->click();
    QVERIFY(!QFileInfo::exists(marker));
    QVERIFY(!QFileInfo::exists(QDir::current().filePath("ran")));
    if (!walks) {
        QCOMPARE(answerer.seen.size(), 1);
        QCOMPARE(answerer.seen[0].text,
                 "找不到保存文件夹“" + window_->download_path + "”。\n请点击“浏览”选择保存文件夹。");
        QCOMPARE(site_->requests(), QStringList());
        return;
    }
    QCOMPARE(answerer.seen.size(), 0);
    const QString grade_folder = folder + "/" + kGrade;
    QCOMPARE(read_file(grade_folder + "/" + file_name("1001") + ".mp4"), expected_output("1001"));
    Q_EMIT window_->label->linkActivated(QStringLiteral("folder"));
    QCOMPARE(opened_.size(), 1);
    QCOMPARE(opened_[0].first, grade_folder);
}

void TestWalkSaveFolder::missing_save_root_starts_nothing_data()
{
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("message");
    const QString tail = "\n请点击“浏览”选择保存文件夹。";
    QTest::newRow("folder not there") << "gone" << "找不到保存文件夹“%1”。" + tail;
    QTest::newRow("a file") << "file.txt" << "找不到保存文件夹“%1”。" + tail;
    QTest::newRow("none chosen") << QString() << "还没有选择保存地址。" + tail;
    // A folder's name is shown as written, never as HTML that loads an image.
    QTest::newRow("an image tag") << "{image}" << "找不到保存文件夹“%1”。" + tail;
}

void TestWalkSaveFolder::missing_save_root_starts_nothing()
{
    QFETCH(QString, root);
    QFETCH(QString, message);
    QFile(save_root_->filePath("file.txt")).open(QIODevice::WriteOnly);
    QTemporaryDir images;
    root.replace("{image}", image_tag(images.path()));
    const QString chosen = root.isEmpty() ? QString() : save_root_->filePath(root);
    window_->folder_chooser = [chosen](QWidget *, const QString &, const QString &) { return chosen; };
    window_->le_dz->clear();
    window_->btn_dz->click();
    // A cancelled chooser changes nothing, so no click leaves the save root empty.
    if (chosen.isEmpty())
        window_->download_path.clear();
    QCOMPARE(window_->download_path, chosen);
    choose_lessons({"1001"});
    site_->clear_requests();
    const QString title = window_->windowTitle();

    ModalAnswerer answerer;
    window_->btn_down->click();

    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(answerer.seen[0].caption, QStringLiteral("提示"));
    QCOMPARE(answerer.seen[0].icon, QMessageBox::Information);
    QCOMPARE(answerer.seen[0].parent, window_->btn_down);
    QCOMPARE(answerer.seen[0].text, message.arg(chosen));
    QCOMPARE(answerer.seen[0].text_format, Qt::PlainText);
    QVERIFY(!window_->d);
    QCOMPARE(site_->requests(), QStringList());
    QCOMPARE(QDir(save_root_->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{"file.txt"});
    QCOMPARE(state_of("1001"), State::None);
    QCOMPARE(window_->windowTitle(), title);
    QVERIFY(window_->btn_down->isEnabled());
}

void TestWalkSaveFolder::a_held_folder_is_named_as_written_data()
{
    QTest::addColumn<bool>("busy");
    QTest::newRow("held by another walk") << true;
    QTest::newRow("a folder at the lock's name") << false;
}

// A save folder named with an image tag: the message that another walk holds it, or that
// something stands at the lock's name, shows its path as written.
void TestWalkSaveFolder::a_held_folder_is_named_as_written()
{
#ifdef Q_OS_WIN
    QSKIP("Windows allows no < > or \" in a folder's name");
#endif
    QFETCH(bool, busy);
    const QString folder = save_root_->filePath("<img src=\"dot.png\">");
    QVERIFY(QDir().mkpath(folder));
    image_tag(folder);
    WalkLock other(folder);
    if (busy)
        QCOMPARE(int(other.acquire()), int(WalkLock::Outcome::Held));
    else
        QVERIFY(QDir().mkpath(other.path() + "/kept"));
    window_->folder_chooser = [folder](QWidget *, const QString &, const QString &) { return folder; };
    window_->btn_dz->click();
    choose_lessons({"1001"});
    site_->clear_requests();

    ModalAnswerer answerer;
    window_->btn_down->click();

    QCOMPARE(answerer.seen.size(), 1);
    const QString text = answerer.seen[0].text;
    QVERIFY2(busy ? text == "另一个窗口正在向此文件夹下载。\n" + folder + "\n锁文件：" + other.path()
                  : text.startsWith(other.path() + " 是一个不空的文件夹"),
             qPrintable(text));
    QCOMPARE(answerer.seen[0].text_format, Qt::PlainText);
    QCOMPARE(site_->requests(), QStringList());
}

void TestWalkSaveFolder::default_save_root_is_the_drive_root_data()
{
    QTest::addColumn<bool>("present");
    QTest::newRow("drive there") << true;
    QTest::newRow("no such drive") << false;
}

// Before a folder is chosen, downloads go to "D:/<grade>/…": the root of drive D on
// Windows. Without that drive the start is refused like any missing folder.
void TestWalkSaveFolder::default_save_root_is_the_drive_root()
{
    QFETCH(bool, present);
    QTemporaryDir place;
    DriveD drive(place.path(), present);
    if (!drive.usable())
        QSKIP("this machine has a drive D: of its own, or cannot make one for the test");
    // A first start on this machine: no folder chosen before, none remembered.
    window_.reset();
    settings_ = std::make_unique<ScratchSettings>();
    window_ = std::make_unique<MainOrvanta>(nullptr, short_timeouts());
    window_->show();
    QCOMPARE(window_->download_path, QStringLiteral("D:"));
    choose_lessons({"1001"});
    site_->clear_requests();

    ConsoleCapture console;
    ModalAnswerer answerer;
    window_->btn_down->click();

    if (!present) {
        QCOMPARE(answerer.seen.size(), 1);
        QCOMPARE(answerer.seen[0].text, QStringLiteral("找不到保存文件夹“D:”。\n请点击“浏览”选择保存文件夹。"));
        QCOMPARE(site_->requests(), QStringList());
        QCOMPARE(QDir(place.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
        return;
    }
    QCOMPARE(answerer.seen.size(), 0);
    QByteArray expected;
    for (int i = 1; i <= 3; ++i)
        expected += segment_bytes("1001", i);
    QCOMPARE(read_file(drive.root() + "/" + kGrade + "/" + file_name("1001") + ".mp4"), expected);
    QCOMPARE(QString::fromUtf8(read_file(drive.root() + "/ydown.txt")).trimmed(), file_name("1001") + "1001");
    QCOMPARE(state_of("1001"), State::Done);
}

QTEST_MAIN(TestWalkSaveFolder)
#include "tst_walksavefolder.moc"
