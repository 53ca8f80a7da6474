#pragma once

#include <QString>

class QWidget;

// The program's message boxes, all under the caption "提示", their texts shown as written:
// a note to acknowledge, a question to answer, a list of failures with their details.
class TipBox {
public:
    static QString caption() { return QStringLiteral("提示"); }
    static void inform(QWidget *parent, const QString &text);
    // A warning with 是 and 否; true for 是. no_first: 否 is the default button.
    static bool ask(QWidget *parent, const QString &text, bool no_first = false);
    static void warn(QWidget *parent, const QString &text, const QString &details);
    // Dismisses every box and dialog still open, as their 否 or 取消 would: a program that
    // ends must not wait for an answer.
    static void dismiss_all();
};
