/*
 * Builds a local course site, a save folder and the main window for tests of a walk. After
 * set_up(), publish_lesson() gathers lessons in lessons_, and publish_week() lists those gathered
 * so far, so it comes after them; open_window() and choose_lessons() follow. The served segments
 * and expected_output() both come from segment_bytes(), so a saved file can be compared byte for
 * byte.
 */
#include "walkfixture.h"

#include "fixturepages.h"
#include "lessonchoice.h"
#include "localhttpserver.h"
#include "siteclient.h"

#include <QPushButton>

const QString WalkFixture::kGrade = QStringLiteral("三年级");
const QString WalkFixture::kWeek = QStringLiteral("第一周");

void WalkFixture::set_up()
{
    settings_ = std::make_unique<ScratchSettings>();
    site_ = std::make_unique<FixtureSite>();
    save_root_ = std::make_unique<QTemporaryDir>();
    root_ = save_root_->path();
    lessons_.clear();
    qputenv("no_proxy", "127.0.0.1");
}

void WalkFixture::tear_down()
{
    window_.reset();
    site_.reset();
    save_root_.reset();
    settings_.reset();
    qunsetenv("no_proxy");
}

void WalkFixture::publish_lesson(const QString &id, Fault fault)
{
    const QString page = "/lesson/" + id + ".html";
    lessons_.append({id, page});
    const QString playlist = "/hls/" + id + "/index.m3u8";
    if (fault == Fault::Refused) {
        refused_address_ = "http://127.0.0.1:" + QString::number(LocalHttpServer::released_port()) + playlist;
        site_->set_page(page, fixture_pages::lesson_page(refused_address_));
        return;
    }
    site_->set_page(page, fault != Fault::NoAddress ? fixture_pages::lesson_page(SiteClient::base_address() + playlist)
                                                    : QByteArray("<html><script>var x = 1;</script></html>"));
    QByteArray m3u8 = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n";
    if (fault == Fault::BadKey) {
        // A key that turns the segments into noise: what arrives is no MPEG-TS.
        m3u8 += "#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\",IV=0x00000000000000000000000000000001\n";
        // AES-128 takes a key of 16 bytes, as here. The segments below are served unencrypted, so
        // decrypting them is what spoils them.
        site_->set_page("/hls/" + id + "/key.bin", "0123456789abcdef", "application/octet-stream");
    }
    for (int i = 1; i <= segments_; ++i) {
        m3u8 += "#EXTINF:2.0,\nseg" + QByteArray::number(i) + ".ts\n";
        const QString segment = "/hls/" + id + "/seg" + QString::number(i) + ".ts";
        if (fault == Fault::MissingSegment && i == 2) {
            // The playlist still names segment 2; removing its page also clears one left by an
            // earlier publishing of the same lesson.
            site_->remove_page(segment);
            continue;
        }
        site_->set_page(segment, segment_bytes(id, i), "video/mp2t");
        if (fault == Fault::StalledSegment && i == 2)
            site_->set_delay(segment, 30000); // far beyond the time-out, however busy the machine
    }
    site_->set_page(playlist, m3u8 + "#EXT-X-ENDLIST\n", "application/vnd.apple.mpegurl");
}

void WalkFixture::publish_week(const QStringList &weeks)
{
    const fixture_pages::Subject maths{"shuxue1", {fixture_pages::Course{QString(), lessons_}}};
    site_->set_page("/tbkt/tbktxx31/index.html", fixture_pages::week_page(weeks, {maths}));
}

void WalkFixture::open_window(const FetchSettings &settings)
{
    // Emptied first, since the assignment below would otherwise build the new window while the old
    // one still lives.
    window_.reset();
    window_ = std::make_unique<MainOrvanta>(nullptr, settings);
    window_->show();
    // The chooser keeps this copy, so a later change to root_ counts from the next open_window().
    // It is set before the click that asks for the folder.
    const QString root = root_;
    window_->folder_chooser = [root](QWidget *, const QString &, const QString &) { return root; };
    window_->btn_dz->click();
}

void WalkFixture::choose_lessons(const QStringList &ids)
{
    QStringList titles;
    for (const QString &id : ids)
        titles << "一师一优-" + id;
    ::choose_lessons(*window_, titles);
}

QByteArray WalkFixture::segment_bytes(const QString &lesson, int index) const
{
    // Adding the index gives each segment its own length: at 50 repeats, segment 1 of lesson "a"
    // is 51 times 13 bytes, 663 in all. The result must be longer than 188 bytes, an MPEG-TS
    // packet's length, for the second sync byte to fall inside it.
    QByteArray bytes = QStringLiteral("<%1 segment %2>").arg(lesson).arg(index).toUtf8().repeated(segment_repeats_ + index);
    bytes[0] = 'G';
    bytes[188] = 'G';
    return bytes;
}

QByteArray WalkFixture::expected_output(const QString &id) const
{
    QByteArray bytes;
    for (int i = 1; i <= segments_; ++i)
        bytes += segment_bytes(id, i);
    return bytes;
}

QString WalkFixture::file_name(const QString &id) const
{
    return kGrade + "-" + kWeek + "-数学-一师一优-" + id;
}

QString WalkFixture::output(const QString &id) const
{
    // Starts from the save root, not root_, so it does not follow a test that chooses another
    // folder.
    return save_root_->path() + "/" + kGrade + "/" + file_name(id) + ".mp4";
}
