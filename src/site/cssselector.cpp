/*
 * Parses a selector once into compounds, left to right, and tests elements against them in two
 * ways. matches() climbs from one element through its parent links. The progress functions serve a
 * walk from the top instead: progress_of_path gives the starting count, progress_below carries it
 * from parent to child, and matches_below decides. That count stops one short of the number of
 * compounds, because the last compound is tested only on the candidate itself.
 */
#include "cssselector.h"

#include "gumbonodes.h"

#include <QRegularExpression>
#include <QStringList>

#include <stdexcept>

CssSelector::CssSelector(const QString &text)
{
    static const QRegularExpression compound_form(
        QStringLiteral("^([A-Za-z][A-Za-z0-9-]*)?((?:\\.[A-Za-z_-][A-Za-z0-9_-]*)*)$"));
    // "div.a li" gives two compounds, while "ul > li" throws, because ">" alone does not fit the
    // form.
    const QStringList parts = text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        const QRegularExpressionMatch match = compound_form.match(part);
        if (!match.hasMatch() || part.isEmpty())
            throw std::invalid_argument("unsupported selector: " + text.toStdString());
        Compound compound;
        compound.any_tag = match.captured(1).isEmpty();
        if (!compound.any_tag)
            compound.tag = gumbo_nodes::TagTest(match.captured(1));
        for (const QString &name : match.captured(2).split(QLatin1Char('.'), Qt::SkipEmptyParts))
            compound.classes.append(name.toUtf8());
        compounds_.append(compound);
    }
    if (compounds_.isEmpty())
        throw std::invalid_argument("empty selector");
}

bool CssSelector::matches_compound(const GumboNode *element, const Compound &compound)
{
    if (!compound.any_tag && !compound.tag.matches(element))
        return false;
    for (const QByteArray &wanted : compound.classes) {
        if (!gumbo_nodes::has_class(element, wanted))
            return false;
    }
    return true;
}

bool CssSelector::matches(const GumboNode *element) const
{
    if (!matches_compound(element, compounds_.last()))
        return false;
    // Descendant combinators only: matching each compound at the nearest ancestor
    // that fits is enough, no backtracking is needed.
    const GumboNode *ancestor = element->parent;
    for (int i = compounds_.size() - 2; i >= 0; --i) {
        while (ancestor && !(gumbo_nodes::is_element(ancestor) && matches_compound(ancestor, compounds_[i])))
            ancestor = ancestor->parent;
        if (!ancestor)
            return false;
        // One element must not serve two compounds: "div div" needs two nested div elements.
        ancestor = ancestor->parent;
    }
    return true;
}

int CssSelector::progress_below(const GumboNode *element, int parent_progress) const
{
    const int prefix = compounds_.size() - 1;
    // An element advances the count by one at most: for ".a .b li", an element with both classes
    // moves it from 0 to 1, not to 2.
    if (parent_progress < prefix && matches_compound(element, compounds_[parent_progress]))
        return parent_progress + 1;
    return parent_progress;
}

bool CssSelector::matches_below(const GumboNode *element, int parent_progress) const
{
    return parent_progress == compounds_.size() - 1 && matches_compound(element, compounds_.last());
}

int CssSelector::progress_of_path(const GumboNode *root) const
{
    QVector<const GumboNode *> path;
    for (const GumboNode *node = root; node; node = node->parent) {
        if (gumbo_nodes::is_element(node))
            path.prepend(node);
    }
    // root counts too, since it is an ancestor of whatever is searched below it.
    int progress = 0;
    for (const GumboNode *node : path)
        progress = progress_below(node, progress);
    return progress;
}
