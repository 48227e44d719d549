#include "gui/editor/commandtemplates.h"

#include "json/jsonobject.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QRegularExpression>
#include <QSet>

namespace CommandTemplates {

QString embeddedRoot()
{
    return QStringLiteral(":/templates");
}

QStringList embeddedFiles(const QString &root)
{
    // Breadth first: a folder met in the walk is replaced by its entries,
    // which join the end of the walk.
    QFileInfoList walk = QDir(root).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot,
                                                  QDir::DirsFirst | QDir::Name | QDir::IgnoreCase);
    QStringList files;
    for (qsizetype i = 0; i < walk.size(); ++i) {
        const QFileInfo entry = walk.at(i);
        if (entry.isDir()) {
            walk.append(QDir(entry.filePath())
                            .entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot,
                                           QDir::Name | QDir::IgnoreCase));
            continue;
        }
        if (entry.isFile() && entry.fileName().endsWith(QLatin1String(".json")))
            files << entry.filePath();
    }
    return files;
}

QStringList userFiles(const QString &folder)
{
    if (folder.isEmpty())
        return {};
    const QDir dir(folder);
    if (!dir.exists())
        return {};
    QStringList files;
    // Name filters match without regard to case unless told otherwise, so
    // "Extra.JSON" is a template too.
    const QFileInfoList entries =
        dir.entryInfoList({QStringLiteral("*.json")}, QDir::Files, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo &entry : entries)
        files << entry.absoluteFilePath();
    return files;
}

QString displayText(const QString &path, const QString &name)
{
    if (!path.startsWith(embeddedRoot()))
        return QCoreApplication::translate("FlashEditorWidget", "[User] ") + name;
    static const QRegularExpression category(
        QRegularExpression::anchoredPattern(QStringLiteral(":/templates/([a-z][a-z0-9\\-]*)/.*")),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = category.match(path);
    if (!match.hasMatch())
        return name;
    QString text = match.captured(1).toLower();
    text[0] = text.at(0).toUpper();
    return QLatin1Char('[') + text + QStringLiteral("] ") + name;
}

void fill(QComboBox *chooser, QFileSystemWatcher &watcher, const QString &userFolder)
{
    chooser->clear();
    QStringList candidates = embeddedFiles();
    candidates << userFiles(userFolder);

    QSet<QString> watched;
    const QStringList watchedNow = watcher.files();
    for (const QString &path : watchedNow)
        watched.insert(path);

    for (const QString &path : std::as_const(candidates)) {
        JsonObject object;
        QString name;
        // Read as every text of a form description is: a number or a boolean
        // stands for its text form ("name": 7 lists as "7"); a list, an
        // object or null gives no name.
        if (!object.loadFile(path) || object.getString(QStringLiteral("name"), name) != 0)
            continue;
        chooser->addItem(displayText(path, name), object.toQVariantMap());
        chooser->setItemData(chooser->count() - 1, path, Qt::UserRole + 1);
        if (!watched.remove(path) && !path.startsWith(embeddedRoot()))
            watcher.addPath(path);
    }
    // What is left went away or no longer loads.
    if (!watched.isEmpty())
        watcher.removePaths(QStringList(watched.cbegin(), watched.cend()));
}

} // namespace CommandTemplates
