#pragma once

#include "gumbonodes.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVector>


// The small subset of CSS selectors the tool needs: type selectors ("li"), class
// selectors (".a", "div.a.b") and the descendant combinator (".ZhouYi_Xia li").
class CssSelector {
public:
    // Throws std::invalid_argument for anything outside that subset.
    explicit CssSelector(const QString &text);

    // Whether the element matches; ancestors for the combinator may lie anywhere above it.
    bool matches(const GumboNode *element) const;

    // For a walk down the tree that carries, per element, how many leading compounds its
    // ancestors matched (matching each at the highest ancestor that fits, which is enough
    // for descendant combinators): no ancestor is visited twice, however deep the page.
    // The progress of an element's children, from the progress of the element's parent.
    int progress_below(const GumboNode *element, int parent_progress) const;
    // Whether the element matches, given the progress of its parent.
    bool matches_below(const GumboNode *element, int parent_progress) const;
    // The progress of root's children, from root and its ancestors.
    int progress_of_path(const GumboNode *root) const;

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
