// Archive extraction with the outside program 7z: zip archives are extracted
// flat (files without their folders), tgz and tar.gz archives with their
// folders through two processes, the first unpacking the gzip layer into the
// second.
//
// Archives come from downloads and users. Before anything is written the
// entries are listed and checked: an absolute path, a ".." component, or a
// link (symbolic or hard) whose target would lead out of the output folder,
// also through other links of the same archive, refuses the archive. The
// archiver's own protections differ between versions, so this one does not
// rely on them.

#include "core/runtime/filemanager2.h"

#include "core/runtime/messagehandler.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <unistd.h>

namespace {

const QString kProgramName = QStringLiteral("7z");

// 30 s for the archiver to start, as for every outside program; once started
// it runs without a limit (large builds take minutes).
constexpr int kStartTimeoutMs = 30000;
// Link targets are paths; anything longer is no link the system could make.
constexpr qsizetype kMaxLinkTargetBytes = 4096;
// Following links of one archive through each other ends here (a loop).
constexpr int kMaxLinkExpansions = 64;

MessageHandler *logHub()
{
    return MessageHandler::instance();
}

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// The archiver beside the running program when there is one, else the bare
// name, which the process start looks up in PATH.
QString programPath()
{
    if (QCoreApplication::instance()) {
        const QFileInfo beside(QDir(QCoreApplication::applicationDirPath()).filePath(kProgramName));
        if (beside.isFile() && beside.isExecutable())
            return beside.absoluteFilePath();
    }
    return kProgramName;
}

// "7z" "a" "b" ...: the form of the failing command in the DEBUG line.
QString commandText(const QStringList &arguments)
{
    QString text = kProgramName;
    for (const QString &argument : arguments)
        text += QLatin1Char(' ') + quoted(argument);
    return text;
}

// Runs of line feeds, carriage returns and '|' become one line feed.
QString cleanOutput(const QByteArray &bytes)
{
    static const QRegularExpression breaks(QStringLiteral("[\n|\r]+"));
    return QString::fromLocal8Bit(bytes).replace(breaks, QStringLiteral("\n")).trimmed();
}

// One run of one or two archiver processes, the first feeding the second's
// standard input.
struct Pipeline
{
    QString workingFolder;
    std::vector<QStringList> stages;
    // The last stage's standard error joins its standard output (extraction);
    // without, standard output stays clean for parsing (listings).
    bool mergeLast = true;
    bool withEvents = false;

    // Filled by run().
    std::vector<std::unique_ptr<QProcess>> processes;

    bool stageSucceeded(std::size_t i) const
    {
        const QProcess &p = *processes[i];
        return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }
    bool succeeded() const
    {
        for (std::size_t i = 0; i < processes.size(); ++i) {
            if (!stageSucceeded(i))
                return false;
        }
        return true;
    }
    // What the stages said: the first stage's standard error (its standard
    // output is the stream), then the last one's output and error.
    QString messages(const QByteArray &lastOutput) const
    {
        QStringList parts;
        for (std::size_t i = 0; i < processes.size(); ++i) {
            QProcess &p = *processes[i];
            QString text =
                cleanOutput(i + 1 == processes.size() ? lastOutput : p.readAllStandardError());
            if (i + 1 == processes.size() && !mergeLast) {
                const QString error = cleanOutput(p.readAllStandardError());
                if (!error.isEmpty())
                    text += (text.isEmpty() ? QString() : QStringLiteral("\n")) + error;
            }
            if (p.exitStatus() != QProcess::NormalExit)
                text += (text.isEmpty() ? QString() : QStringLiteral("\n")) +
                        QStringLiteral("7z ended abnormally (") + p.errorString() +
                        QLatin1Char(')');
            if (!text.isEmpty())
                parts.append(text);
        }
        return parts.join(QLatin1Char('\n'));
    }
    // The DEBUG form: every stage, joined by " | ", with the blank after the
    // last stage of a two-stage run.
    QString commandLine() const
    {
        QString text;
        for (std::size_t i = 0; i < stages.size(); ++i) {
            if (i > 0)
                text += QStringLiteral(" | ");
            text += commandText(stages[i]);
        }
        if (stages.size() > 1)
            text += QLatin1Char(' ');
        return text;
    }

    // A stage that did start is not left behind when another did not.
    void stopAll()
    {
        for (auto &process : processes) {
            if (process->state() == QProcess::Starting)
                process->waitForStarted(kStartTimeoutMs);
            if (process->state() == QProcess::Running) {
                process->kill();
                process->waitForFinished(-1);
            }
        }
    }

    // False, after the ERROR line, when a process did not start. Otherwise
    // every process has ended (the pipeline's result is their exit states).
    bool run()
    {
        const QString program = programPath();
        for (const QStringList &arguments : stages) {
            auto process = std::make_unique<QProcess>();
            process->setWorkingDirectory(workingFolder);
            process->setProgram(program);
            process->setArguments(arguments);
            processes.push_back(std::move(process));
        }
        for (std::size_t i = 0; i + 1 < processes.size(); ++i)
            processes[i]->setStandardOutputProcess(processes[i + 1].get());
        if (mergeLast)
            processes.back()->setProcessChannelMode(QProcess::MergedChannels);

        // Every stage must have ended before the run counts as over: a second
        // stage that ends first would otherwise hide a failing first one.
        QEventLoop loop;
        int running = int(processes.size());
        if (withEvents) {
            for (auto &process : processes) {
                QObject::connect(process.get(), &QProcess::finished, &loop, [&running, &loop]() {
                    if (--running == 0)
                        loop.quit();
                });
            }
        }

        for (auto &process : processes)
            process->start(QIODevice::ReadWrite);
        // Nothing answers the archiver's questions (a password, say): it reads
        // the end of its input instead of waiting forever.
        processes.front()->closeWriteChannel();
        for (auto &process : processes) {
            if (!process->waitForStarted(kStartTimeoutMs)) {
                logHub()->logMessage(LOGLEVEL::ERROR,
                                     QStringLiteral("Failed to start ") + kProgramName);
                stopAll();
                return false;
            }
        }

        if (withEvents) {
            bool anyRunning = false;
            for (auto &process : processes)
                anyRunning = anyRunning || process->state() != QProcess::NotRunning;
            if (anyRunning)
                loop.exec();
        } else if (processes.size() == 1) {
            processes.front()->waitForFinished(-1);
        } else {
            // Each wait serves only its own process's pipes, so the stages
            // take turns: a stage whose output nobody reads would stall the
            // other.
            for (;;) {
                bool anyRunning = false;
                for (auto &process : processes) {
                    if (process->state() != QProcess::NotRunning) {
                        anyRunning = true;
                        process->waitForFinished(20);
                    }
                }
                if (!anyRunning)
                    break;
            }
        }
        return true;
    }
};

void logRunFailure(const Pipeline &pipeline, const QByteArray &lastOutput)
{
    logHub()->logMessage(LOGLEVEL::ERROR, QStringLiteral("Fail to unzip! \n\t Message: \n") +
                                              pipeline.messages(lastOutput));
    logHub()->logMessage(LOGLEVEL::DEBUG,
                         QStringLiteral("Fail to execute: ") + pipeline.commandLine());
}

// --- Entry checks ------------------------------------------------------------------

struct Entry
{
    QString path;
    bool symbolicLink = false; // zip: known from the mode, target read later
    QString linkTarget;        // tar symbolic link
    QString hardLinkTarget;    // tar hard link (an archive path)
};

// The names of a path; "." parts say nothing. Both separators count, as an
// archive made on Windows may use either.
QStringList components(const QString &path)
{
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    QStringList parts = path.split(separators, Qt::SkipEmptyParts);
    parts.removeAll(QStringLiteral("."));
    return parts;
}

bool isAbsolute(const QString &path)
{
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:"));
    return path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1Char('\\')) ||
           drive.match(path).hasMatch();
}

// Follows `rest` from the folder `start` (inside the output folder) through
// the archive's own symbolic links; false when the way leaves the output
// folder (also by an absolute link target) or loops.
bool staysInside(QStringList current, QStringList rest, const QHash<QString, QString> &links)
{
    int expansions = 0;
    while (!rest.isEmpty()) {
        const QString part = rest.takeFirst();
        if (part == QLatin1String("..")) {
            if (current.isEmpty())
                return false;
            current.removeLast();
            continue;
        }
        current.append(part);
        const auto link = links.constFind(current.join(QLatin1Char('/')));
        if (link == links.constEnd())
            continue;
        if (++expansions > kMaxLinkExpansions || isAbsolute(link.value()))
            return false;
        current.removeLast();
        rest = components(link.value()) + rest;
    }
    return true;
}

// `7z l -slt -ba` prints one block of "Key = value" lines per entry, blocks
// separated by empty lines:
//     Path = sub/rel
//     Folder = -
//     Attributes =  lrwxrwxrwx
//     Symbolic Link = ../sub/a.txt      (tar only)
// False for a listing that cannot be read unambiguously.
bool parseListing(const QByteArray &bytes, QList<Entry> &entries)
{
    const QStringList lines = QString::fromLocal8Bit(bytes).split(QLatin1Char('\n'));
    QHash<QString, QString> block;
    QString lastKey;
    bool ambiguous = false;
    auto flush = [&]() {
        if (block.isEmpty())
            return;
        if (block.contains(QStringLiteral("Path"))) {
            Entry entry;
            entry.path = block.value(QStringLiteral("Path"));
            const QString mode =
                block.contains(QStringLiteral("Mode"))
                    ? block.value(QStringLiteral("Mode"))
                    : block.value(QStringLiteral("Attributes")).section(QLatin1Char(' '), -1);
            entry.linkTarget = block.value(QStringLiteral("Symbolic Link"));
            entry.hardLinkTarget = block.value(QStringLiteral("Hard Link"));
            entry.symbolicLink = !entry.linkTarget.isEmpty() ||
                                 (mode.size() == 10 && mode.startsWith(QLatin1Char('l')));
            entries.append(entry);
        }
        block.clear();
        lastKey.clear();
    };
    for (QString line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.isEmpty()) {
            flush();
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1String(" = "));
        if (line.endsWith(QLatin1String(" =")) && equals < 0) {
            // "Created = " loses its blank to nothing but stays a key.
            const QString key = line.chopped(2);
            ambiguous = ambiguous || block.contains(key);
            block.insert(key, QString());
            lastKey = key;
        } else if (equals > 0) {
            const QString key = line.left(equals);
            ambiguous = ambiguous || block.contains(key);
            block.insert(key, line.mid(equals + 3));
            lastKey = key;
        } else if (!lastKey.isEmpty()) {
            // A value that spans lines (a name with a line break).
            block[lastKey] += QLatin1Char('\n') + line;
        } else {
            ambiguous = true;
        }
    }
    flush();
    return !ambiguous;
}

// Why the entries cannot be extracted safely; null when they can. `flat`:
// zip extraction drops the folders, so every entry lands under its last name.
QString unsafeEntry(const QList<Entry> &entries, bool flat)
{
    auto landing = [flat](const QString &path) {
        QStringList parts = components(path);
        if (flat && parts.size() > 1)
            parts = QStringList{parts.last()};
        return parts;
    };

    QHash<QString, QString> links;
    for (const Entry &entry : entries) {
        if (isAbsolute(entry.path))
            return QStringLiteral("the entry ") + quoted(entry.path) +
                   QStringLiteral(" has an absolute path");
        if (components(entry.path).contains(QStringLiteral("..")))
            return QStringLiteral("the entry ") + quoted(entry.path) +
                   QStringLiteral(" has a '..' component");
        if (entry.symbolicLink) {
            const QStringList parts = landing(entry.path);
            if (!parts.isEmpty())
                links.insert(parts.join(QLatin1Char('/')), entry.linkTarget);
        }
    }

    for (const Entry &entry : entries) {
        const QStringList parts = landing(entry.path);
        if (entry.symbolicLink) {
            // The link itself, from its own folder.
            if (isAbsolute(entry.linkTarget) ||
                !staysInside(parts.mid(0, parts.size() - 1), components(entry.linkTarget), links))
                return QStringLiteral("the link ") + quoted(entry.path) +
                       QStringLiteral(" points outside the output folder (") + entry.linkTarget +
                       QLatin1Char(')');
        } else if (!entry.hardLinkTarget.isEmpty()) {
            if (isAbsolute(entry.hardLinkTarget) ||
                components(entry.hardLinkTarget).contains(QStringLiteral("..")) ||
                !staysInside(QStringList(), components(entry.hardLinkTarget), links))
                return QStringLiteral("the hard link ") + quoted(entry.path) +
                       QStringLiteral(" points outside the output folder (") +
                       entry.hardLinkTarget + QLatin1Char(')');
        }
        // Whatever is written goes through the folders before it: none may
        // be a link that leads out.
        if (!staysInside(QStringList(), parts.mid(0, parts.size() - 1), links))
            return QStringLiteral("the entry ") + quoted(entry.path) +
                   QStringLiteral(" would be written through a link outside the output folder");
    }
    return QString();
}

// Lists the archive and checks its entries; false after the ERROR lines.
bool checkEntries(const QString &workingFolder, const QString &archive, bool tar, bool withEvents)
{
    Pipeline listing;
    listing.workingFolder = workingFolder;
    listing.withEvents = withEvents;
    listing.mergeLast = false;
    if (tar) {
        listing.stages = {{QStringLiteral("x"), archive, QStringLiteral("-so")},
                          {QStringLiteral("l"), QStringLiteral("-slt"), QStringLiteral("-ba"),
                           QStringLiteral("-si"), QStringLiteral("-ttar")}};
    } else {
        listing.stages = {
            {QStringLiteral("l"), QStringLiteral("-slt"), QStringLiteral("-ba"), archive}};
    }
    if (!listing.run())
        return false;
    const QByteArray output = listing.processes.back()->readAllStandardOutput();
    if (!listing.succeeded()) {
        logRunFailure(listing, output);
        return false;
    }

    QList<Entry> entries;
    if (!parseListing(output, entries)) {
        logHub()->logMessage(LOGLEVEL::ERROR,
                             QStringLiteral("Cannot read the entries of archive ") +
                                 quoted(archive));
        return false;
    }

    // A zip keeps a link's target as the entry's content.
    if (!tar) {
        for (Entry &entry : entries) {
            if (!entry.symbolicLink)
                continue;
            Pipeline read;
            read.workingFolder = workingFolder;
            read.withEvents = withEvents;
            read.mergeLast = false;
            read.stages = {{QStringLiteral("e"), QStringLiteral("-so"), QStringLiteral("-spd"),
                            archive, QStringLiteral("--"), entry.path}};
            if (!read.run())
                return false;
            const QByteArray target = read.processes.back()->readAllStandardOutput();
            if (!read.succeeded()) {
                logRunFailure(read, target);
                return false;
            }
            entry.linkTarget = target.size() > kMaxLinkTargetBytes
                                   ? QStringLiteral("/") // refused below as absolute
                                   : QString::fromLocal8Bit(target);
        }
    }

    const QString problem = unsafeEntry(entries, !tar);
    if (!problem.isNull()) {
        logHub()->logMessage(LOGLEVEL::ERROR, QStringLiteral("Refusing to extract archive ") +
                                                  quoted(archive) + QStringLiteral(": ") + problem);
        return false;
    }
    return true;
}

// --- Fresh extraction folders -------------------------------------------------------

const QString kExtractionTag = QStringLiteral(".extract-");

// "<time>-<random>": the time keeps the folders of one name in the order they
// were made, the random part apart when two are made in the same second.
const QRegularExpression &extractionStampPattern()
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9]{8}T[0-9]{6}-[0-9a-f]{8}$"));
    return pattern;
}

QString extractionPrefix(const QString &outputName)
{
    return QLatin1Char('.') + outputName + kExtractionTag;
}

// A new, empty, uniquely named folder beside the output folder; null after
// the ERROR line when none can be made.
QString makeExtractionFolder(const QString &parent, const QString &outputName)
{
    if (!QDir().mkpath(parent)) {
        logHub()->logMessage(LOGLEVEL::ERROR, QStringLiteral("Cannot create the folder ") + parent);
        return QString();
    }
    const QDir dir(parent);
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QString name =
            extractionPrefix(outputName) +
            QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'hhmmss")) +
            QLatin1Char('-') +
            QStringLiteral("%1").arg(QRandomGenerator::global()->generate(), 8, 16,
                                     QLatin1Char('0'));
        // mkdir fails on an existing name, so a folder another extraction
        // made in the same instant is never shared.
        if (dir.mkdir(name))
            return dir.absoluteFilePath(name);
    }
    logHub()->logMessage(LOGLEVEL::ERROR,
                         QStringLiteral("Cannot create an extraction folder in ") + parent);
    return QString();
}

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Makes `outputFolder` a link to the fresh extraction folder. The new link is
// made under a temporary name and renamed over the old one, so a reader
// always finds either the previous extraction or the new one, whole.
bool publishExtraction(const QString &outputFolder, const QString &freshFolder)
{
    const QFileInfo output(outputFolder);
    const QString parent = output.absolutePath();
    const QString outputName = output.fileName();

    if (output.exists() && !output.isSymLink()) {
        if (!output.isDir()) {
            logHub()->logMessage(LOGLEVEL::ERROR, QStringLiteral("Cannot replace the file ") +
                                                      quoted(outputFolder) +
                                                      QStringLiteral(" by a folder"));
            return false;
        }
        // A folder of the old kind: kept, under a name the clean-up knows
        // (a directory renamed onto an empty one replaces it).
        const QString aside = makeExtractionFolder(parent, outputName);
        if (aside.isEmpty())
            return false;
        if (::rename(QFile::encodeName(outputFolder).constData(),
                     QFile::encodeName(aside).constData()) != 0) {
            logHub()->logMessage(LOGLEVEL::ERROR, QStringLiteral("Cannot move ") +
                                                      quoted(outputFolder) +
                                                      QStringLiteral(" aside: ") + systemError());
            return false;
        }
    }

    // Relative, so that the download folder can be moved as a whole.
    const QByteArray target = QFile::encodeName(QFileInfo(freshFolder).fileName());
    const QString temporary =
        QDir(parent).absoluteFilePath(QLatin1Char('.') + outputName + QStringLiteral(".link-") +
                                      QString::number(QRandomGenerator::global()->generate(), 16));
    const QByteArray temporaryName = QFile::encodeName(temporary);
    if (::symlink(target.constData(), temporaryName.constData()) != 0 ||
        ::rename(temporaryName.constData(), QFile::encodeName(outputFolder).constData()) != 0) {
        logHub()->logMessage(LOGLEVEL::ERROR,
                             QStringLiteral("Cannot point ") + quoted(outputFolder) +
                                 QStringLiteral(" at the new extraction: ") + systemError());
        ::unlink(temporaryName.constData());
        return false;
    }
    return true;
}

bool unzipArchiveWorker(const QString &archive, const QString &outputFolder, bool withEvents)
{
    const QFileInfo archiveInfo(archive);
    if (!archiveInfo.exists() || !archiveInfo.isFile()) {
        logHub()->logMessage(LOGLEVEL::INFO, QStringLiteral("File '%1' not found").arg(archive));
        return false;
    }

    const QString suffix = archiveInfo.suffix().toLower();
    bool tar = false;
    if (suffix == QLatin1String("tgz"))
        tar = true;
    else if (suffix == QLatin1String("gz"))
        tar = (QLatin1Char('.') + archiveInfo.completeSuffix().toLower())
                  .endsWith(QLatin1String(".tar.gz"));
    if (!tar && suffix != QLatin1String("zip"))
        return true;

    const QString workingFolder = archiveInfo.absolutePath();
    if (!QFileInfo(workingFolder).isWritable()) {
        logHub()->logMessage(LOGLEVEL::ERROR,
                             QStringLiteral("You must have write permission to the output "
                                            "directory ") +
                                 workingFolder);
        return false;
    }

    const QString archivePath = archiveInfo.absoluteFilePath();
    logHub()->logMessage(LOGLEVEL::INFO, QStringLiteral("Unzip archive ") + quoted(archivePath));

    if (!checkEntries(workingFolder, archivePath, tar, withEvents))
        return false;

    const QFileInfo outputInfo(QDir::cleanPath(QFileInfo(outputFolder).absoluteFilePath()));
    const QString freshFolder =
        makeExtractionFolder(outputInfo.absolutePath(), outputInfo.fileName());
    if (freshFolder.isEmpty())
        return false;
    // Whatever a failed run wrote goes with its folder: nothing of it may
    // look like an extraction to the next caller.
    auto discard = [&freshFolder]() { FileManager2::removeDir(freshFolder, true); };

    // Absolute, as 7z runs in the archive's folder.
    const QString output = QStringLiteral("-o") + freshFolder;
    Pipeline extraction;
    extraction.workingFolder = workingFolder;
    extraction.withEvents = withEvents;
    if (tar) {
        extraction.stages = {{QStringLiteral("x"), archivePath, QStringLiteral("-so")},
                             {QStringLiteral("x"), QStringLiteral("-y"), QStringLiteral("-aoa"),
                              QStringLiteral("-si"), QStringLiteral("-ttar"), output}};
    } else {
        extraction.stages = {{QStringLiteral("e"), archivePath, QStringLiteral("-y"),
                              QStringLiteral("-aoa"), output}};
    }
    if (!extraction.run()) {
        discard();
        return false;
    }

    const QByteArray merged = extraction.processes.back()->readAll();
    if (!extraction.succeeded()) {
        logRunFailure(extraction, merged);
        discard();
        return false;
    }
    if (!publishExtraction(outputInfo.absoluteFilePath(), freshFolder)) {
        discard();
        return false;
    }
    logHub()->logMessage(LOGLEVEL::DEBUG,
                         kProgramName + QStringLiteral(" output: \n") + cleanOutput(merged));
    if (!tar)
        logHub()->logMessage(LOGLEVEL::INFO, QStringLiteral("Archive ") + quoted(archivePath) +
                                                 QStringLiteral(" unzipped"));
    return true;
}

bool unzip(const QString &archive, const QString &outputFolder, bool force, bool withEvents)
{
    if (QFileInfo::exists(outputFolder) && !force)
        return true;
    if (unzipArchiveWorker(archive, outputFolder, withEvents))
        return true;
    logHub()->logMessage(LOGLEVEL::ERROR,
                         QStringLiteral("Cannot unzip flash file ") + quoted(archive));
    return false;
}

} // namespace

bool FileManager2::unzipArchiveWithEvents(const QString &archive, const QString &outputFolder,
                                          bool force)
{
    return unzip(archive, outputFolder, force, true);
}

bool FileManager2::unzipArchive(const QString &archive, const QString &outputFolder, bool force)
{
    return unzip(archive, outputFolder, force, false);
}

QString FileManager2::currentExtraction(const QString &outputFolder)
{
    const QFileInfo info(outputFolder);
    if (!info.isDir())
        return QString();
    return info.canonicalFilePath();
}

QStringList FileManager2::extractionFolders(const QDir &folder, const QString &outputName)
{
    const QString prefix = extractionPrefix(outputName);
    QStringList names;
    // Compared as text: a name filter would read wildcards in the name.
    const QStringList candidates = folder.entryList(
        QDir::Dirs | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : candidates) {
        if (name.startsWith(prefix) &&
            extractionStampPattern().match(name.mid(prefix.size())).hasMatch())
            names.append(name);
    }
    return names;
}
