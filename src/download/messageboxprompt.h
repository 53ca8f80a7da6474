#pragma once

#include "duplicateprompt.h"

// The duplicate prompt as a modal warning box whose buttons say what they do: 全部跳过,
// 跳过, 重新下载 and 全部重新下载, in the roles and with the keys of Yes to All, Yes, No
// and No to All. Enter skips. Esc does nothing: with two No-role buttons and none of the
// Cancel kind the box has no escape button.
class MessageBoxPrompt : public DuplicatePrompt {
public:
    static QString skip_text() { return QStringLiteral("跳过"); }

    DuplicatePrompt::Answer ask(QWidget *parent, const QString &text) override;
    // The skip button's text, for the prompt's own text.
    QString yes_text() const override;
};
