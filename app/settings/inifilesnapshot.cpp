#include "app/settings/inifilesnapshot.h"

#include <QDir>
#include <QFile>

IniFileSnapshot::IniFileSnapshot(const QString &path)
    : m_copy(QDir(QDir::tempPath()).filePath(QStringLiteral("brimwell-ini-XXXXXX.ini")))
{
    QByteArray content;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        content = file.readAll();
    bool copied = m_copy.open();
    if (copied) {
        copied = m_copy.write(content) == content.size() && m_copy.flush();
        m_copy.close();
    }
    // Without a copy (a full temporary folder) the file itself is read; only
    // the rare same-millisecond save can then go unseen.
    m_settings = std::make_unique<QSettings>(copied ? m_copy.fileName() : path,
                                             QSettings::IniFormat);
}
