/*
 * Builds the console lines and the served files that lesson-download tests compare against. The
 * line builders split one run: given_up_lines extends download_lines with the retries and the
 * failure record, while merge_lines holds only the closing part for a lesson whose segments
 * arrived.
 */
#include "lessondownload.h"

namespace lesson_download {

const QString grade = QStringLiteral("三年级");
const QString lesson = QStringLiteral("三年级-第1周-语文-古诗两首");
const QString lesson_id = QStringLiteral("123");

QStringList download_lines(const QString &name, int segments)
{
    QStringList lines = {QStringLiteral("开始下载:"), name};
    for (int k = 1; k <= segments; ++k)
        lines << QStringLiteral("正在下载第%1个分段").arg(k);
    return lines;
}

const QString joined_as_is = QStringLiteral("无法转换为 MP4，已按原样合并：认不出分段的格式");

QStringList given_up_lines(const QString &name, const QString &id, int segments)
{
    QStringList lines = download_lines(name, segments);
    // The first retry is worded in the singular, so it stands outside the loop; with the first
    // attempt, the five retries make six.
    lines << QStringLiteral("Reloading for 1 time");
    for (int j = 2; j <= 5; ++j)
        lines << QStringLiteral("Reloading for %1 times").arg(j);
    lines << QStringLiteral("下载失败") << QStringLiteral("开始删除已下载ts文件...")
          << QStringLiteral("开始写入下载记录：") << id + QStringLiteral("：下载失败") << QStringLiteral("删除完成...");
    return lines;
}

QStringList merge_lines(const QString &name, const QString &id)
{
    return {QStringLiteral("分段下载完成"),      QStringLiteral("开始合并文件"),   QString(),
            joined_as_is,                        QStringLiteral("合并文件完毕..."), QStringLiteral("开始写入下载记录："),
            name + id,                           QStringLiteral("开始删除缓存TS文件..."), QStringLiteral("删除完成...")};
}

QList<QByteArray> put_three_segments(MediaHost &site)
{
    // Kept in playlist order, so joining the list gives 1000 + 777 + 2662400 = 2664177 bytes.
    const QList<QByteArray> bytes = {segment_bytes(1, 1000), segment_bytes(2, 777), segment_bytes(3, 2600 * 1024)};
    site.put("/v/a.ts", bytes[0]);
    site.put("/v/b.ts", bytes[1]);
    site.put("/v/c.ts", bytes[2]);
    site.put_playlist("/v/list.m3u8", {"a.ts", "b.ts", "c.ts"});
    return bytes;
}
} // namespace lesson_download
