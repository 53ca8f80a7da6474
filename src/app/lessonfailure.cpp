#include "lessonfailure.h"

#include "downloadcancelled.h"
#include "downloaderror.h"
#include "failurecause.h"
#include "lessonpage.h"
#include "pagefetchcancelled.h"
#include "pagefetcherror.h"

#include <exception>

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

// Whether an address (http:// or https://) or a file path (/, D:/, D:\\, \\\\) begins at i.
bool address_at(const QString &text, int i)
{
    const QStringRef rest = text.midRef(i);
    if (rest.startsWith(QLatin1String("http://")) || rest.startsWith(QLatin1String("https://")) ||
        rest.startsWith(QLatin1String("\\\\")))
        return true;
    if (rest.startsWith(QLatin1Char('/')))
        return rest.size() > 1 && !rest.at(1).isSpace();
    return rest.size() > 2 && rest.at(0).isLetter() && rest.at(0).unicode() < 128 && rest.at(1) == QLatin1Char(':') &&
           (rest.at(2) == QLatin1Char('/') || rest.at(2) == QLatin1Char('\\'));
}

bool is_han(QChar c)
{
    return c.script() == QChar::Script_Han;
}

// Where the address that begins at i ends: before a space that words follow, before a
// full-width comma, colon or full stop, or at the text's end. A path may hold spaces and
// brackets ("新建文件夹（2）"), so nothing else ends it; a reason in brackets after it goes
// with it to the details.
int address_end(const QString &text, int i)
{
    for (int j = i; j < text.size(); ++j) {
        const QChar c = text.at(j);
        if (c == QChar(0xff0c) || c == QChar(0xff1a) || c == QChar(0x3002) || c == QChar(0xff1b))
            return j;
        if (c.isSpace()) {
            int k = j;
            while (k < text.size() && text.at(k).isSpace())
                ++k;
            if (k == text.size() || is_han(text.at(k)))
                return j;
        }
    }
    return text.size();
}

// The cause as a sentence without its addresses and paths: each goes with the space or the
// colon or bracket before it, and the words around it close up ("用密钥 <address> 解密后，…"
// reads "用密钥解密后，…"). A reason in brackets at the end that holds no Chinese is libcurl's
// or the system's, for the details too. The technical text keeps all of it.
QString head_of(const QString &text)
{
    QString head;
    int i = 0;
    while (i < text.size()) {
        const QChar c = text.at(i);
        const bool opens = c.isSpace() || c == QChar(0xff1a) || c == QChar(0xff08);
        if (opens && i > 0 && address_at(text, i + 1)) {
            int end = address_end(text, i + 1);
            while (end < text.size() && text.at(end).isSpace())
                ++end;
            i = end;
            continue;
        }
        head += c;
        ++i;
    }
    static const QRegularExpression foreign_reason(QStringLiteral("（[^）\\x{3400}-\\x{9fff}]*）$"));
    head.remove(foreign_reason);
    // A bracket left open where an address with its reason went.
    const int open = head.lastIndexOf(QChar(0xff08));
    if (open > 0 && head.indexOf(QChar(0xff09), open) < 0)
        head.truncate(open);
    head = head.trimmed();
    while (head.endsWith(QChar(0xff1a)) || head.endsWith(QChar(0xff0c)))
        head.chop(1);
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
        if (technical == LessonPage::no_address_cause() || technical == LessonPage::open_quote_cause())
            return tr("抱歉没找到下载链接。");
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

LessonFailure LessonFailure::from_current_exception()
{
    try {
        throw;
    } catch (const DownloadCancelled &) {
        return LessonFailure();
    } catch (const PageFetchCancelled &) {
        return LessonFailure();
    } catch (const DownloadError &error) {
        return LessonFailure(Stage::Download, error.cause()).with_retries(error.retried_ms());
    } catch (const PageFetchError &error) {
        const LessonFailure page(Stage::LessonPage, error.reason());
        return plain(page.summary())
            .with_technical(tr("无法打开课程页面 %1：%2").arg(error.url(), error.reason()))
            .with_retries(error.retried_ms());
    } catch (const std::exception &error) {
        // A refused page, memory running out, or any other fault ends this lesson only.
        return LessonFailure(Stage::Download, failure_cause(error));
    } catch (...) {
        return LessonFailure(Stage::Download, unknown_failure_cause());
    }
}
