#pragma once

// Flash files and archives for the page tests. Archives are made by the real
// 7z, as a build server would make them.

#include "tests/support/testfiles.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

namespace PageFixtures {

inline bool sevenZip(const QString &workingFolder, const QStringList &arguments)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("7z"));
    if (program.isEmpty()) {
        qWarning("7z (p7zip-full) is needed");
        return false;
    }
    QProcess process;
    process.setWorkingDirectory(workingFolder);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        qWarning("7z %s failed: %s", qPrintable(arguments.join(QLatin1Char(' '))),
                 process.readAll().constData());
        return false;
    }
    return true;
}

// A zip of `folder`'s content; the archive is replaced when it exists.
inline bool makeZip(const QString &folder, const QString &archive, bool store = false)
{
    QFile::remove(archive);
    QStringList arguments{QStringLiteral("a"), QStringLiteral("-tzip")};
    if (store)
        arguments << QStringLiteral("-mx=0");
    arguments << archive << QStringLiteral(".");
    return sevenZip(folder, arguments);
}

// A tar.gz (or tgz) of `folder`'s content, made in two steps.
inline bool makeTarGz(const QString &folder, const QString &archive)
{
    QFile::remove(archive);
    const QString tar = archive + QStringLiteral(".tmp.tar");
    const bool ok = sevenZip(folder, {QStringLiteral("a"), QStringLiteral("-ttar"), tar,
                                      QStringLiteral(".")}) &&
                    sevenZip(folder, {QStringLiteral("a"), QStringLiteral("-tgzip"), archive, tar});
    QFile::remove(tar);
    return ok;
}

// Damages the data of a stored zip's entry whose content is a run of `fill`
// bytes: the entries still list, extraction fails on that one.
inline bool damageStoredEntry(const QString &archive, char fill)
{
    QByteArray bytes = readFile(archive);
    const qsizetype at = bytes.indexOf(QByteArray(256, fill));
    if (at < 0)
        return false;
    for (qsizetype i = 0; i < 64; ++i)
        bytes[at + 100 + i] = char(fill ^ 0x5a);
    return writeFile(archive, bytes);
}

struct Configuration
{
    QString id;
    QString name;
    bool modemByDefault = true;
};

// A JSON flash file whose configurations run a boot image (a file parameter
// resolved against the flash file's folder) and a modem command of the group
// "modem". The first configuration is the default one.
inline QByteArray flashJson(const QList<Configuration> &configurations,
                            const QString &image = QStringLiteral("boot.img"))
{
    QByteArray configs;
    for (int i = 0; i < configurations.size(); ++i) {
        const Configuration &c = configurations[i];
        configs += QStringLiteral("%1\"%2\": {\"name\": \"%3\", \"brief\": \"brief of %3\", "
                                  "\"startState\": \"pos\", \"groupsState\": {\"modem\": %4}%5}")
                       .arg(i ? QStringLiteral(", ") : QString(), c.id, c.name,
                            c.modemByDefault ? QStringLiteral("true") : QStringLiteral("false"),
                            i == 0 ? QStringLiteral(", \"default\": true") : QString())
                       .toUtf8();
    }
    return "{\"flash\": {\"version\": \"2.1\", \"osplatform\": \"android\",\n"
           " \"parameters\": {\"image\": {\"type\": \"file\", \"name\": \"Image\", \"value\": \"" +
           image.toUtf8() +
           "\", \"description\": \"Boot image\"}},\n"
           " \"groups\": {\"modem\": {\"name\": \"Modem\", \"description\": \"Modem update\"}},\n"
           " \"configurations\": {" +
           configs +
           "},\n"
           " \"commands\": [\n"
           "  {\"tool\": \"fastboot\", \"args\": \"flash boot ${image}\", \"timeout\": 60000, "
           "\"retry\": 1, \"description\": \"boot\", \"mandatory\": true},\n"
           "  {\"tool\": \"fastboot\", \"args\": \"flash modem modem.img\", \"timeout\": 60000, "
           "\"retry\": 1, \"description\": \"modem\", \"mandatory\": true, \"group\": "
           "\"modem\"}]}}\n";
}

// A flash file and the image it names, beside it (the loader refuses a file
// parameter whose file is missing).
inline bool writeFlashFile(const QString &path, const QByteArray &content)
{
    return writeFile(path, content) &&
           (QFileInfo::exists(QFileInfo(path).absoluteDir().filePath(QStringLiteral("boot.img"))) ||
            writeFile(QFileInfo(path).absoluteDir().filePath(QStringLiteral("boot.img")), "boot"));
}

inline QByteArray twoConfigurations()
{
    return flashJson({{QStringLiteral("fw"), QStringLiteral("Firmware"), true},
                      {QStringLiteral("os"), QStringLiteral("OS only"), false}});
}

inline QByteArray oneConfiguration()
{
    return flashJson({{QStringLiteral("fw"), QStringLiteral("Firmware"), true}});
}

} // namespace PageFixtures
