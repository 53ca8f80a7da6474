// The measures a lesson's row shows: its size against the estimate, the share done, the
// speed and the time left, on a clock the test moves.

#include "lessonmeter.h"

#include <QtTest>

#include <cmath>

namespace {
// The lambda captures this, so a FakeClock has to outlive the meter that reads it and stay where
// it is: a copy would have a now of its own that the meter never sees. Each test that uses one
// declares it before the meter.
struct FakeClock {
    qint64 now = 0;
    LessonMeter::Clock clock()
    {
        return [this] { return now; };
    }
};
} // namespace

class TestLessonMeter : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void estimate_follows_the_segments_in_data();
    void estimate_follows_the_segments_in();
    void share_never_goes_backwards();
    void kept_segments_count_at_the_mean();
    void time_left_on_a_steady_rate_data();
    void time_left_on_a_steady_rate();
    void speed_is_of_the_last_seconds();
    void row_text();
    void times_as_words_data();
    void times_as_words();
};

void TestLessonMeter::estimate_follows_the_segments_in_data()
{
    QTest::addColumn<QVector<qint64>>("sizes");
    QTest::addColumn<bool>("ranges");
    QTest::addColumn<int>("in");
    QTest::addColumn<double>("tolerance");
    // Twelve segments of unequal size, as a lesson's are: a short last one, a heavy scene.
    const QVector<qint64> unequal{900'000, 1'100'000, 1'000'000, 950'000, 1'300'000, 1'050'000,
                                  980'000, 1'020'000, 1'150'000, 890'000, 1'010'000, 420'000};
    // The twelve sizes sum to 11,770,000. Three in make 3,000,000, a mean of 1,000,000 and an
    // estimate of 12,000,000, about 2 % off; six in make 6,300,000 and an estimate of 12,600,000,
    // about 7 % off.
    QTest::newRow("estimate after 3 of 12") << unequal << false << 3 << 0.10;
    QTest::newRow("estimate after 6 of 12") << unequal << false << 6 << 0.10;
    QTest::newRow("byte ranges: exact before any segment") << unequal << true << 0 << 0.0;
    QTest::newRow("byte ranges: exact after 3") << unequal << true << 3 << 0.0;
    QTest::newRow("all in: exact") << unequal << false << 12 << 0.0;
}

void TestLessonMeter::estimate_follows_the_segments_in()
{
    QFETCH(QVector<qint64>, sizes);
    QFETCH(bool, ranges);
    QFETCH(int, in);
    QFETCH(double, tolerance);
    qint64 truth = 0;
    for (qint64 size : sizes)
        truth += size;
    FakeClock clock;
    LessonMeter meter(clock.clock());
    // -1 stands for a total not known beforehand, which leaves the meter to estimate it from the
    // sizes reported.
    meter.start(sizes.size(), ranges ? truth : -1);
    qint64 so_far = 0;
    for (int k = 0; k < in; ++k) {
        // The first argument is the running count of segments done, not an index, so it starts at
        // 1.
        meter.segment_done(k + 1, sizes[k]);
        so_far += sizes[k];
    }
    QCOMPARE(meter.exact(), ranges);
    QCOMPARE(meter.bytes_done(), so_far);
    const double off = std::abs(double(meter.total_bytes() - truth)) / truth;
    QVERIFY2(off <= tolerance, qPrintable(QStringLiteral("%1 against %2").arg(meter.total_bytes()).arg(truth)));
    QVERIFY(meter.total_bytes() >= meter.bytes_done());
}

void TestLessonMeter::share_never_goes_backwards()
{
    LessonMeter meter;
    meter.start(4);
    meter.segment_done(1, 100);
    // The count jumps from 1 to 3, and the share follows the count, 3 of 4, not the two calls
    // made.
    meter.segment_done(3, 100);
    QCOMPARE(meter.share(), 0.75);
    // A late or repeated report of an earlier count (a segment fetched again) moves nothing back.
    meter.segment_done(2, 100);
    QCOMPARE(meter.share(), 0.75);
    QCOMPARE(meter.done(), 3);
    meter.segment_done(4, 100);
    QCOMPARE(meter.share(), 1.0);
}

void TestLessonMeter::kept_segments_count_at_the_mean()
{
    // Resumed: 5 of 10 were kept from the last start; two come in now.
    LessonMeter meter;
    meter.start(10);
    // The five kept segments never report a size, so the mean of the known ones, (1000 + 3000) / 2
    // = 2000, stands in for them: 7 × 2000 = 14,000 bytes done, not the 4000 reported.
    meter.segment_done(6, 1000);
    meter.segment_done(7, 3000);
    QCOMPARE(meter.bytes_done(), qint64(7 * 2000));
    QCOMPARE(meter.total_bytes(), qint64(10 * 2000));
}

void TestLessonMeter::time_left_on_a_steady_rate_data()
{
    QTest::addColumn<qint64>("rate");       // bytes a second, steady
    QTest::addColumn<qint64>("segment");    // bytes
    QTest::addColumn<int>("segments");
    // A row has to need more than the five-second window to reach half-way, or no time left would
    // be shown there. These take about 12.1, 13.7 and 8.0 seconds of the fake clock.
    QTest::newRow("1 MB/s, 12 segments of 2 MB") << qint64(1 << 20) << qint64(2 << 20) << 12;
    QTest::newRow("300 KB/s, 8 segments of 1 MB") << qint64(300 << 10) << qint64(1 << 20) << 8;
    QTest::newRow("5 MB/s, 80 segments of 1 MB") << qint64(5 << 20) << qint64(1 << 20) << 80;
}

void TestLessonMeter::time_left_on_a_steady_rate()
{
    QFETCH(qint64, rate);
    QFETCH(qint64, segment);
    QFETCH(int, segments);
    FakeClock clock;
    LessonMeter meter(clock.clock());
    meter.start(segments);
    QCOMPARE(meter.seconds_left(), qint64(-1));
    // Data arrive in tenths of a second; segments complete as their bytes are in.
    qint64 received = 0;
    int done = 0;
    const qint64 half = segment * segments / 2;
    while (received < half) {
        clock.now += 100;
        meter.arrived(rate / 10);
        received += rate / 10;
        while (received >= (done + 1) * segment && done < segments)
            meter.segment_done(++done, segment);
        if (clock.now < LessonMeter::window_ms)
            QCOMPARE(meter.seconds_left(), qint64(-1)); // not before five seconds of data
    }
    // Counts the bytes of an unfinished segment too. At 300 KB/s, 137 ticks bring 4,208,640 of
    // 8,388,608 bytes, which leaves 13.6 s, so the answer may be 3.4 s out.
    const double truth = double(segment * segments - received) / rate;
    const qint64 shown = meter.seconds_left();
    QVERIFY2(shown >= 0, "a time left at half-way");
    QVERIFY2(std::abs(shown - truth) <= 0.25 * truth, qPrintable(QStringLiteral("%1 s against %2 s").arg(shown).arg(truth)));
    QVERIFY(std::abs(double(meter.speed() - rate)) <= 0.05 * rate);
}

void TestLessonMeter::speed_is_of_the_last_seconds()
{
    FakeClock clock;
    LessonMeter meter(clock.clock());
    meter.start(10);
    QCOMPARE(meter.speed(), qint64(-1));
    for (int k = 0; k < 50; ++k) {
        clock.now += 100;
        meter.arrived(100'000); // 1 MB/s for five seconds
    }
    // The tolerance is one arrival: 100,000 bytes spread over five seconds are 20,000 bytes a
    // second.
    QVERIFY(std::abs(meter.speed() - 1'000'000) <= 20'000);
    // The network stops: the speed falls to nothing within the window, not at once.
    clock.now += 2500;
    // About 25 of the 50 arrivals are still inside the window: 2,500,000 bytes over five seconds.
    QVERIFY(std::abs(meter.speed() - 500'000) <= 40'000);
    clock.now += 2600;
    // The last arrival is now 5.1 seconds old and the window is empty. That is a measured 0,
    // unlike the -1 given before any data.
    QCOMPARE(meter.speed(), qint64(0));
}

void TestLessonMeter::row_text()
{
    FakeClock clock;
    LessonMeter meter(clock.clock());
    meter.start(8);
    QCOMPARE(meter.text(), QStringLiteral("0/8 个分段"));
    meter.segment_done(1, 4 << 20);
    clock.now += 1000;
    meter.arrived(4 << 20);
    QCOMPARE(meter.text(), QStringLiteral("1/8 个分段 · 4.0 / 约 32.0 MB · 4.0 MB/s"));
    // Six seconds push the 4 MB burst out of the window, so the speed is that of these 100 KB
    // arrivals alone.
    for (int k = 0; k < 60; ++k) {
        clock.now += 100;
        meter.arrived(100 << 10);
    }
    // The amount done comes from the segments, 2 × 4 MB = 8.0, although about 9.9 MB have arrived.
    // 24,576 KB at 1000 KB/s are 24.6 s, shown as 0:25.
    meter.segment_done(2, 4 << 20);
    // 24 MB to go at 1000 KB/s over the last five seconds.
    QCOMPARE(meter.text(), QStringLiteral("2/8 个分段 · 8.0 / 约 32.0 MB · 1000 KB/s · 剩余 0:25"));
    LessonMeter exact(clock.clock());
    exact.start(2, 3 << 20);
    QCOMPARE(exact.text(), QStringLiteral("0/2 个分段 · 0.0 / 3.0 MB"));
}

void TestLessonMeter::times_as_words_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("clock");
    QTest::addColumn<QString>("duration");
    QTest::newRow("seconds") << qint64(25) << "0:25" << "不到 1 分";
    // The duration rounds up to whole minutes where the clock keeps the seconds: 61 s is 1:01 but
    // 2 minutes, 725 s is 12:05 but 13.
    QTest::newRow("a minute and a bit") << qint64(61) << "1:01" << "2 分";
    QTest::newRow("minutes") << qint64(725) << "12:05" << "13 分";
    QTest::newRow("an hour exactly") << qint64(3600) << "1:00:00" << "1 小时";
    QTest::newRow("hours and minutes") << qint64(4800) << "1:20:00" << "1 小时 20 分";
    QTest::newRow("nothing") << qint64(0) << "0:00" << "不到 1 分";
}

void TestLessonMeter::times_as_words()
{
    QFETCH(qint64, seconds);
    QFETCH(QString, clock);
    QFETCH(QString, duration);
    QCOMPARE(LessonMeter::clock_text(seconds), clock);
    QCOMPARE(LessonMeter::duration_text(seconds), duration);
}

QTEST_APPLESS_MAIN(TestLessonMeter)
#include "tst_lessonmeter.moc"
