#include "savefolderfield.h"

#include "plaintext.h"
#include "rememberedfolder.h"
#include "statusline.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>

namespace {
const QString kFirstRoot = QStringLiteral("D:");
}

SaveFolderField::SaveFolderField(QLineEdit *edit, QPushButton *browse, QString &download_path,
                                 QString &select_path, const Chooser &chooser, StatusLine &status)
    : QObject(browse), edit_(edit), browse_(browse), download_path_(download_path), select_path_(select_path),
      chooser_(chooser), status_(status)
{
    const QString remembered = RememberedFolder::load();
    if (!remembered.isEmpty()) {
        download_path_ = remembered;
        edit_->setText(remembered);
    }
    connect(browse_, &QPushButton::clicked, this, &SaveFolderField::browse);
    connect(edit_, &QLineEdit::editingFinished, this, &SaveFolderField::take_typed);
    // Typing again takes the mark away until the path is confirmed.
    connect(edit_, &QLineEdit::textEdited, this, [this] { mark(QString()); });
}

QString SaveFolderField::shown() const
{
    return download_path_ == kFirstRoot ? QString() : download_path_;
}

void SaveFolderField::browse()
{
    // The chooser opens at what the field shows, a path typed there too.
    select_path_ = edit_->text();
    const QString start = !select_path_.isEmpty()      ? select_path_
                          : download_path_ == kFirstRoot ? QStringLiteral("D:/")
                                                         : download_path_;
    const QString chosen = chooser_(browse_, QStringLiteral("选择保存文件夹"), start);
    mark(QString());
    if (chosen.isEmpty()) {
        // A cancel changes nothing: the edit shows again the folder that applies.
        edit_->setText(shown());
        return;
    }
    download_path_ = chosen;
    edit_->setText(download_path_);
    RememberedFolder::store(download_path_);
}

void SaveFolderField::take_typed()
{
    const QString typed = edit_->text();
    const QString applying = shown();
    if (typed.trimmed().isEmpty()) {
        // Nothing typed: the folder that applies comes back.
        edit_->setText(applying);
        mark(QString());
        return;
    }
    // The field loses the focus whenever the window does: what was decided stays decided.
    if (typed == applying || typed == refused_)
        return;
    const QFileInfo folder(typed);
    if (!folder.isDir()) {
        mark(folder.exists() ? tr("不是文件夹") : tr("文件夹不存在"));
        return;
    }
    download_path_ = QDir::cleanPath(QDir::fromNativeSeparators(typed));
    edit_->setText(shown());
    mark(QString());
    RememberedFolder::store(download_path_);
}

void SaveFolderField::mark(const QString &why)
{
    if (why.isEmpty()) {
        if (refused_.isEmpty())
            return;
        refused_.clear();
        edit_->setStyleSheet(QString());
        edit_->setToolTip(QString());
        return;
    }
    refused_ = edit_->text();
    // A frame and a tint of their own; the field keeps its place and size.
    edit_->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid #c00000; background: #fff0f0; }"));
    const QString words = why + QStringLiteral("：") + refused_;
    edit_->setToolTip(PlainText::tooltip(words));
    status_.show_notice(words);
}
