#pragma once

#include "htmldocument.h"

#include <QCoreApplication>
#include <QString>

// Where a lesson page keeps its playlist address: in a script element, as file: "<address>".
class LessonPage {
    Q_DECLARE_TR_FUNCTIONS(LessonPage)

public:
    struct PlaylistAddress {
        bool found = false;
        QString address;
        QString cause; // why none was found
    };

    // The address from the first script element that holds the opener and a later quote;
    // only a closing quote on the opener's own line gives an address.
    static PlaylistAddress find_playlist_address(const HtmlDocument &document);

    // Why find_playlist_address found none: the page holds no address, or the address's
    // closing quote is not on its line.
    static QString no_address_cause() { return tr("页面中没有找到播放列表地址"); }
    static QString open_quote_cause() { return tr("播放列表地址的结束引号不在同一行"); }

    // The lesson id: the last "/"-separated piece of the page path without ".html".
    static QString lesson_id(const QString &path);
};
