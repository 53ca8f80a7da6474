#pragma once

#include <QString>

class QWidget;

enum class DuplicateAnswer { YesToAll, Yes, No, NoToAll };

// Asks the user what to do with a lesson that the download record already holds.
// Kept abstract so the downloader itself needs no widgets.
class DuplicatePrompt {
public:
    virtual ~DuplicatePrompt() = default;
    virtual DuplicateAnswer ask(QWidget *parent, const QString &text) = 0;
    // What the answer that skips the lesson reads on the prompt, for the prompt's text.
    virtual QString yes_text() const { return QStringLiteral("Yes"); }
};
