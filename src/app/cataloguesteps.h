#pragma once

#include "catalogue.h"
#include "htmldocument.h"

#include <QCoreApplication>
#include <QString>

#include <functional>

class MainOrvanta;
class QAbstractButton;
class SiteClient;
class StatusLine;

// The grade and week steps of the main window. Each fetches and reads its catalogue page in
// full before anything in the window changes, then fills the week chooser, or the catalogue
// and the subject buttons. A page that cannot be fetched or read leaves the window as it
// was, and the user is told why; nothing escapes into the event loop.
class CatalogueSteps {
    Q_DECLARE_TR_FUNCTIONS(CatalogueSteps)

public:
    CatalogueSteps(MainOrvanta &window, SiteClient &site, StatusLine &status);

    // The week chooser's first item, which names no week.
    static QString placeholder() { return QStringLiteral("请选择"); }

    // A grade radio was clicked: its first page gives the weeks (or a review grade's catalogue).
    void grade_clicked();
    // The week chooser moved to index; flag: the grade's first page, loaded by grade_clicked.
    void week_chosen(int index, bool flag);
    // Fetches and reads the page at address and fills the window from it.
    void load(int index, const QString &address, bool flag);

private:
    // Runs a step; whatever fails, restore puts the window back and the user is told why.
    void run(const QString &address, const std::function<void()> &step, const std::function<void()> &restore);
    void replace_catalogue(CataloguePage page);
    // A page fetch with the busy cursor shown.
    HtmlDocument fetch_page(const QString &url);

    MainOrvanta &window_;
    SiteClient &site_;
    StatusLine &status_;
    QAbstractButton *checked_grade_ = nullptr; // the grade radio of the last grade click that loaded
};
