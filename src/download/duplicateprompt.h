#pragma once

#include <QString>

class QWidget;

// Asks the user what to do with a lesson that the download record already holds.
// Kept abstract so the downloader itself needs no widgets.
class DuplicatePrompt {
public:
    // 全部跳过, 跳过, 重新下载, 全部重新下载.
    enum class Answer { YesToAll, Yes, No, NoToAll };

    virtual ~DuplicatePrompt() = default;
    virtual Answer ask(QWidget *parent, const QString &text) = 0;
    // What the answer that skips the lesson reads on the prompt, for the prompt's text.
    virtual QString yes_text() const { return QStringLiteral("Yes"); }
};

// The answer under its own name, as the tests and the prompt's users spell it.
using DuplicateAnswer = DuplicatePrompt::Answer;
