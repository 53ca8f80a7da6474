#include "savedqueue.h"

#include "console.h"
#include "settingsfile.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QSet>
#include <QSettings>

namespace {
const QString kFormat = QStringLiteral("orvanta-queue");
constexpr int kVersion = 1;
const char *const kFields[] = {"grade", "week", "subject", "lesson", "path"};
} // namespace

QByteArray SavedQueue::to_json(const QVector<Lesson> &lessons)
{
    QJsonArray rows;
    for (const Lesson &lesson : lessons) {
        rows.append(QJsonObject{{QStringLiteral("grade"), lesson.grade},
                                {QStringLiteral("week"), lesson.week},
                                {QStringLiteral("subject"), lesson.subject},
                                {QStringLiteral("lesson"), lesson.lesson},
                                {QStringLiteral("path"), lesson.path}});
    }
    const QJsonObject queue{{QStringLiteral("format"), kFormat},
                            {QStringLiteral("version"), kVersion},
                            {QStringLiteral("lessons"), rows}};
    return QJsonDocument(queue).toJson(QJsonDocument::Compact);
}

bool SavedQueue::from_json(const QByteArray &json, QVector<Lesson> *lessons)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    const QJsonObject queue = document.object();
    if (queue.value(QStringLiteral("format")).toString() != kFormat ||
        queue.value(QStringLiteral("version")).toInt() != kVersion || !queue.value(QStringLiteral("lessons")).isArray())
        return false;
    QVector<Lesson> read;
    for (const QJsonValue &row : queue.value(QStringLiteral("lessons")).toArray()) {
        if (!row.isObject())
            return false;
        const QJsonObject object = row.toObject();
        for (const char *field : kFields) {
            if (!object.value(QLatin1String(field)).isString())
                return false;
        }
        Lesson lesson{object.value(QStringLiteral("grade")).toString(), object.value(QStringLiteral("week")).toString(),
                      object.value(QStringLiteral("subject")).toString(), object.value(QStringLiteral("lesson")).toString(),
                      object.value(QStringLiteral("path")).toString()};
        if (lesson.lesson.isEmpty() || !lesson.path.startsWith(QLatin1Char('/')))
            return false;
        read.append(lesson);
    }
    *lessons = read;
    return true;
}

namespace {

// Where the stores of programs running at once take turns: beside the settings file, or in
// the temporary folder where the settings are in the registry.
QString lock_path()
{
    const QStringList files = SettingsFile::paths();
    if (files.isEmpty())
        return QDir::tempPath() + QStringLiteral("/orvanta-queue.lock");
    QDir().mkpath(QFileInfo(files.first()).path());
    return files.first() + QStringLiteral(".queue-lock");
}

} // namespace

void SavedQueue::store(const QVector<Lesson> &lessons)
{
    if (!SettingsFile::usable())
        return;
    // Another program may have stored its rows since this one started: read the queue as
    // it is now, take out the rows this program restored or stored before (they are done,
    // deleted, or among its lessons now), add its lessons, all while holding the lock.
    QLockFile lock(lock_path());
    lock.tryLock(5000); // a lock not had in time: storing is still better than losing the rows
    QSettings settings;
    settings.sync();
    QVector<Lesson> kept;
    const QVariant stored = settings.value(key());
    if (stored.type() == QVariant::String)
        from_json(stored.toString().toUtf8(), &kept);
    QVector<Lesson> merged;
    for (const Lesson &lesson : qAsConst(kept)) {
        if (!own_.contains(lesson) && !lessons.contains(lesson))
            merged.append(lesson);
    }
    merged += lessons;
    if (merged.isEmpty())
        settings.remove(key());
    else
        settings.setValue(key(), QString::fromUtf8(to_json(merged)));
    settings.sync();
    own_ += lessons;
}

QVector<SavedQueue::Lesson> SavedQueue::load(const std::function<bool(const Lesson &)> &fits)
{
    if (!SettingsFile::usable())
        return {};
    QSettings settings;
    if (!settings.contains(key()))
        return {};
    const QVariant value = settings.value(key());
    QVector<Lesson> read;
    if (value.type() != QVariant::String || !from_json(value.toString().toUtf8(), &read)) {
        Console::write_line(QStringLiteral("上次未完成的课程列表无法读取，已忽略"));
        settings.remove(key());
        return {};
    }
    QVector<Lesson> lessons;
    QSet<QString> names;
    int unfit = 0;
    int repeated = 0;
    bool cut = false;
    for (const Lesson &lesson : qAsConst(read)) {
        if (fits && !fits(lesson)) {
            ++unfit;
        } else if (names.contains(lesson.lesson)) {
            ++repeated;
        } else if (lessons.size() == max_lessons) {
            cut = true;
        } else {
            names.insert(lesson.lesson);
            lessons.append(lesson);
        }
    }
    // Every row read is this program's now, the ones left out too: its next store takes
    // them out of the queue.
    own_ = read;
    if (unfit > 0)
        Console::write_line(QStringLiteral("上次未完成的课程列表中有 %1 课的年级、周次或学科不对，已略去").arg(unfit));
    if (repeated > 0)
        Console::write_line(QStringLiteral("上次未完成的课程列表中有 %1 课重复，已略去").arg(repeated));
    if (cut)
        Console::write_line(QStringLiteral("上次未完成的课程列表超过 %1 课，只恢复前 %1 课").arg(max_lessons));
    return lessons;
}
