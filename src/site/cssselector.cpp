#include "cssselector.h"

#include "gumbonodes.h"

#include <QRegularExpression>

#include <stdexcept>

CssSelector::CssSelector(const QString &text)
{
    static const QRegularExpression compound_form(
        QStringLiteral("^([A-Za-z][A-Za-z0-9-]*)?((?:\\.[A-Za-z_-][A-Za-z0-9_-]*)*)$"));
    const QStringList parts = text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        const QRegularExpressionMatch match = compound_form.match(part);
        if (!match.hasMatch() || part.isEmpty())
            throw std::invalid_argument("unsupported selector: " + text.toStdString());
        Compound compound;
        compound.tag = match.captured(1).toLower();
        compound.classes = match.captured(2).split(QLatin1Char('.'), Qt::SkipEmptyParts);
        compounds_.append(compound);
    }
    if (compounds_.isEmpty())
        throw std::invalid_argument("empty selector");
}

bool CssSelector::matches_compound(const GumboNode *element, const Compound &compound)
{
    if (!compound.tag.isEmpty() && gumbo_nodes::tag_name(element) != compound.tag)
        return false;
    if (compound.classes.isEmpty())
        return true;
    const QStringList names = gumbo_nodes::class_names(element);
    for (const QString &wanted : compound.classes) {
        if (!names.contains(wanted))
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
        ancestor = ancestor->parent;
    }
    return true;
}
