#pragma once

#include <QSharedPointer>
#include <QString>
#include <QtGlobal>

class FlashFileManager;
class JsonObject;
class QDomElement;
class QVariant;

// How the flash file readers refuse a file: one ERROR line that names the
// problem, then DEBUG "In context:" and the offending piece of the file, one
// DEBUG line per line of its text (JSON pieces compact and indented by four
// blanks, XML pieces as written with four blanks per level). A very large
// piece is cut after kMaxContextCharacters and ends with a line "...".
//
// Each returns a null manager, so a reader can end with
//     return logErrorWithContext(QStringLiteral("Invalid value for name"), group);
//
// Any thread; they only log.

constexpr int kMaxContextCharacters = 64 * 1024;

QSharedPointer<FlashFileManager> logErrorWithContext(QString const &message,
                                                     QVariant const &context);
QSharedPointer<FlashFileManager> logErrorWithContext(QString const &message,
                                                     JsonObject const &context);
QSharedPointer<FlashFileManager> logErrorWithContext(QString const &message,
                                                     QDomElement const &context);

// Null when `configurations` x `perConfiguration` entries stay within
// FlashFileManager::kMaxConfigurationEntries; otherwise the ERROR text that
// names both counts, e.g. "Too many configurations and commands: 4000
// configurations x 4000 commands need 16000000 entries, more than 4000000".
// `entries` is the number the file really needs (commands restricted to some
// configurations need fewer than the product).
QString configurationEntriesError(quint64 configurations, quint64 perConfiguration,
                                  QLatin1String what, quint64 entries);
