#pragma once

#include <QComboBox>
#include <QStringList>

// The texts of a chooser's items, in order, for comparing what the user can pick.
inline QStringList chooser_items(const QComboBox *chooser)
{
    QStringList items;
    for (int i = 0; i < chooser->count(); ++i)
        items.append(chooser->itemText(i));
    return items;
}
