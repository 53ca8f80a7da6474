#pragma once

#include "duplicateprompt.h"

// The duplicate prompt as a modal warning box with the buttons Yes to All, Yes, No and
// No to All. Esc does nothing: with two No-role buttons and none of the Cancel kind the
// box has no escape button.
class MessageBoxPrompt : public DuplicatePrompt {
public:
    DuplicateAnswer ask(QWidget *parent, const QString &text) override;
    // The Yes button's text as the toolkit shows it now ("是" with Qt's Chinese
    // translation installed, "Yes" without), its keyboard mnemonic left out.
    QString yes_text() const override;
};
