/*
 * Decides at each call whether a file or folder choice goes to the installed handler or to Qt's
 * static dialog. The handler sits in one function-local static; with one set, the arguments travel
 * as a request and the answer comes back as a list, which single-path calls cut to its first
 * entry. Filling a field is a separate step that works on either kind of answer.
 */
#include "gui/common/filechooser.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>

namespace {

FileChooser::Handler &handler()
{
    static FileChooser::Handler instance;
    return instance;
}

// Callers check that a handler is set first, because calling an empty std::function throws.
QStringList ask(const FileChooserRequest &request)
{
    // A copy: a handler that replaces itself while it answers stays alive
    // until it returns.
    const FileChooser::Handler current = handler();
    return current(request);
}

QString first(const QStringList &paths)
{
    // The null string stands for a cancelled choice, as with Qt's own dialogs.
    return paths.isEmpty() ? QString() : paths.first();
}

} // namespace

namespace FileChooser {

QString getOpenFileName(QWidget *parent, const QString &caption, const QString &dir,
                        const QString &filter)
{
    if (handler())
        return first(ask({FileChooserRequest::OpenFile, parent, caption, dir, filter}));
    return QFileDialog::getOpenFileName(parent, caption, dir, filter);
}

QStringList getOpenFileNames(QWidget *parent, const QString &caption, const QString &dir,
                             const QString &filter)
{
    if (handler())
        return ask({FileChooserRequest::OpenFiles, parent, caption, dir, filter});
    return QFileDialog::getOpenFileNames(parent, caption, dir, filter);
}

QString getSaveFileName(QWidget *parent, const QString &caption, const QString &dir,
                        const QString &filter)
{
    if (handler())
        return first(ask({FileChooserRequest::SaveFile, parent, caption, dir, filter}));
    return QFileDialog::getSaveFileName(parent, caption, dir, filter);
}

QString getExistingDirectory(QWidget *parent, const QString &caption, const QString &dir)
{
    if (handler())
        return first(ask({FileChooserRequest::ExistingDirectory, parent, caption, dir, {}}));
    return QFileDialog::getExistingDirectory(parent, caption, dir);
}

bool fillField(QLineEdit *field, const QString &chosen, QString &lastFolder)
{
    if (chosen.isEmpty())
        return false;
    const QFileInfo info(chosen);
    // For "/data/fw/a.bin" this keeps "/data/fw"; for a chosen folder "/data/fw" it keeps the
    // parent, "/data".
    lastFolder = info.absolutePath();
    field->setText(info.absoluteFilePath());
    return true;
}

void setHandler(Handler replacement)
{
    handler() = std::move(replacement);
}

} // namespace FileChooser
