#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QLineEdit;
class QWidget;

// What a view asked of the file chooser: the kind of choice and the caption,
// start folder and filter it passed.
struct FileChooserRequest
{
    enum Kind { OpenFile, OpenFiles, SaveFile, ExistingDirectory };
    Kind kind;
    QWidget *parent;
    QString caption, dir, filter;
};

// Every file and folder choice of the windows goes through here, so the tests
// can answer it without a toolkit dialog (which would wait for a user). By
// default each call opens the toolkit's static dialog with the given caption,
// folder and filter. GUI thread only.
namespace FileChooser {

// Null when the user cancels.
QString getOpenFileName(QWidget *parent, const QString &caption, const QString &dir = {},
                        const QString &filter = {});
// Empty when the user cancels.
QStringList getOpenFileNames(QWidget *parent, const QString &caption, const QString &dir = {},
                             const QString &filter = {});
// Null when the user cancels.
QString getSaveFileName(QWidget *parent, const QString &caption, const QString &dir = {},
                        const QString &filter = {});
// Null when the user cancels.
QString getExistingDirectory(QWidget *parent, const QString &caption, const QString &dir = {});

// Puts a chosen file or folder into the field as an absolute path and keeps
// the folder it lies in as the next start folder; false, and nothing
// changed, when the choice was cancelled (null or empty).
bool fillField(QLineEdit *field, const QString &chosen, QString &lastFolder);

// Tests replace the toolkit's dialogs; the handler answers with paths (an
// empty list cancels; the single-path calls take the first). An empty handler
// restores the toolkit's static dialogs.
using Handler = std::function<QStringList(const FileChooserRequest &)>;
void setHandler(Handler handler);

} // namespace FileChooser
