#include "filelinks.h"
#include "testfiles.h"
#include "walklock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

namespace {
// Puts something at the lock's name that no live instance vouches for, changed a minute ago
// where it is a file.
void leave_stale(const QString &root, const QString &kind)
{
    const QString path = root + QLatin1Char('/') + WalkLock::file_name();
    if (kind == QLatin1String("junk")) {
        write_file(path, "\x01\x02 not a lock\n");
    } else if (kind == QLatin1String("empty")) {
        write_file(path, QByteArray());
    } else if (kind == QLatin1String("another host")) {
        write_file(path, "1\norvanta\nanother-host.invalid\n");
    } else if (kind == QLatin1String("empty folder")) {
        QVERIFY(QDir().mkdir(path));
    } else if (kind == QLatin1String("dangling link")) {
        QVERIFY(make_symbolic_link(root + QStringLiteral("/nowhere"), path));
    } else if (kind == QLatin1String("named pipe")) {
        QVERIFY(make_named_pipe(path));
    } else if (kind == QLatin1String("huge, no line end")) {
        // Sparse where the file system allows: gigabytes without a line end.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write("1234") == 4);
        QVERIFY(file.resize(qint64(3) << 30));
    } else if (kind == QLatin1String("megabytes, no line end")) {
        write_file(path, QByteArray(5 << 20, 'x'));
    } else if (kind == QLatin1String("a little too long")) {
        write_file(path, "1\norvanta\n" + QByteArray(int(WalkLock::max_lock_bytes), 'x') + "\n");
    }
    const QFileInfo info(path);
    if (info.isFile() && !info.isSymLink())
        set_modified(path, QDateTime::currentDateTimeUtc().addSecs(-60));
}

// Why this system cannot stage kind, or empty when it can.
QString cannot_stage(const QString &kind)
{
    if (kind == QLatin1String("dangling link"))
        return symbolic_links_missing();
    if (kind == QLatin1String("named pipe"))
        return named_pipes_missing();
    return QString();
}
} // namespace

class TestWalkLock : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void odd_things_at_the_lock_never_hold_the_walk_data();
    void odd_things_at_the_lock_never_hold_the_walk();
    void racing_instances_take_a_stale_lock_one_at_a_time_data();
    void racing_instances_take_a_stale_lock_one_at_a_time();
    void a_lock_taken_over_after_the_judgement_is_left_alone_data();
    void a_lock_taken_over_after_the_judgement_is_left_alone();
};

// Whatever stands at the lock's name, taking the lock neither waits for ever (a named pipe
// opens only once a writer comes) nor reads without bound; no instance of ours made it, so
// the walk takes the folder.
void TestWalkLock::odd_things_at_the_lock_never_hold_the_walk_data()
{
    QTest::addColumn<QString>("kind");
    for (const char *kind : {"named pipe", "huge, no line end", "a little too long", "junk", "dangling link"})
        QTest::newRow(kind) << QString::fromLatin1(kind);
}

void TestWalkLock::odd_things_at_the_lock_never_hold_the_walk()
{
    QFETCH(QString, kind);
    if (!cannot_stage(kind).isEmpty())
        QSKIP(qPrintable(cannot_stage(kind)));
    QTemporaryDir root;
    leave_stale(root.path(), kind);
    if (QTest::currentTestFailed())
        return;

    {
        WalkLock lock(root.path());
        QCOMPARE(lock.acquire(), WalkLock::Outcome::Held);
        const QFileInfo taken(lock.path());
        QVERIFY(taken.isFile() && !taken.isSymLink());
        QVERIFY2(taken.size() < 1000, qPrintable(QString::number(taken.size())));
        // A second instance finds it held.
        QCOMPARE(WalkLock(root.path()).acquire(), WalkLock::Outcome::Busy);
    }
    QCOMPARE(tree(root.path()), QStringList());
}

// Instances that find the same stale lock at the same moment: exactly one takes the folder,
// each of the others is told it is busy, in every trial.
// The racers meet, and go on one after the other, either once they judged the lock stale
// (before the take-over guard) or once they judged it again under the guard.
void TestWalkLock::racing_instances_take_a_stale_lock_one_at_a_time_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("moment");
    for (const char *kind : {"junk", "empty", "another host", "empty folder", "named pipe", "dangling link",
                             "a little too long", "megabytes, no line end"})
        QTest::addRow("%s, under the guard", kind) << QString::fromLatin1(kind) << QStringLiteral("under-guard");
    // Each way of taking a lock away once, racing for the guard.
    for (const char *kind : {"junk", "empty folder", "named pipe", "dangling link"})
        QTest::addRow("%s, once judged", kind) << QString::fromLatin1(kind) << QStringLiteral("judged");
}

void TestWalkLock::racing_instances_take_a_stale_lock_one_at_a_time()
{
    QFETCH(QString, kind);
    QFETCH(QString, moment);
    if (!cannot_stage(kind).isEmpty())
        QSKIP(qPrintable(cannot_stage(kind)));
    constexpr int instances = 4;
    constexpr int trials = 5;

    for (int trial = 0; trial < trials; ++trial) {
        QTemporaryDir root;
        QTemporaryDir meeting; // where the racers wait for each other once they judged the lock stale
        leave_stale(root.path(), kind);
        if (QTest::currentTestFailed())
            return;
        std::vector<std::unique_ptr<QProcess>> racers;
        for (int i = 0; i < instances; ++i) {
            racers.push_back(std::make_unique<QProcess>());
            racers.back()->setReadChannel(QProcess::StandardError);
            racers.back()->start(QStringLiteral(DOWNLOAD_HELPER), {QStringLiteral("--race-lock"), root.path(),
                                                                   meeting.path(), QString::number(instances), moment});
        }
        // Each says "ready" once it is about to take the lock, then all are let go at once.
        auto said = [](QProcess &racer) {
            QByteArray text;
            while (!text.endsWith('\n')) {
                if (racer.state() == QProcess::NotRunning && racer.bytesAvailable() == 0)
                    return text;
                racer.waitForReadyRead(1000);
                text += racer.readAllStandardError();
            }
            return text.trimmed();
        };
        for (auto &racer : racers)
            QCOMPARE(said(*racer), QByteArray("ready"));
        for (auto &racer : racers)
            racer->write("go\n");
        for (auto &racer : racers)
            QVERIFY(racer->waitForBytesWritten(30000));
        QStringList outcomes;
        for (auto &racer : racers)
            outcomes << QString::fromLatin1(said(*racer));
        outcomes.sort();
        QCOMPARE(outcomes, (QStringList{QStringLiteral("Busy"), QStringLiteral("Busy"), QStringLiteral("Busy"),
                                        QStringLiteral("Held")}));
        QCOMPARE(tree(root.path()), QStringList{WalkLock::file_name()});
        for (auto &racer : racers) {
            racer->closeWriteChannel();
            QVERIFY(racer->waitForFinished(30000));
            QCOMPARE(racer->exitCode(), 0);
        }
        // The one that held it let it go.
        QCOMPARE(tree(root.path()), QStringList());
    }
}

// Two instances find the same stale lock; the second takes it over while the first is
// between its judgement and the take-over guard. The first, once it has the guard, finds
// the second's lock live and leaves it: the folder has one holder.
void TestWalkLock::a_lock_taken_over_after_the_judgement_is_left_alone_data()
{
    QTest::addColumn<QString>("kind");
    for (const char *kind : {"junk", "another host", "empty folder", "named pipe", "dangling link"})
        QTest::newRow(kind) << QString::fromLatin1(kind);
}

void TestWalkLock::a_lock_taken_over_after_the_judgement_is_left_alone()
{
    QFETCH(QString, kind);
    if (!cannot_stage(kind).isEmpty())
        QSKIP(qPrintable(cannot_stage(kind)));
    QTemporaryDir root;
    leave_stale(root.path(), kind);
    if (QTest::currentTestFailed())
        return;
    WalkLock first(root.path());
    WalkLock second(root.path());
    int judged = 0;
    WalkLock::Outcome second_outcome = WalkLock::Outcome::Unavailable;
    WalkLock::set_take_over_hook(WalkLock::TakeOverMoment::Judged, [&] {
        if (++judged == 1)
            second_outcome = second.acquire(); // judges, and takes the lock over, in its turn
    });
    const auto unhook = qScopeGuard([] { WalkLock::set_take_over_hook(WalkLock::TakeOverMoment::Judged, {}); });

    const WalkLock::Outcome first_outcome = first.acquire();
    QCOMPARE(judged, 2);
    QCOMPARE(int(second_outcome), int(WalkLock::Outcome::Held));
    QCOMPARE(int(first_outcome), int(WalkLock::Outcome::Busy));
    QCOMPARE(tree(root.path()), QStringList{WalkLock::file_name()});
    second.release();
    QCOMPARE(tree(root.path()), QStringList());
}

QTEST_GUILESS_MAIN(TestWalkLock)
#include "tst_walklock.moc"
