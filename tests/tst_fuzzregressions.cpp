// Replays, through the fuzz entries, every input that once broke a property (kept in
// tests/regressions/<target>/) and the fuzzers' seed inputs (fuzz/corpus/<target>/), with
// the normal compiler, so a fault the fuzzers found stays fixed.
#include "fuzzentries.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <stdexcept>

namespace {
// A type of its own lets replay() tell a broken property from other exceptions, which are not
// caught there.
struct BrokenProperty : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Leaves the fuzz entry by exception, so a broken property ends one row and the remaining inputs
// are still replayed.
[[noreturn]] void throw_broken(const std::string &message)
{
    throw BrokenProperty(message);
}
} // namespace

class TestFuzzRegressions : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void replay_data();
    void replay();
    void every_case_folder_names_a_target();
};

void TestFuzzRegressions::initTestCase()
{
    // Has to be in place before the first entry runs; Qt Test calls initTestCase ahead of the test
    // functions.
    fuzz_entries::set_failure_handler(&throw_broken);
}

void TestFuzzRegressions::replay_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("path");
    for (const char *root : {REGRESSIONS_DIR, SEEDS_DIR}) {
        for (const fuzz_entries::Target &target : fuzz_entries::targets()) {
            // A target without a folder under this root simply adds no rows.
            const QDir folder(QString::fromUtf8(root) + QLatin1Char('/') + QString::fromUtf8(target.name));
            for (const QFileInfo &file : folder.entryInfoList(QDir::Files | QDir::Hidden, QDir::Name)) {
                // The root's own name comes first, so a file of the same name in both roots gives
                // two distinct rows.
                const QString row = QDir(QString::fromUtf8(root)).dirName() + QLatin1Char('/') + target.name +
                                    QLatin1Char('/') + file.fileName();
                QTest::newRow(qPrintable(row)) << QString::fromUtf8(target.name) << file.filePath();
            }
        }
    }
}

void TestFuzzRegressions::replay()
{
    QFETCH(QString, target);
    QFETCH(QString, path);

    QFile file(path);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
    const QByteArray input = file.readAll();
    const fuzz_entries::Entry entry = fuzz_entries::find(target.toStdString());
    // An unknown name yields an empty entry, which must be caught before the call below.
    QVERIFY(entry);
    try {
        // Input is passed as raw bytes with its length, so zero bytes inside it and empty files
        // are replayed unchanged.
        entry(reinterpret_cast<const uint8_t *>(input.constData()), size_t(input.size()));
    } catch (const BrokenProperty &broken) {
        QFAIL(broken.what());
    }
}

// A case dropped into a misspelt folder would never be replayed.
void TestFuzzRegressions::every_case_folder_names_a_target()
{
    // Goes from folders to targets, the reverse of replay_data(), which starts from the target
    // names and so cannot notice a folder that matches none.
    for (const char *root : {REGRESSIONS_DIR, SEEDS_DIR}) {
        const QDir folder{QString::fromUtf8(root)};
        for (const QString &name : folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            QVERIFY2(fuzz_entries::find(name.toStdString()), qPrintable(folder.filePath(name)));
    }
}

QTEST_GUILESS_MAIN(TestFuzzRegressions)
#include "tst_fuzzregressions.moc"
