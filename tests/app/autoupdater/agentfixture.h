#pragma once

// A private copy of the fake updater program and the files it reads and writes:
// its run log, its script, the certificate authority it trusts and the folder
// it installs into. The environment that points the fake at them is set while
// the fixture lives.

#include "tests/support/envoverride.h"
#include "tests/support/testfiles.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

class AgentFixture final
{
public:
    AgentFixture()
        : m_log(m_dir.filePath(QStringLiteral("agent.log")))
        , m_script(m_dir.filePath(QStringLiteral("agent.script")))
        , m_target(m_targetDir.filePath(QStringLiteral("target")))
        , m_logEnv("BRIMWELL_UPGRADE_AGENT_LOG", QFile::encodeName(m_log))
        , m_scriptEnv("BRIMWELL_UPGRADE_AGENT_SCRIPT", QFile::encodeName(m_script))
        , m_targetEnv("BRIMWELL_UPGRADE_AGENT_TARGET", QFile::encodeName(m_target))
    {
        QDir().mkpath(m_target);
        m_program = m_dir.filePath(QStringLiteral("UpgradeAgent"));
        m_valid = m_dir.isValid() && QFile::copy(builtAgent(), m_program)
                  && writeFile(m_script, QByteArray());
    }

    // The fake as the build made it; tests never run it from there.
    static QString builtAgent()
    {
        return qEnvironmentVariable("BRIMWELL_FAKES_DIR")
               + QStringLiteral("/brimwell-fake-upgradeagent");
    }

    bool isValid() const { return m_valid; }
    QString folder() const { return m_dir.path(); }
    QString program() const { return m_program; }
    QString targetFolder() const { return m_target; }
    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Script lines "<operation> <command> [value]" (see the fake's source).
    bool setScript(const QStringList &lines)
    {
        return writeFile(m_script, lines.join(QLatin1Char('\n')).toLocal8Bit() + '\n');
    }

    void trustCertificateAuthority(const QString &caPath)
    {
        m_caEnv = std::make_unique<EnvOverride>("BRIMWELL_UPGRADE_AGENT_CA",
                                                QFile::encodeName(caPath));
    }

    // The argument lists of the runs so far, oldest first.
    QList<QStringList> runs() const
    {
        QList<QStringList> result;
        for (const QByteArray &line : readFile(m_log).split('\n')) {
            if (line.isEmpty())
                continue;
            QStringList args;
            for (const QByteArray &arg : line.split(' '))
                args << QUrl::fromPercentEncoding(arg);
            result << args;
        }
        return result;
    }
    int runCount() const { return int(runs().size()); }

private:
    QTemporaryDir m_dir;
    // Apart from the program's folder: the fake never installs beside itself.
    QTemporaryDir m_targetDir;
    QString m_program;
    QString m_log;
    QString m_script;
    QString m_target;
    EnvOverride m_logEnv;
    EnvOverride m_scriptEnv;
    EnvOverride m_targetEnv;
    std::unique_ptr<EnvOverride> m_caEnv;
    bool m_valid = false;
};
