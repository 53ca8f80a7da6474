#pragma once

#include <QString>

class QWidget;

// Text that comes from outside the program (lesson titles from the catalogue or the saved
// queue, page addresses, causes, folder paths) shown as written. Qt's widgets otherwise take
// a text whose first line holds a tag for HTML, and would load an <img src> from the disk.
class PlainText {
public:
    // A tooltip that shows text as written, its line breaks kept and its lines unwrapped,
    // as a plain tooltip shows them: the escaped text in rich text of a fixed form, which Qt
    // never reads the words of as markup.
    static QString tooltip(const QString &text);
    // A modal information box whose text is shown as written.
    static void inform(QWidget *parent, const QString &caption, const QString &text);
};
