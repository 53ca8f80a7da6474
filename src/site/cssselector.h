#pragma once

#include "gumbonodes.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>


// The small subset of CSS selectors the tool needs: type selectors ("li"), class
// selectors (".a", "div.a.b") and the descendant combinator (".ZhouYi_Xia li").
class CssSelector {
public:
    // Throws std::invalid_argument for anything outside that subset.
    explicit CssSelector(const QString &text);

    // Whether the element matches; ancestors for the combinator may lie anywhere above it.
    bool matches(const GumboNode *element) const;

private:
    // Tested for every ancestor of every candidate, so nothing is built per test.
    struct Compound {
        bool any_tag = true;
        gumbo_nodes::TagTest tag{QString()};
        QList<QByteArray> classes; // UTF-8
    };
    static bool matches_compound(const GumboNode *element, const Compound &compound);

    QVector<Compound> compounds_; // left to right
};
