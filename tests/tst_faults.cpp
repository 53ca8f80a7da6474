// Faults and hostile input against real servers on 127.0.0.1 and real files: for each, what
// the user sees (the per-lesson message box, the console lines) and that nothing is lost
// (earlier outputs untouched, no record line for a failed lesson, no stray or half-written
// files, nothing written outside the save root).
#include "filenames.h"
#include "fixturepages.h"
#include "fixturesite.h"
#include "lessoncache.h"
#include "localhttpserver.h"
#include "mainorvanta.h"
#include "modalanswerer.h"
#include "shorttimeouts.h"
#include "stdoutcapture.h"
#include "testfiles.h"
#include "two.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

using fixture_pages::Course;
using fixture_pages::Subject;

namespace {

const QString kGrade = QStringLiteral("三年级");
const QString kFailed = QStringLiteral("抱歉没找到下载链接。\n");

void write_file(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

// Every file below folder, as paths relative to it, sorted; folders end with "/".
QStringList tree(const QString &folder)
{
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QString relative = QDir(folder).relativeFilePath(it.filePath());
        entries << (it.fileInfo().isDir() ? relative + QLatin1Char('/') : relative);
    }
    entries.sort();
    return entries;
}

// Playlists and segments on 127.0.0.1, reached directly (not through the course-site
// proxy). A path is served, or fails in one of the ways a video host can fail.
class MediaHost {
public:
    enum class Fault { None, Status500, Status404, ShortBody, Stall };

    MediaHost()
    {
        server_.server().Get(".*", [this](const httplib::Request &request, httplib::Response &response) {
            handle(request, response);
        });
        server_.start();
    }
    ~MediaHost()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            released_ = true;
        }
        released_signal_.notify_all();
        server_.stop();
    }

    QString url(const QString &path) const { return server_.base_url() + path; }
    void put(const QString &path, const QByteArray &body)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        bodies_[path.toStdString()] = body.toStdString();
    }
    void fault(const QString &path, Fault fault)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        faults_[path.toStdString()] = fault;
    }
    // Paths without a body of their own get one made from their request target.
    void serve_any_path() { serve_any_ = true; }
    static QByteArray any_body(const std::string &target)
    {
        return (QByteArray("<") + QByteArray::fromStdString(target) + QByteArray(">")).repeated(20);
    }
    std::vector<std::string> requests() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

private:
    void handle(const httplib::Request &request, httplib::Response &response)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        requests_.push_back(request.target);
        const auto fault = faults_.find(request.path);
        switch (fault == faults_.end() ? Fault::None : fault->second) {
        case Fault::Status500:
            response.status = 500;
            response.set_content("<html>internal error</html>", "text/html");
            return;
        case Fault::Status404:
            response.status = 404;
            response.set_content("<html>not found</html>", "text/html");
            return;
        case Fault::ShortBody:
            // Announces 100000 bytes, sends 1000, closes.
            response.set_content_provider(100000, "video/mp2t", [](size_t offset, size_t, httplib::DataSink &sink) {
                if (offset == 0)
                    sink.write(std::string(1000, 'x').data(), 1000);
                return false;
            });
            return;
        case Fault::Stall:
            // Sends a little, then nothing until the client has given up.
            response.set_content_provider(100000, "video/mp2t", [this](size_t offset, size_t, httplib::DataSink &sink) {
                if (offset == 0)
                    sink.write(std::string(500, 's').data(), 500);
                std::unique_lock<std::mutex> wait(mutex_);
                released_signal_.wait_for(wait, std::chrono::seconds(4), [this] { return released_; });
                return false;
            });
            return;
        case Fault::None:
            break;
        }
        const auto body = bodies_.find(request.path);
        if (body != bodies_.end()) {
            response.set_content(body->second, "application/octet-stream");
        } else if (serve_any_) {
            response.set_content(any_body(request.target).toStdString(), "video/mp2t");
        } else {
            response.status = 404;
        }
    }

    LocalHttpServer server_;
    mutable std::mutex mutex_;
    std::condition_variable released_signal_;
    bool released_ = false;
    bool serve_any_ = false;
    std::map<std::string, std::string> bodies_;
    std::map<std::string, Fault> faults_;
    std::vector<std::string> requests_;
};

// Answers every request with the start of a large body, then resets the connection.
class ResettingHost {
public:
    ResettingHost()
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr *>(&address), length) != 0 || ::listen(listener_, 8) != 0
            || ::getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            qFatal("cannot listen on 127.0.0.1");
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~ResettingHost()
    {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }
    QString url(const QString &path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path); }
    int connections() const { return connections_; }

private:
    void serve()
    {
        while (!stopping_) {
            const int connection = ::accept(listener_, nullptr, nullptr);
            if (connection < 0)
                return;
            ++connections_;
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
                if (got <= 0)
                    break;
                request.append(buffer, size_t(got));
            }
            const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\nContent-Length: 1000000\r\n\r\n";
            const std::string part(20000, 'r');
            ::send(connection, head.data(), head.size(), MSG_NOSIGNAL);
            ::send(connection, part.data(), part.size(), MSG_NOSIGNAL);
            // Closing with a zero linger time sends RST instead of FIN.
            const linger reset{1, 0};
            ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            ::close(connection);
        }
    }

    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
};

// A save root on a small tmpfs, mounted for the test: needs root and a working mount.
class SmallDisk {
public:
    explicit SmallDisk(const QString &folder) : folder_(folder)
    {
        QDir().mkpath(folder);
        if (::geteuid() != 0)
            return;
        mounted_ = QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"),
                                                               QStringLiteral("-o"), QStringLiteral("size=1m"),
                                                               QStringLiteral("tmpfs"), folder}) == 0;
    }
    ~SmallDisk()
    {
        if (mounted_ && QProcess::execute(QStringLiteral("umount"), {folder_}) != 0)
            QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), folder_});
    }
    bool mounted() const { return mounted_; }

private:
    QString folder_;
    bool mounted_ = false;
};

QByteArray segment_bytes(const QString &id, int index, int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + index * 31 + id.toInt()) & 0xff);
    return bytes;
}

} // namespace

class TestFaults : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void lesson_fault_data();
    void lesson_fault();
    void hostile_names_stay_under_the_save_root_data();
    void hostile_names_stay_under_the_save_root();
    void killed_during_the_merge_data();
    void killed_during_the_merge();

private:
    // Publishes a lesson: its page on the course site, its playlist and segments on the media host.
    void publish(const QString &id, const QString &heading, const QStringList &uris, int segment_size = 1500);
    void open_window(const QStringList &weeks);
    void choose_every_lesson();
    QString file_name(const QString &id) const
    {
        for (const SelectionEntry &entry : window_->dict_subject.entries()) {
            if (entry.path.endsWith(QLatin1Char('/') + id + QStringLiteral(".html")))
                return entry.file_name;
        }
        return QString();
    }
    QString output(const QString &id) const
    {
        return root_ + QLatin1Char('/') + kGrade + QLatin1Char('/') + FileNames::output_file_name(file_name(id), id);
    }

    // The name of a published lesson's own folder in the cache.
    QString cache_key(const QString &id) const
    {
        return LessonCache::key(id, media_->url(QStringLiteral("/hls/") + id + QStringLiteral("/index.m3u8")));
    }

    std::unique_ptr<QTemporaryDir> temp_;
    QString root_;
    std::unique_ptr<FixtureSite> site_;
    std::unique_ptr<MediaHost> media_;
    std::unique_ptr<MainOrvanta> window_;
    QVector<QPair<QString, QString>> lessons_;
    QMap<QString, QByteArray> expected_output_;
};

void TestFaults::init()
{
    temp_ = std::make_unique<QTemporaryDir>();
    root_ = temp_->path() + QStringLiteral("/a/b/c/save");
    site_ = std::make_unique<FixtureSite>();
    // The course site answers as a proxy for its built-in address; the media host is
    // reached directly.
    qputenv("no_proxy", "127.0.0.1");
    media_ = std::make_unique<MediaHost>();
    lessons_.clear();
    expected_output_.clear();
}

void TestFaults::cleanup()
{
    window_.reset();
    media_.reset();
    site_.reset();
    temp_.reset();
    qunsetenv("no_proxy");
}

void TestFaults::publish(const QString &id, const QString &heading, const QStringList &uris, int segment_size)
{
    const QString page = QStringLiteral("/lesson/") + id + QStringLiteral(".html");
    lessons_.append({heading, page});
    const QString folder = QStringLiteral("/hls/") + id + QLatin1Char('/');
    site_->set_page(page, fixture_pages::lesson_page(media_->url(folder + QStringLiteral("index.m3u8"))));
    QByteArray playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n";
    QByteArray all;
    for (int i = 0; i < uris.size(); ++i) {
        playlist += "#EXTINF:2.0,\n" + uris.at(i).toUtf8() + '\n';
        const QByteArray bytes = segment_bytes(id, i, segment_size);
        media_->put(folder + uris.at(i), bytes);
        all += bytes;
    }
    playlist += "#EXT-X-ENDLIST\n";
    media_->put(folder + QStringLiteral("index.m3u8"), playlist);
    expected_output_[id] = all;
}

void TestFaults::open_window(const QStringList &weeks)
{
    const Subject maths{QStringLiteral("shuxue1"), {Course{QString(), lessons_}}};
    site_->set_page(QStringLiteral("/tbkt/tbktxx31/index.html"), fixture_pages::week_page(weeks, {maths}));
    window_ = std::make_unique<MainOrvanta>(nullptr, short_timeouts());
    window_->show();
    const QString root = root_;
    window_->folder_chooser = [root](QWidget *, const QString &, const QString &) { return root; };
    window_->btn_dz->click();
    QCOMPARE(window_->download_path, root_);
}

void TestFaults::choose_every_lesson()
{
    window_->btn_group->button(3)->click();
    window_->combox_date->setCurrentIndex(1);
    window_->btn_sx->click();
    QVERIFY(window_->t);
    QVERIFY(QTest::qWaitForWindowExposed(window_->t));
    QTableWidget *table = window_->t->tableWidget;
    for (int row = 0; row < table->rowCount(); ++row) {
        if (QTableWidgetItem *item = table->item(row, 0))
            QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualItemRect(item).center());
    }
    QCOMPARE(window_->tableWidget->rowCount(), lessons_.size());
}

// One row per fault that hits the middle lesson of three (2001, 2002, 2003). The save root
// already holds a record line and an earlier download of lesson 2002.
void TestFaults::lesson_fault_data()
{
    QTest::addColumn<QString>("fault");
    // What the message boxes say below their first line, one per failed lesson, in order;
    // {root}, {media} and {reset} stand for the save root and the hosts' addresses, {cache}
    // for the cache folder of lesson 2002.
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QStringList>("completed");
    // Console lines that must appear, in this order ({name} is the file name of 2002).
    QTest::addColumn<QStringList>("console");

    const QString cause2002 = QStringLiteral("{name}：");
    QTest::newRow("connection reset during a segment")
        << "reset" << QStringList{"Recv failure: Connection reset by peer: {reset}/seg2.ts"}
        << QStringList{"2001", "2003"}
        << QStringList{"开始下载:", "{name}", "正在下载第1个分段", "正在下载第2个分段",
                       cause2002 + "Recv failure: Connection reset by peer: {reset}/seg2.ts"};
    QTest::newRow("short body")
        << "short" << QStringList{"transfer closed with 99000 bytes remaining to read: {media}/hls/2002/seg2.ts"}
        << QStringList{"2001", "2003"}
        << QStringList{"正在下载第2个分段",
                       cause2002 + "transfer closed with 99000 bytes remaining to read: {media}/hls/2002/seg2.ts"};
    QTest::newRow("HTTP 500 for a segment")
        << "500" << QStringList{"HTTP 500: {media}/hls/2002/seg2.ts"} << QStringList{"2001", "2003"}
        << QStringList{"正在下载第2个分段", cause2002 + "HTTP 500: {media}/hls/2002/seg2.ts"};
    QTest::newRow("HTTP 404 for the playlist")
        << "404" << QStringList{"the playlist could not be loaded: HTTP 404: {media}/hls/2002/index.m3u8"}
        << QStringList{"2001", "2003"}
        << QStringList{cause2002 + "the playlist could not be loaded: HTTP 404: {media}/hls/2002/index.m3u8"};
    QTest::newRow("stall in a segment")
        << "stall" << QStringList{} << QStringList{"2001", "2003"}
        << QStringList{"正在下载第2个分段", "Reloading for 1 time",  "Reloading for 2 times", "Reloading for 3 times",
                       "Reloading for 4 times", "Reloading for 5 times", "下载失败", "开始删除已下载ts文件...",
                       "开始写入下载记录：", "2002：下载失败", "删除完成..."};
    QTest::newRow("lesson page without a script")
        << "no script" << QStringList{"no script element with a playlist address"} << QStringList{"2001", "2003"}
        << QStringList{cause2002 + "no script element with a playlist address"};
    QTest::newRow("save root under a regular file")
        << "blocked root"
        << QStringList{"cannot create {root}/ydown.txt: ", "cannot create {root}/ydown.txt: ",
                       "cannot create {root}/ydown.txt: "}
        << QStringList{} << QStringList{cause2002 + "cannot create {root}/ydown.txt: "};
    QTest::newRow("record that is not UTF-8")
        << "bad record"
        << QStringList{"{root}/ydown.txt is not valid UTF-8 text (line 2)", "{root}/ydown.txt is not valid UTF-8 text (line 2)",
                       "{root}/ydown.txt is not valid UTF-8 text (line 2)"}
        << QStringList{} << QStringList{cause2002 + "{root}/ydown.txt is not valid UTF-8 text (line 2)"};
    QTest::newRow("disk full during a segment")
        << "full disk segment" << QStringList{"cannot write {cache}/seg2.ts.part~: No space left on device"}
        << QStringList{"2001", "2003"}
        << QStringList{"正在下载第2个分段", cause2002 + "cannot write {cache}/seg2.ts.part~: No space left on device"};
    QTest::newRow("disk full during the merge")
        << "full disk merge"
        << QStringList{"cannot write {root}/三年级/{name}.mp4.part: No space left on device"}
        << QStringList{"2001", "2003"}
        << QStringList{"分段下载完成", "开始合并文件", "",
                       cause2002 + "cannot write {root}/三年级/{name}.mp4.part: No space left on device"};
}

void TestFaults::lesson_fault()
{
    QFETCH(QString, fault);
    QFETCH(QStringList, messages);
    QFETCH(QStringList, completed);
    QFETCH(QStringList, console);

    ResettingHost resetting;
    std::unique_ptr<SmallDisk> disk;
    const bool full_disk = fault.startsWith(QLatin1String("full disk"));
    if (full_disk) {
        disk = std::make_unique<SmallDisk>(root_);
        if (!disk->mounted())
            QSKIP("a small tmpfs cannot be mounted here (needs root and mount)");
    }

    const QStringList three = {QStringLiteral("seg1.ts"), QStringLiteral("seg2.ts"), QStringLiteral("seg3.ts")};
    publish(QStringLiteral("2001"), QStringLiteral("2001"), three);
    // On the 1 MiB disk three segments of 300 KiB fill the cache, so the merge has no room;
    // three of 600 KiB do not even fit in the cache.
    int size_2002 = 1500;
    if (fault == QLatin1String("full disk segment"))
        size_2002 = 600 * 1024;
    else if (fault == QLatin1String("full disk merge"))
        size_2002 = 300 * 1024;
    publish(QStringLiteral("2002"), QStringLiteral("2002"), three, size_2002);
    publish(QStringLiteral("2003"), QStringLiteral("2003"), three);
    if (fault == QLatin1String("reset")) {
        QByteArray playlist = "#EXTM3U\n#EXTINF:2,\nseg1.ts\n#EXTINF:2,\n" + resetting.url("/seg2.ts").toUtf8() +
                              "\n#EXTINF:2,\nseg3.ts\n";
        media_->put(QStringLiteral("/hls/2002/index.m3u8"), playlist);
    } else if (fault == QLatin1String("short")) {
        media_->fault(QStringLiteral("/hls/2002/seg2.ts"), MediaHost::Fault::ShortBody);
    } else if (fault == QLatin1String("500")) {
        media_->fault(QStringLiteral("/hls/2002/seg2.ts"), MediaHost::Fault::Status500);
    } else if (fault == QLatin1String("404")) {
        media_->fault(QStringLiteral("/hls/2002/index.m3u8"), MediaHost::Fault::Status404);
    } else if (fault == QLatin1String("stall")) {
        media_->fault(QStringLiteral("/hls/2002/seg2.ts"), MediaHost::Fault::Stall);
    } else if (fault == QLatin1String("no script")) {
        site_->set_page(QStringLiteral("/lesson/2002.html"), "<html><body><p>file: \"x.m3u8\"</p></body></html>");
    }
    open_window({QStringLiteral("第一周")});
    choose_every_lesson();

    // What was there before the start.
    const QString blocker = temp_->path() + QStringLiteral("/a/b");
    QByteArray record_before = QStringLiteral("三年级-第一周-数学-一师一优-19991999\n").toUtf8();
    if (fault == QLatin1String("blocked root")) {
        QVERIFY(QDir(temp_->path() + QStringLiteral("/a")).removeRecursively());
        write_file(blocker, "a file where a folder should be");
    } else {
        if (fault == QLatin1String("bad record"))
            record_before += "三年级-第一周-\xff\xfe-2000\n";
        write_file(root_ + QStringLiteral("/ydown.txt"), record_before);
        write_file(output(QStringLiteral("2002")), "an earlier download of 2002");
    }
    const QStringList outside_before = tree(temp_->path());

    StdoutCapture capture;
    ModalAnswerer answerer;
    window_->btn_down->click();
    const QStringList lines = capture.lines();

    // What the user sees: one message per failed lesson, and its cause on the console.
    auto expand = [&](QString text) {
        return text.replace(QStringLiteral("{root}"), root_)
            .replace(QStringLiteral("{media}"), media_->url(QString()))
            .replace(QStringLiteral("{reset}"), resetting.url(QString()))
            .replace(QStringLiteral("{cache}"), root_ + QStringLiteral("/cache/") + cache_key(QStringLiteral("2002")))
            .replace(QStringLiteral("{name}"), file_name(QStringLiteral("2002")));
    };
    QCOMPARE(answerer.seen.size(), messages.size());
    for (int i = 0; i < messages.size(); ++i) {
        const auto &seen = answerer.seen.at(i);
        QCOMPARE(seen.caption, QStringLiteral("提示"));
        QCOMPARE(seen.icon, QMessageBox::Information);
        QCOMPARE(seen.parent, window_->btn_down);
        QVERIFY2(seen.text.startsWith(kFailed + expand(messages.at(i))), qPrintable(seen.text));
    }
    int from = 0;
    for (const QString &line : console) {
        const QString wanted = expand(line);
        const auto found = std::find_if(lines.begin() + from, lines.end(),
                                        [&](const QString &printed) { return printed.startsWith(wanted); });
        QVERIFY2(found != lines.end(), qPrintable(QStringLiteral("no line \"%1\" in:\n%2").arg(wanted, lines.join('\n'))));
        from = int(found - lines.begin()) + 1;
    }

    // Nothing lost: the lessons that could be downloaded were, the record only grew by
    // their lines, and the failed lesson's earlier download is as it was.
    if (fault == QLatin1String("blocked root")) {
        QCOMPARE(tree(temp_->path()), outside_before);
        QCOMPARE(read_file(blocker), QByteArray("a file where a folder should be"));
        return;
    }
    QByteArray record = record_before;
    for (const QString &id : completed) {
        QCOMPARE(read_file(output(id)), expected_output_.value(id));
        record += (file_name(id) + id + QLatin1Char('\n')).toUtf8();
    }
    QCOMPARE(read_file(root_ + QStringLiteral("/ydown.txt")), record);
    QCOMPARE(read_file(output(QStringLiteral("2002"))), QByteArray("an earlier download of 2002"));

    // No stray files: nothing new outside the save root, no half-written output inside it,
    // a failure log only for the lesson given up, and the cache emptied by the lesson after.
    QStringList outside_after = tree(temp_->path());
    outside_after.erase(std::remove_if(outside_after.begin(), outside_after.end(),
                                       [](const QString &path) {
                                           return path.startsWith(QLatin1String("a/b/c/save/")) && path.size() > 11;
                                       }),
                        outside_after.end());
    QCOMPARE(outside_after, QStringList({"a/", "a/b/", "a/b/c/", "a/b/c/save/"}));
    QStringList expected_inside = {QStringLiteral("cache/"), QStringLiteral("ydown.txt"), kGrade + QLatin1Char('/'),
                                   QDir(root_).relativeFilePath(output(QStringLiteral("2002")))};
    for (const QString &id : completed)
        expected_inside << QDir(root_).relativeFilePath(output(id));
    if (fault == QLatin1String("stall")) {
        expected_inside << kGrade + QStringLiteral("/log.txt");
        QCOMPARE(read_file(root_ + QLatin1Char('/') + kGrade + QStringLiteral("/log.txt")),
                 QStringLiteral("2002：下载失败\n").toUtf8());
    }
    // The failed lesson keeps the whole segments it got, in its own folder, for the next start.
    QStringList kept;
    if (fault == QLatin1String("full disk merge"))
        kept = three;
    else if (QStringList{"reset", "short", "500", "stall", "full disk segment"}.contains(fault))
        kept = QStringList{QStringLiteral("seg1.ts")};
    if (!kept.isEmpty()) {
        const QString folder = QStringLiteral("cache/") + cache_key(QStringLiteral("2002")) + QLatin1Char('/');
        expected_inside << folder << folder + FileNames::cache_marker_name();
        for (const QString &segment : kept)
            expected_inside << folder + segment;
    }
    if (fault == QLatin1String("bad record")) {
        expected_inside.removeAll(QStringLiteral("cache/"));
        QCOMPARE(read_file(root_ + QStringLiteral("/ydown.txt")), record_before);
    }
    expected_inside.sort();
    QCOMPARE(tree(root_), expected_inside);
}

// Lesson titles, week names and segment URIs that try to leave their folder.
void TestFaults::hostile_names_stay_under_the_save_root_data()
{
    QTest::addColumn<QString>("week");
    QTest::addColumn<QString>("heading");
    QTest::addColumn<QStringList>("uris");

    const QStringList plain = {QStringLiteral("seg1.ts"), QStringLiteral("seg2.ts")};
    QTest::newRow("title climbing with slashes") << QStringLiteral("第一周") << QStringLiteral("../../../escape/x")
                                                 << plain;
    QTest::newRow("title climbing with backslashes") << QStringLiteral("第一周") << QStringLiteral("..\\..\\..\\x")
                                                     << plain;
    QTest::newRow("title that is dots") << QStringLiteral("第一周") << QStringLiteral("..") << plain;
    QTest::newRow("control characters in the title")
        << QStringLiteral("第一周") << QStringLiteral("a\x01" "b\x1b" "c\x7f" "d:e|f") << plain;
    QTest::newRow("300-byte title") << QStringLiteral("第一周") << QString(100, QChar(0x8bfe)) << plain;
    QTest::newRow("week name climbing") << QStringLiteral("../../../周") << QStringLiteral("w") << plain;
    QTest::newRow("segment URIs climbing")
        << QStringLiteral("第一周") << QStringLiteral("u")
        << QStringList{"../../../../up.ts", "/abs/root.ts", "..\\..\\win.ts", "%2e%2e%2fenc.ts", "sub/../../x.ts",
                       "seg.ts?next=../../y.ts"};
    QTest::newRow("segment URIs that are dots or controls")
        << QStringLiteral("第一周") << QStringLiteral("d")
        << QStringList{".", "..", "a\x01" "b.ts", "tab\there.ts", "con.x.ts", "NUL"};
    QTest::newRow("300-byte segment names")
        << QStringLiteral("第一周") << QStringLiteral("l")
        << QStringList{QString(300, QLatin1Char('s')) + ".ts", QString(100, QChar(0x6bb5)) + ".ts"};
}

void TestFaults::hostile_names_stay_under_the_save_root()
{
    QFETCH(QString, week);
    QFETCH(QString, heading);
    QFETCH(QStringList, uris);

    media_->serve_any_path();
    const QString page = QStringLiteral("/lesson/3001.html");
    lessons_.append({heading, page});
    site_->set_page(page, fixture_pages::lesson_page(media_->url(QStringLiteral("/hls/3001/index.m3u8"))));
    QByteArray playlist = "#EXTM3U\n";
    for (const QString &uri : uris)
        playlist += "#EXTINF:2,\n" + uri.toUtf8() + '\n';
    media_->put(QStringLiteral("/hls/3001/index.m3u8"), playlist);
    QDir().mkpath(root_);
    open_window({week});
    choose_every_lesson();

    ModalAnswerer answerer;
    window_->btn_down->click();
    QCOMPARE(answerer.seen.size(), 0);

    // Every segment was fetched once and joined in playlist order.
    QByteArray expected;
    const std::vector<std::string> requests = media_->requests();
    QCOMPARE(int(requests.size()), uris.size() + 1);
    for (size_t i = 1; i < requests.size(); ++i)
        expected += MediaHost::any_body(requests[i]);

    // The only files are the record and the one output, directly in the grade folder; the
    // record keeps the lesson file name as it was.
    const QString name = file_name(QStringLiteral("3001"));
    const QString output_name = FileNames::output_file_name(name, QStringLiteral("3001"));
    QVERIFY(!output_name.contains(QLatin1Char('/')) && !output_name.contains(QLatin1Char('\\')));
    QVERIFY(output_name.toUtf8().size() <= 251);
    QCOMPARE(tree(temp_->path()),
             (QStringList{"a/", "a/b/", "a/b/c/", "a/b/c/save/", "a/b/c/save/cache/", "a/b/c/save/ydown.txt",
                          "a/b/c/save/" + kGrade + "/", "a/b/c/save/" + kGrade + "/" + output_name}));
    QCOMPARE(read_file(root_ + QLatin1Char('/') + kGrade + QLatin1Char('/') + output_name), expected);
    QCOMPARE(read_file(root_ + QStringLiteral("/ydown.txt")), (name + QStringLiteral("3001\n")).toUtf8());
}

// The downloader process is killed in the middle of its merge; the next start must see
// the lesson as not downloaded and fetch it whole.
void TestFaults::killed_during_the_merge_data()
{
    QTest::addColumn<bool>("downloaded_before");
    QTest::newRow("first download") << false;
    QTest::newRow("download again over an earlier one") << true;
}

void TestFaults::killed_during_the_merge()
{
    QFETCH(bool, downloaded_before);

    const QString id = QStringLiteral("4001");
    const QString name = QStringLiteral("三年级-第一周-数学-一师一优-4001");
    publish(id, id, {QStringLiteral("a.ts"), QStringLiteral("b.ts"), QStringLiteral("c.ts")}, 200 * 1024);
    const QString playlist = media_->url(QStringLiteral("/hls/4001/index.m3u8"));
    const QString output = root_ + QLatin1Char('/') + kGrade + QLatin1Char('/') + name + QStringLiteral(".mp4");
    const QByteArray earlier_record = (name + id + QLatin1Char('\n')).toUtf8();
    QDir().mkpath(root_);
    if (downloaded_before) {
        write_file(root_ + QStringLiteral("/ydown.txt"), earlier_record);
        write_file(output, "an earlier download");
    }

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("http_proxy"));
    QProcess killed;
    killed.setProcessEnvironment(environment);
    killed.start(QStringLiteral(FAULTS_HELPER), {QStringLiteral("--hold-in-merge"), root_, playlist, id, name, kGrade});
    QVERIFY(killed.waitForStarted());
    QByteArray said;
    for (int wait = 0; !said.contains("holding in the merge"); ++wait) {
        QVERIFY2(killed.state() == QProcess::Running, "the downloader ended before its merge");
        QVERIFY2(wait < 120, "the downloader never reached its merge");
        killed.waitForReadyRead(1000);
        said += killed.readAllStandardError();
    }
    QVERIFY(QFile::exists(output + QStringLiteral(".part")));
    ::kill(pid_t(killed.processId()), SIGKILL);
    QVERIFY(killed.waitForFinished(10000));
    QCOMPARE(killed.exitStatus(), QProcess::CrashExit);

    // No broken video under the lesson's name, no record line for it.
    if (downloaded_before)
        QCOMPARE(read_file(output), QByteArray("an earlier download"));
    else
        QVERIFY(!QFile::exists(output));
    QCOMPARE(read_file(root_ + QStringLiteral("/ydown.txt")), downloaded_before ? earlier_record : QByteArray());

    // The next start downloads the lesson whole and leaves nothing behind.
    QProcess next;
    next.setProcessEnvironment(environment);
    next.start(QStringLiteral(FAULTS_HELPER), {root_, playlist, id, name, kGrade});
    QVERIFY(next.waitForFinished(60000));
    QCOMPARE(next.exitCode(), 0);
    const QString console = QString::fromUtf8(next.readAllStandardOutput());
    QVERIFY2(console.contains(QStringLiteral("开始下载:\n") + name + QLatin1Char('\n')), qPrintable(console));
    QVERIFY2(console.contains(QStringLiteral("合并文件完毕...")), qPrintable(console));
    QCOMPARE(read_file(output), expected_output_.value(id));
    QCOMPARE(read_file(root_ + QStringLiteral("/ydown.txt")),
             (downloaded_before ? earlier_record : QByteArray()) + earlier_record);
    QCOMPARE(tree(root_), (QStringList{"cache/", "ydown.txt", kGrade + "/", kGrade + "/" + name + ".mp4"}));
}

QTEST_MAIN(TestFaults)
#include "tst_faults.moc"
