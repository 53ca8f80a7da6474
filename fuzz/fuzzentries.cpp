/*
 * Feeds raw bytes to the playlist, page and file name code and checks properties that must hold
 * whatever the input is. An entry decodes its bytes, calls the code under test and passes its
 * conditions to check, which hands a broken one to fail. From there the message goes to the
 * installed failure handler, and the process aborts if there is none or if it returns. The handler
 * is the only state the entries share that a caller can change. Callers reach an entry by its name
 * through find, or walk the whole table that targets returns.
 */
#include "fuzzentries.h"

#include "catalogueparser.h"
#include "filenames.h"
#include "lessoncache.h"
#include "htmldocument.h"
#include "lessonpage.h"
#include "malformedpage.h"
#include "pageshape.h"
#include "playlist.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QUrl>

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace fuzz_entries {

namespace {

// Aborting makes a broken property look like a crash, which is what a fuzzing engine detects and
// saves the input for.
[[noreturn]] void default_failure(const std::string &message)
{
    std::fprintf(stderr, "broken property: %s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

// Null means that a broken property goes straight to default_failure.
FailureHandler failure_handler = nullptr;

// Must not return, because code after a check relies on the condition it tested. A handler can
// leave by throwing; if it comes back, default_failure ends the process.
[[noreturn]] void fail(const QString &what, const QString &input)
{
    // The input is shown escaped, since it may hold anything, and only its start.
    QString shown = QString::fromLatin1(input.left(200).toUtf8().toPercentEncoding(" /.:-_"));
    // The cut is at 200 UTF-16 units before escaping, so the printed text can be several times
    // longer.
    if (input.size() > 200)
        shown += QStringLiteral("... (%1 characters)").arg(input.size());
    // Joined with + rather than arg, since the escaped input is full of percent signs that arg
    // could take for place markers.
    const std::string message = (what + QStringLiteral(" (input: ") + shown + QLatin1Char(')')).toStdString();
    if (failure_handler)
        failure_handler(message);
    default_failure(message);
}

// The message is built by the caller even when the condition holds, so expressions in it must be
// valid in the good case too.
void check(bool holds, const QString &what, const QString &input)
{
    if (!holds)
        fail(what, input);
}

// Copies the bytes, so the result does not depend on the caller's buffer; size has to fit in an
// int.
QByteArray bytes_of(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), int(size));
}

bool is_windows_refused(QChar c)
{
    const ushort code = c.unicode();
    return code < 0x20 || code == 0x7f || QStringLiteral("/\\<>:\"|?*").contains(c);
}

// Gives the index of the first refused character, or -1 when there is none; output_name uses the
// index in its message.
int first_refused(const QString &name)
{
    for (int i = 0; i < name.size(); ++i) {
        if (is_windows_refused(name.at(i)))
            return i;
    }
    return -1;
}

// No lone surrogate, so the text has an exact UTF-8 form. (A round trip through
// QString::fromUtf8 is no test: it drops a leading U+FEFF.)
bool is_valid_utf8_text(const QString &text)
{
    // A high surrogate followed by a low one is stepped over as a pair. Any surrogate met
    // otherwise stands alone, including a high one at the very end.
    for (int i = 0; i < text.size(); ++i) {
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        else if (text.at(i).isSurrogate())
            return false;
    }
    return true;
}

// Windows reserves these names whatever the extension or case, so only the part before the first
// dot counts: "CON.txt" and "com1 .ts" are both device names.
bool is_device_name(const QString &name)
{
    static const QRegularExpression device(QStringLiteral("^(con|prn|aux|nul|com[0-9]|lpt[0-9])$"),
                                           QRegularExpression::CaseInsensitiveOption);
    return device.match(name.section(QLatin1Char('.'), 0, 0).trimmed()).hasMatch();
}

// What every cache file name must be: one plain name that Windows and Unix both accept
// as a file directly inside the cache folder.
void check_cache_name(const QString &uri, const QString &name)
{
    check(!name.isEmpty(), QStringLiteral("empty cache file name"), uri);
    check(name != QLatin1String(".") && name != QLatin1String(".."), QStringLiteral("cache file name is . or .."), uri);
    check(first_refused(name) < 0, QStringLiteral("cache file name \"%1\" holds a refused character").arg(name), uri);
    // Windows drops trailing dots and spaces, so the file on disk would have another name than the
    // one asked for.
    check(!name.endsWith(QLatin1Char('.')) && !name.endsWith(QLatin1Char(' ')),
          QStringLiteral("cache file name \"%1\" ends with a dot or space").arg(name), uri);
    check(!is_device_name(name), QStringLiteral("cache file name \"%1\" is a device name").arg(name), uri);
    // The usual file system limit counts bytes, not characters: 85 Chinese characters of three
    // bytes each already fill it.
    check(name.toUtf8().size() <= 255, QStringLiteral("cache file name longer than 255 bytes"), uri);
    check(is_valid_utf8_text(name), QStringLiteral("cache file name is not valid UTF-8"), uri);
}

void check_lesson_titles(const CourseList &list, const QString &input)
{
    // Titles have to be unique within one list only; another branch or subject may use the same
    // title, as each call starts with an empty set.
    QSet<QString> seen;
    for (const Lesson &lesson : list.lessons) {
        check(!seen.contains(lesson.title), QStringLiteral("title \"%1\" twice in one course list").arg(lesson.title), input);
        seen.insert(lesson.title);
        for (const QChar c : {QLatin1Char('?'), QLatin1Char('*'), QLatin1Char('\t'), QLatin1Char('\n'), QLatin1Char('\r')})
            check(!lesson.title.contains(c), QStringLiteral("title \"%1\" keeps a removed character").arg(lesson.title), input);
    }
}

void check_page(const CataloguePage &page, const QString &input)
{
    // The tag list and the catalogue must name the same subjects, so this loop checks one
    // direction and the last loop the other.
    for (auto it = page.catalogue.cbegin(); it != page.catalogue.cend(); ++it) {
        check(page.tags.contains(it.key()), QStringLiteral("catalogue subject %1 missing from the tag list").arg(it.key()), input);
        // A subject holds either one course list or a vector of branches. The std::get below
        // relies on there being no third form and would throw on one.
        if (const auto *list = std::get_if<CourseList>(&it.value())) {
            check_lesson_titles(*list, input);
        } else {
            for (const CourseList &branch : std::get<QVector<CourseList>>(it.value()))
                check_lesson_titles(branch, input);
        }
    }
    for (const QString &tag : page.tags)
        check(page.catalogue.contains(tag), QStringLiteral("tag %1 has no catalogue entry").arg(tag), input);
}

} // namespace

// Passing null brings back the default of printing the message and aborting.
void set_failure_handler(FailureHandler handler)
{
    failure_handler = handler;
}

void playlist(const uint8_t *data, size_t size)
{
    const QByteArray text = bytes_of(data, size);
    const QString input = QString::fromUtf8(text);
    // The fixed base address gives relative URIs in the text something to resolve against.
    const Playlist list = Playlist::parse(text, QUrl(QStringLiteral("http://127.0.0.1:8080/v/list.m3u8")));

    // For an invalid text, empty lists are all that is required; the properties below apply to
    // valid playlists only.
    if (!list.is_valid()) {
        check(list.segments().isEmpty() && list.variants().isEmpty(),
              QStringLiteral("a text that is no playlist still lists entries"), input);
        return;
    }
    check(!list.is_master() || list.segments().isEmpty(), QStringLiteral("a master playlist lists media segments"), input);
    // A best variant must exist exactly when there are variants to choose from.
    check((list.best_variant() == nullptr) == list.variants().isEmpty(),
          QStringLiteral("best variant disagrees with the variant list"), input);
    check(list.refusal().isEmpty() == list.refused_tags().isEmpty(),
          QStringLiteral("refusal disagrees with the refused tags"), input);
    for (const PlaylistSegment &segment : list.segments()) {
        check(!segment.uri.isEmpty() && segment.uri == segment.uri.trimmed(),
              QStringLiteral("segment URI \"%1\" is empty or untrimmed").arg(segment.uri), input);
        check(!segment.uri.startsWith(QLatin1Char('#')) && !segment.uri.contains(QLatin1Char('\n')),
              QStringLiteral("segment URI \"%1\" is a tag or spans lines").arg(segment.uri), input);
        // Every segment the reader lists gets a cache file of its own.
        check_cache_name(segment.uri, LessonCache::part_file_name(segment.absolute_uri, segment.range));
        // An end before the offset would also show up a range whose sum has wrapped round.
        check(!segment.range.is_set()
                  || (segment.range.offset >= 0 && segment.range.end() >= segment.range.offset),
              QStringLiteral("segment \"%1\" has a byte range outside any file").arg(segment.uri), input);
        // A refused playlist is never downloaded: a refused key method leaves the segments
        // under a key that names nothing.
        if (!list.refusal().isEmpty())
            continue;
        // The initialisation map can have a key of its own, so both are checked. An empty IV is
        // allowed, as HLS then derives it from the media sequence number; one that is given must
        // fill the 16-byte AES block.
        for (const PlaylistKey *key : {&segment.key, &segment.map.key}) {
            check(!key->is_encrypted() || (!key->absolute_uri.isEmpty() && (key->iv.isEmpty() || key->iv.size() == 16)),
                  QStringLiteral("segment \"%1\" has a key without an address or with a bad IV").arg(segment.uri),
                  input);
        }
    }
}

void cache_file_name(const uint8_t *data, size_t size)
{
    const QByteArray bytes = bytes_of(data, size);
    // Splits at the first line feed only, so "a\nb" compares the URIs "a" and "b". Without a line
    // feed the second URI is empty, and it must still get a usable name.
    const int split = bytes.indexOf('\n');
    const QString first = QString::fromUtf8(split < 0 ? bytes : bytes.left(split));
    const QString second = split < 0 ? QString() : QString::fromUtf8(bytes.mid(split + 1));

    const QString first_name = LessonCache::part_file_name(first);
    const QString second_name = LessonCache::part_file_name(second);
    check_cache_name(first, first_name);
    check_cache_name(second, second_name);
    // The decoded texts are compared, not the bytes: two different invalid byte sequences can
    // decode to the same text and then rightly share a name.
    check(first == second || first_name != second_name,
          QStringLiteral("distinct URIs share the cache file name \"%1\"").arg(first_name), first + QLatin1Char('\n') + second);
    check(LessonCache::part_file_name(first) == first_name, QStringLiteral("cache file name is not stable"), first);
}

void catalogue(const uint8_t *data, size_t size)
{
    const QByteArray page = bytes_of(data, size);
    const QString input = QString::fromUtf8(page);
    // The optional lets the document be built inside the try block and still be used after it.
    std::optional<HtmlDocument> document;
    try {
        document.emplace(page);
    } catch (const MalformedPage &) {
        // Only a page past one of the shape bounds is refused.
        const PageShape::Measure shape = PageShape::measure(QString::fromUtf8(page).toUtf8());
        // The bounds are inclusive, so a page exactly at one of them must be accepted. The raw
        // byte count is tested directly; the other figures are measured on the re-encoded text, in
        // which invalid bytes have become replacement characters.
        check(page.size() > PageShape::max_page_bytes || shape.max_depth > PageShape::max_depth || shape.nodes > PageShape::max_nodes ||
                  shape.max_attributes > PageShape::max_attributes ||
                  shape.attributes > PageShape::max_total_attributes || shape.text_work > PageShape::max_text_work,
              QStringLiteral("a page within the shape bounds was refused"), input);
        return;
    }
    // Each read may refuse a page whose text would pass the bound; the others still run.
    try {
        // The result is dropped: this call only has to finish without a crash or an exception
        // other than MalformedPage.
        CatalogueParser::parse_weeks(*document);
    } catch (const MalformedPage &) {
    }
    try {
        // Both page parsers get the same document, whichever kind of page it resembles, since
        // neither may break on the other's input.
        check_page(CatalogueParser::parse_review_page(*document), input);
    } catch (const MalformedPage &) {
    }
    try {
        check_page(CatalogueParser::parse_week_page(*document), input);
    } catch (const MalformedPage &) {
    }
}

void lesson_page(const uint8_t *data, size_t size)
{
    const QByteArray bytes = bytes_of(data, size);
    const QString input = QString::fromUtf8(bytes);
    // Also inside a script element, so the address search itself gets most of the inputs.
    for (const QByteArray &page : {bytes, QByteArray("<script>") + bytes + QByteArray("</script>")}) {
        std::optional<HtmlDocument> document;
        try {
            document.emplace(page);
        } catch (const MalformedPage &) {
            // Refusing the bare page does not skip the wrapped one, which is parsed and judged
            // separately.
            continue;
        }
        const LessonPage::PlaylistAddress found = LessonPage::find_playlist_address(*document);
        // Exactly one of the two must be reported: an address found with no cause, or a cause with
        // nothing found.
        check(found.found == found.cause.isEmpty(), QStringLiteral("an address search without a cause or with both"), input);
        check(!found.address.contains(QLatin1Char('\n')), QStringLiteral("playlist address spans lines"), input);
        check(found.found || found.address.isEmpty(), QStringLiteral("an address that was not found"), input);
    }
    // Works on the input text itself rather than a parsed page, so it runs even when both pages
    // were refused.
    check(!LessonPage::lesson_id(input).contains(QLatin1Char('/')), QStringLiteral("lesson id holds a slash"), input);
}

void output_name(const uint8_t *data, size_t size)
{
    // The lesson file name, then after the first line feed the lesson id ("1" without one).
    const QByteArray bytes = bytes_of(data, size);
    const int split = bytes.indexOf('\n');
    const QString lesson = QString::fromUtf8(split < 0 ? bytes : bytes.left(split));
    // A line feed with nothing after it gives an empty id, unlike no line feed at all; such a
    // changed name can only carry the hash tag.
    const QString id = split < 0 ? QStringLiteral("1") : QString::fromUtf8(bytes.mid(split + 1));
    const QString input = lesson + QLatin1Char('\n') + id;
    const QString name = FileNames::output_file_name(lesson, id);
    const int refused = first_refused(name);
    check(refused < 0,
          QStringLiteral("output name holds the refused character U+%1")
              .arg(refused < 0 ? 0 : name.at(refused).unicode(), 4, 16, QLatin1Char('0')),
          input);
    // Room is kept for the ".part" suffix, which leaves 250 bytes for the name including ".mp4".
    check(name.toUtf8().size() + int(qstrlen(".part")) <= 255, QStringLiteral("output name too long"), input);
    check(is_valid_utf8_text(name), QStringLiteral("output name is not valid UTF-8"), input);
    check(name.endsWith(QLatin1String(".mp4")), QStringLiteral("output name without .mp4"), input);

    // A name that fits stays exactly as it is.
    const bool fits = first_refused(lesson) < 0 && lesson.toUtf8().size() + int(qstrlen(".mp4.part")) <= 255;
    // The two suffixes take 9 bytes, so a lesson name of 246 bytes without refused characters
    // stays as it is, and one of 247 must be changed.
    if (fits) {
        check(name == lesson + QStringLiteral(".mp4"), QStringLiteral("a fit name was changed"), input);
        return;
    }

    // Any other: the lesson file name with refused characters replaced, cut only where the
    // next character would not fit, then "~" and the lesson id or a short hash.
    static const QRegularExpression hashed(QStringLiteral("~[0-9a-f]{8}$"));
    QString base = name.chopped(4);
    const QString id_tag = QLatin1Char('~') + id;
    QString tag;
    // The id tag is tried first; otherwise the last 9 characters must be "~" and eight hex digits.
    if (!id.isEmpty() && base.endsWith(id_tag))
        tag = id_tag;
    else if (hashed.match(base).hasMatch())
        tag = base.right(9);
    check(!tag.isEmpty(), QStringLiteral("a changed output name without its tag"), input);
    base.chop(tag.size());
    // This also keeps the index into lesson within range in the loop below.
    check(base.size() <= lesson.size(), QStringLiteral("output name grew"), input);
    // For the lesson "a?b" with id 7, the name "a_b~7.mp4" passes: without extension and tag it is
    // "a_b", and only the refused character differs.
    for (int i = 0; i < base.size(); ++i) {
        const QChar expected = is_windows_refused(lesson.at(i)) ? QLatin1Char('_') : lesson.at(i);
        check(base.at(i) == expected, QStringLiteral("output name changed the allowed character at %1").arg(i), input);
    }
    if (base.size() < lesson.size()) {
        // A surrogate pair counts as one character, since half of it could not have been kept. The
        // original character can stand in for its replacement here, as every refused character is
        // one byte in UTF-8, just like "_".
        const int next = lesson.at(base.size()).isHighSurrogate() ? 2 : 1;
        const QString longer = lesson.left(base.size() + next) + tag;
        // With the tag "~7", 244 bytes remain for the base. Of 83 three-byte characters 81 must be
        // kept, since 243 + 2 + 9 is 254 while one more makes 257.
        check(longer.toUtf8().size() + int(qstrlen(".mp4.part")) > 255,
              QStringLiteral("output name cut at %1 characters though more fit").arg(base.size()), input);
    }
}

const std::vector<Target> &targets()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<Target> all = {
        {"playlist", &playlist},       {"cache_file_name", &cache_file_name}, {"catalogue", &catalogue},
        {"lesson_page", &lesson_page}, {"output_name", &output_name},
    };
    return all;
}

// The name must match exactly, case included; an unknown one gives null, which the caller has to
// test before calling.
Entry find(const std::string &name)
{
    for (const Target &target : targets()) {
        if (name == target.name)
            return target.entry;
    }
    return nullptr;
}

} // namespace fuzz_entries
