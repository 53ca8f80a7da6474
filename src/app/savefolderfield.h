#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QLineEdit;
class QPushButton;
class StatusLine;

// The save folder row: the field that shows where lessons are saved and takes a typed path,
// and 浏览, which chooses a folder. A folder chosen or typed is remembered across starts;
// a typed path that is no folder is refused and marked until it is mended.
//
// The folder and the chooser are the window's own fields (tests read and replace them):
// this class keeps them.
class SaveFolderField : public QObject {
    Q_OBJECT

public:
    using Chooser = std::function<QString(QWidget *, const QString &, const QString &)>;

    SaveFolderField(QLineEdit *edit, QPushButton *browse, QString &download_path, QString &select_path,
                    const Chooser &chooser, StatusLine &status);

    // 浏览: the chooser opens at what the field shows; a folder chosen is taken.
    void browse();
    // The field confirmed (Enter, or focus gone): a folder typed there that exists is taken;
    // any other path is refused and marked.
    void take_typed();
    // Where a walk writes: the save folder, or the path the field refuses, which a walk
    // refuses too.
    QString save_root() const { return refused_.isEmpty() ? download_path_ : refused_; }

private:
    // Marks the field as refused for the reason (red frame, tooltip), or clears the mark for
    // an empty one.
    void mark(const QString &why);
    // What the field shows for the folder that applies: nothing for the first "D:".
    QString shown() const;

    QLineEdit *edit_;
    QPushButton *browse_;
    QString &download_path_;
    QString &select_path_;
    const Chooser &chooser_;
    StatusLine &status_;
    QString refused_; // the path the field shows and refuses, if any
};
