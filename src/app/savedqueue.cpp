#include "savedqueue.h"

#include "console.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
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

void SavedQueue::store(const QVector<Lesson> &lessons)
{
    QSettings settings;
    if (lessons.isEmpty())
        settings.remove(key());
    else
        settings.setValue(key(), QString::fromUtf8(to_json(lessons)));
    settings.sync();
}

QVector<SavedQueue::Lesson> SavedQueue::load()
{
    QSettings settings;
    if (!settings.contains(key()))
        return {};
    const QVariant value = settings.value(key());
    QVector<Lesson> lessons;
    if (value.type() != QVariant::String || !from_json(value.toString().toUtf8(), &lessons)) {
        Console::write_line(QStringLiteral("上次未完成的课程列表无法读取，已忽略"));
        settings.remove(key());
        return {};
    }
    return lessons;
}
