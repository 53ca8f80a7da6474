#include "console.h"
#include "lessondownload.h"
#include "opaquesegments.h"
#include "stdoutcapture.h"

#include <QBuffer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_WIN
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

using namespace lesson_download;

// Where the console lines go: standard output, nested redirects, a Chinese console.
class TestConsoleLines : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { serve_opaque_segments(); }

    void console_goes_to_standard_output();
    void console_redirects_nest();
    void console_shows_chinese_in_a_chinese_console();
};

void TestConsoleLines::console_goes_to_standard_output()
{
    MediaHost site;
    site.put("/v/a.ts", ts_bytes("bytes"));
    site.put_playlist("/v/list.m3u8", {"a.ts"});

    QTemporaryDir dir;
    QProcess helper;
    helper.start(QStringLiteral(DOWNLOAD_HELPER),
                 {dir.path(), site.url("/v/list.m3u8"), lesson_id, lesson, grade});
    QVERIFY(helper.waitForFinished(60000));
    QCOMPARE(helper.exitCode(), 0);
    const QStringList expected = download_lines(lesson, 1) + merge_lines(lesson, lesson_id);
    QCOMPARE(helper.readAllStandardOutput(), (expected.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
}

// A redirect made while another lives takes the lines only while it lives; they go to the
// outer one again after it, and to standard output once both have ended.
void TestConsoleLines::console_redirects_nest()
{
    QBuffer outer;
    outer.open(QIODevice::WriteOnly);
    QBuffer inner;
    inner.open(QIODevice::WriteOnly);
    StdoutCapture standard_output;
    {
        const Console::Redirect to_outer(&outer);
        Console::write_line(QStringLiteral("one"));
        {
            const Console::Redirect to_inner(&inner);
            Console::write_line(QStringLiteral("two"));
        }
        Console::write_line(QStringLiteral("three"));
    }
    Console::write_line(QStringLiteral("four"));
    QCOMPARE(outer.data(), QByteArray("one\nthree\n"));
    QCOMPARE(inner.data(), QByteArray("two\n"));
    QCOMPARE(standard_output.lines(), QStringList{QStringLiteral("four")});
}

// A Windows console in code page 936, as on a Chinese system, shows the lines as written:
// bytes of UTF-8 would show there as other characters.
void TestConsoleLines::console_shows_chinese_in_a_chinese_console()
{
#ifndef Q_OS_WIN
    QSKIP("only Windows has consoles with a code page of their own");
#else
    FreeConsole();
    if (!AllocConsole())
        QSKIP("no console can be made for this process");
    SetConsoleOutputCP(936);
    const HANDLE screen = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    CONSOLE_SCREEN_BUFFER_INFO before;
    DWORD console_mode = 0;
    if (screen == INVALID_HANDLE_VALUE || !GetConsoleMode(screen, &console_mode)
        || !GetConsoleScreenBufferInfo(screen, &before)) {
        if (screen != INVALID_HANDLE_VALUE)
            CloseHandle(screen);
        FreeConsole();
        // Wine without a display makes consoles that show nothing.
        QSKIP("the console made here cannot be read back");
    }
    std::fflush(stdout);
    const int saved = _dup(_fileno(stdout));
    const int console_fd = _open_osfhandle(intptr_t(screen), _O_WRONLY);
    _dup2(console_fd, _fileno(stdout));

    const QString line = QStringLiteral("正在下载第1个分段：三年级-第1周-语文-古诗两首");
    Console::write_line(line);

    CONSOLE_SCREEN_BUFFER_INFO info;
    const bool got_info = GetConsoleScreenBufferInfo(screen, &info) != 0;
    std::wstring cells(got_info ? size_t(info.dwSize.X) : 0, L' ');
    DWORD read = 0;
    if (got_info && info.dwCursorPosition.Y > 0)
        ReadConsoleOutputCharacterW(screen, &cells[0], DWORD(cells.size()), COORD{0, SHORT(info.dwCursorPosition.Y - 1)},
                                    &read);
    std::fflush(stdout);
    // The console goes first: letting it go closes the standard handles that lead to it.
    _close(console_fd);
    FreeConsole();
    _dup2(saved, _fileno(stdout));
    _close(saved);

    QVERIFY(got_info);
    // A full-width character takes two cells, which some consoles both report.
    QString shown;
    for (const QChar c : QString::fromWCharArray(cells.data(), int(read))) {
        if (!(c.unicode() >= 0x2e80 && !shown.isEmpty() && shown.back() == c))
            shown.append(c);
    }
    QCOMPARE(shown.trimmed(), line);
#endif
}

QTEST_GUILESS_MAIN(TestConsoleLines)
#include "tst_consolelines.moc"
