/*
 * Holds the values a flash configuration picks for its parameters and turns each into the text a
 * command receives. Callers build a value through a constructor or forOption, may check it with
 * getError, and call prepareValue while a flash runs. A string gives back its text, a
 * temporary-file value asks the runner, and a file value settles its path once under a lock and
 * repeats it afterwards. The path limit is one process-wide atomic read at that first preparation,
 * so a later change does not touch a value already prepared.
 */
#include "core/flashfile/flashparameter.h"

#include "core/engine/flashrunner.h"
#include "core/runtime/messagehandler.h"
#include "core/runtime/utils.h"

#include <QDebug>
#include <QDir>
#include <QFile>

#include <limits>

namespace {

// Windows refuses longer paths in many of the tools a flash runs; Linux takes
// long paths as they are, so nothing is copied there.
#ifdef Q_OS_WIN
constexpr int kDefaultMaxPathLength = 260;
#else
constexpr int kDefaultMaxPathLength = std::numeric_limits<int>::max();
#endif

QString absoluteNativePath(QDir const &base, QString const &path)
{
    // Without this test an empty path would resolve to the base folder itself, and a parameter
    // with no file would look as if it named one.
    if (path.isEmpty())
        return QString();
    // An absolute path ignores the base; a relative one is joined to it, so "img/boot.img" under
    // "/flash" becomes "/flash/img/boot.img".
    return QDir::toNativeSeparators(base.absoluteFilePath(path));
}

QString quoted(QString const &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

} // namespace

std::atomic<int> FlashParameterFile::ms_maxPathLength{kDefaultMaxPathLength};

// --- FlashParameter ------------------------------------------------------------

FlashParameter::FlashParameter(QString const &valueId, QString const &description)
    : m_valueId(valueId)
    , m_description(description)
{}

FlashParameter::FlashParameter(FlashParameter const &other) = default;

FlashParameter::~FlashParameter() = default;

QString const &FlashParameterErrors::errorOf(FlashParameter const &value)
{
    // The key is the object's address, not its content: two equal values are judged separately,
    // and an entry is meaningless once its object is gone. There is no lock, so one checker
    // belongs to one thread at a time.
    const auto found = m_known.find(&value);
    if (found != m_known.end())
        return found->second;
    // The reference stays valid while later entries are added, because std::map does not move its
    // nodes.
    return m_known.emplace(&value, value.getError()).first->second;
}

// --- FlashParameterFile ----------------------------------------------------------

FlashParameterFile::FlashParameterFile(QString const &valueId, QString path,
                                       QString const &description)
    : FlashParameter(valueId, description)
    , m_value(absoluteNativePath(QDir::current(), path))
{}

FlashParameterFile::FlashParameterFile(QString const &valueId, QString const &directory,
                                       QString path, QString const &description)
    : FlashParameter(valueId, description)
    , m_value(absoluteNativePath(QDir(directory), path))
{}

// Preparation state is left out on purpose: with a shared m_preparedValue, whichever object died
// first would delete the short file the other still hands out.
FlashParameterFile::FlashParameterFile(FlashParameterFile const &other)
    : FlashParameter(other)
    , m_value(other.m_value)
{}

FlashParameterFile::~FlashParameterFile()
{
    // Only a short copy made by this object is removed, never the user's file.
    if (m_prepared && !m_preparedValue.isEmpty() && m_preparedValue != m_value)
        QFile::remove(m_preparedValue);
}

QString FlashParameterFile::prepareValue(QSharedPointer<FlashRunner> const &)
{
    // Held across the copy: a second flash that asks meanwhile waits for the
    // one copy instead of making its own.
    std::lock_guard<std::mutex> locker(m_prepareLock);
    if (m_prepared)
        return m_preparedValue;

    // A path of exactly the limit still passes: with 260, a length of 260 is kept and 261 is
    // copied.
    if (m_value.size() <= maxPathLength()) {
        m_preparedValue = m_value;
        m_prepared = true;
        return m_preparedValue;
    }

    const QString copy = Utils::copyFileToTempFolder(m_value);
    if (copy.isEmpty() || copy == m_value) {
        MessageHandler::instance()->logMessage(
            LOGLEVEL::WARNING, QStringLiteral("Failed to copy ") + quoted(m_value) +
                                   QStringLiteral(" to a shorter path. May cause flash issues."));
        // Storing the original makes the failure final for this object: later calls return at the
        // top without another copy attempt or warning. Being equal to m_value, it is also spared
        // by the destructor.
        m_preparedValue = m_value;
        m_prepared = true;
        return m_preparedValue;
    }

    MessageHandler::instance()->logMessage(
        LOGLEVEL::INFO,
        quoted(m_value) + QStringLiteral(" moved to ") + quoted(copy) +
            QStringLiteral(" to get a shorter path (length < %1)").arg(maxPathLength()));
    m_preparedValue = QDir::toNativeSeparators(copy);
    m_prepared = true;
    return m_preparedValue;
}

QString FlashParameterFile::getError() const
{
    if (m_value.isEmpty()) {
        // An empty file parameter passes; only a trace says which one.
        qDebug().noquote().nospace() << "No file specified for id " << quoted(getValueId());
        return QString();
    }
    if (QFile::exists(m_value))
        return QString();
    return m_value + QStringLiteral(" not found");
}

QSharedPointer<FlashParameter> FlashParameterFile::clone() const
{
    return QSharedPointer<FlashParameter>(new FlashParameterFile(*this));
}

// --- FlashParameterTemporaryFile -------------------------------------------------

FlashParameterTemporaryFile::FlashParameterTemporaryFile(QString const &valueId, QString name,
                                                         QString const &description)
    : FlashParameter(valueId, description)
    , m_value(std::move(name))
{}

QString FlashParameterTemporaryFile::prepareValue(QSharedPointer<FlashRunner> const &runner)
{
    // Nothing is cached here, unlike for a file value, since the result belongs to the runner that
    // asks.
    if (!runner)
        return getValue();
    return runner->getTemporaryFile(m_value);
}

QSharedPointer<FlashParameter> FlashParameterTemporaryFile::clone() const
{
    return QSharedPointer<FlashParameter>(new FlashParameterTemporaryFile(*this));
}

// --- FlashParameterString --------------------------------------------------------

FlashParameterString::FlashParameterString(QString const &valueId, QString value,
                                           QString const &description)
    : FlashParameter(valueId, description)
    , m_value(std::move(value))
{}

QSharedPointer<FlashParameter> FlashParameterString::clone() const
{
    return QSharedPointer<FlashParameter>(new FlashParameterString(*this));
}

QSharedPointer<FlashParameter>
FlashParameter::forOption(FlashTypes::FlashParameterType type,
                          FlashTypes::FlashParameterOption const &option)
{
    switch (type) {
    // This picks the constructor without a directory, so a relative option value is resolved
    // against the current directory.
    case FlashTypes::PARAM_FILE:
        return QSharedPointer<FlashParameterFile>::create(option.id, option.value,
                                                          option.description);
    case FlashTypes::PARAM_TEMPORARY_FILE:
        return QSharedPointer<FlashParameterTemporaryFile>::create(option.id, option.value,
                                                                   option.description);
    // Types other than the two above become plain text, so a new kind of parameter needs its own
    // case here.
    default:
        return QSharedPointer<FlashParameterString>::create(option.id, option.value,
                                                            option.description);
    }
}
