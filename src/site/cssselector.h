#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

struct GumboInternalNode;
typedef struct GumboInternalNode GumboNode;

// The small subset of CSS selectors the tool needs: type selectors ("li"), class
// selectors (".a", "div.a.b") and the descendant combinator (".ZhouYi_Xia li").
class CssSelector {
public:
    // Throws std::invalid_argument for anything outside that subset.
    explicit CssSelector(const QString &text);

    // Whether the element matches; ancestors for the combinator may lie anywhere above it.
    bool matches(const GumboNode *element) const;

private:
    struct Compound {
        QString tag; // lower case; empty means any element
        QStringList classes;
    };
    static bool matches_compound(const GumboNode *element, const Compound &compound);

    QVector<Compound> compounds_; // left to right
};
