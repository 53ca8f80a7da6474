#include "lessonfailure.h"

#include <QRegularExpression>

#include <algorithm>

namespace {

// The words the transfer layer starts a cause with, by what happened.
bool starts_with_any(const QString &text, std::initializer_list<const char *> openers)
{
    for (const char *opener : openers) {
        if (text.startsWith(QString::fromUtf8(opener)))
            return true;
    }
    return false;
}

// The HTTP status a cause names ("服务器返回 404：…"), or 0.
int http_status_in(const QString &text)
{
    static const QRegularExpression status(QStringLiteral("服务器返回 ([0-9]{3})"));
    const QRegularExpressionMatch match = status.match(text);
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

// The part of a cause before the address, path or parenthesised reason that follows it.
QString head_of(const QString &text)
{
    static const QRegularExpression tail(QStringLiteral("(：|（|\\s)(https?://|/|[A-Za-z]:[/\\\\]|\\\\\\\\).*$|（[^）]*）$"),
                                         QRegularExpression::DotMatchesEverythingOption);
    QString head = text;
    head.remove(tail);
    head = head.trimmed();
    if (head.isEmpty())
        return text;
    // "无法写入 <path>" says what, the path says which: the words alone need their object.
    for (const char *verb : {"无法写入", "无法读取", "无法创建"}) {
        if (head == QString::fromUtf8(verb))
            return head + QStringLiteral("文件");
    }
    return head;
}

} // namespace

LessonFailure::LessonFailure(Stage stage, const QString &technical)
    : summary_(summarise(stage, technical)), technical_(technical)
{
}

LessonFailure LessonFailure::with_time_tried(qint64 tried_ms) const
{
    const qint64 seconds = std::max<qint64>(tried_ms, 0) / 1000;
    const QString tried = seconds >= 60 ? tr("已重试 %1 分钟").arg((seconds + 30) / 60) : tr("已重试 %1 秒").arg(seconds);
    LessonFailure failure = *this;
    failure.summary_ = summary_ + QStringLiteral("（") + tried + QStringLiteral("）");
    return failure;
}

LessonFailure LessonFailure::plain(const QString &words)
{
    LessonFailure failure;
    failure.summary_ = words;
    failure.technical_ = words;
    return failure;
}

QString LessonFailure::summarise(Stage stage, const QString &technical)
{
    const bool playlist = technical.startsWith(QStringLiteral("无法读取播放列表"));
    QString cause = technical;
    // "无法读取播放列表：" and similar prefixes say where; what follows says what.
    const int colon = cause.indexOf(QStringLiteral("："));
    if (playlist && colon >= 0)
        cause = cause.mid(colon + 1);

    const bool unreachable = starts_with_any(cause, {"无法连接服务器", "找不到服务器", "找不到代理服务器"});
    const bool timed_out = cause.startsWith(QStringLiteral("连接超时"));
    const bool cut_off = cause.startsWith(QStringLiteral("传输中断"));
    const int status = http_status_in(cause);

    if (stage == Stage::LessonPage) {
        if (unreachable)
            return tr("无法连接课程网站，请检查网络");
        if (timed_out)
            return tr("课程网站长时间没有回应，请稍后再试");
        if (cut_off)
            return tr("课程页面传到一半中断了，请稍后再试");
        if (status > 0)
            return tr("课程网站打不开这一课的页面（%1）").arg(status);
        return head_of(technical);
    }
    if (unreachable)
        return playlist ? tr("无法连接视频服务器，请检查网络") : tr("下载中途无法连接视频服务器，请检查网络");
    if (timed_out)
        return tr("视频服务器长时间没有回应，请稍后再试");
    if (cut_off)
        return tr("视频传到一半中断了，请稍后再试");
    if (status == 404 || status == 410)
        return playlist ? tr("服务器上没有这一课的播放列表（%1）").arg(status)
                        : tr("服务器上缺少这一课的部分视频（%1）").arg(status);
    if (status >= 500)
        return tr("视频服务器出错（%1），请稍后再试").arg(status);
    if (status > 0)
        return playlist ? tr("服务器拒绝提供这一课的播放列表（%1）").arg(status)
                        : tr("服务器拒绝提供这一课的部分视频（%1）").arg(status);
    if (cause.startsWith(QStringLiteral("磁盘空间不足")))
        return tr("磁盘空间不足");
    return head_of(technical);
}
