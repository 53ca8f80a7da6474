/*
 * Stages a whole download walk against local servers and judges the message it ends with.
 * Publishing a lesson puts its page on the course site and its playlist and segments on the media
 * host, and records the bytes the finished file should hold. Lessons are published before the
 * window is opened, since opening it first publishes the week. The answerer passed to the check
 * must be the one that was alive during the walk.
 */
#include "faultwalkfixture.h"

#include "consolecapture.h"
#include "downloadwalk.h"
#include "fixturepages.h"
#include "lessonchoice.h"
#include "shorttimeouts.h"

#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

QString failed_headline(int failed)
{
    return QStringLiteral("%1 课下载失败：\n").arg(failed);
}

void FaultWalkFixture::set_up()
{
    // The course site answers as a proxy for its built-in address; the media host is
    // reached directly (WalkFixture leaves 127.0.0.1 to no proxy).
    WalkFixture::set_up();
    temp_ = std::make_unique<QTemporaryDir>();
    root_ = temp_->path() + QStringLiteral("/a/b/c/save");
    media_ = std::make_unique<MediaHost>();
    expected_output_.clear();
}

void FaultWalkFixture::tear_down()
{
    // The window goes before the servers and the folder it works with, and the scratch folder is
    // deleted last.
    window_.reset();
    media_.reset();
    WalkFixture::tear_down();
    temp_.reset();
}

void FaultWalkFixture::publish(const QString &id, const QString &heading, const QStringList &uris, int segment_size)
{
    const QString page = QStringLiteral("/lesson/") + id + QStringLiteral(".html");
    lessons_.append({heading, page});
    const std::string folder = "/hls/" + id.toStdString() + "/";
    site_->set_page(page, fixture_pages::lesson_page(media_->url(folder + "index.m3u8")));
    QByteArray playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n";
    QByteArray all;
    for (int i = 0; i < uris.size(); ++i) {
        playlist += "#EXTINF:2.0,\n" + uris.at(i).toUtf8() + '\n';
        // The id has to be a number: segment 2 of lesson 12 is made from 1202, so lessons with
        // different ids stay apart up to 100 segments each.
        const QByteArray bytes = segment_bytes(id.toInt() * 100 + i, segment_size);
        media_->put(folder + uris.at(i).toStdString(), bytes);
        all += bytes;
    }
    playlist += "#EXT-X-ENDLIST\n";
    media_->put(folder + "index.m3u8", playlist);
    expected_output_[id] = all;
}

void FaultWalkFixture::open_window(const QStringList &weeks)
{
    publish_week(weeks);
    WalkFixture::open_window(short_timeouts());
    // QCOMPARE returns from this function only: a mismatch marks the test as failed, but the
    // caller runs on.
    QCOMPARE(window_->download_path, root_);
}

QStringList FaultWalkFixture::failure_causes(const ModalAnswerer &answerer) const
{
    QStringList causes;
    const QVector<DownloadWalk::FailedLesson> failures = window_->walk()->failures();
    for (const DownloadWalk::FailedLesson &failed : failures)
        causes << failed.failure.technical();
    if (failures.isEmpty()) {
        // Without a failed lesson the list must be empty, so a stray message is logged and
        // returned as a marker that no comparison with an empty list passes.
        if (!answerer.seen.isEmpty())
            qWarning("a message came up without a failed lesson: %s", qPrintable(answerer.seen.at(0).text));
        return answerer.seen.isEmpty() ? causes : QStringList{QStringLiteral("<unexpected message>")};
    }
    // One message after the walk names every failed lesson, and holds each cause whole in
    // its details.
    if (answerer.seen.size() != 1)
        return QStringList{QStringLiteral("<%1 messages>").arg(answerer.seen.size())};
    const ModalAnswerer::Seen &seen = answerer.seen.at(0);
    if (seen.caption != QStringLiteral("提示") || seen.icon != QMessageBox::Warning || seen.parent != window_->btn_down)
        return QStringList{QStringLiteral("<not the failures' message>")};
    if (seen.text != DownloadWalk::failures_text(failures) || !seen.text.startsWith(failed_headline(failures.size())) ||
        seen.detailed_text != DownloadWalk::failures_details(failures))
        return QStringList{QStringLiteral("<message does not match: %1>").arg(seen.text)};
    for (const QString &cause : causes) {
        if (!seen.detailed_text.contains(cause))
            return QStringList{QStringLiteral("<details lack: %1>").arg(cause)};
    }
    return causes;
}

QStringList FaultWalkFixture::press_start()
{
    // The capture has to stand before the click, because click() runs the connected slots before
    // it returns.
    ConsoleCapture capture;
    window_->btn_down->click();
    return capture.download_lines();
}

void FaultWalkFixture::choose_every_lesson()
{
    ::choose_every_lesson(*window_);
    QCOMPARE(window_->tableWidget->rowCount(), lessons_.size());
}
