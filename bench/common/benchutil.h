#pragma once

// What the benchmarks share around their figures: numbers from the command
// line, stopwatches, medians and bests of rounds, a quiet debug channel and
// timed runs of outside programs.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

// The median of the rounds (of an even count, the upper middle one); 0 for none.
inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values.at(values.size() / 2);
}

// The best (smallest) of the rounds; 0 for none.
inline double best(const std::vector<double> &values)
{
    return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

inline double msSince(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

inline double secondsSince(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e9;
}

// The whole number given as argument `index`, at least `minimum`; `fallback`
// when there is no such argument.
inline int intArgument(const QStringList &arguments, int index, int fallback, int minimum)
{
    return arguments.size() > index ? std::max(minimum, arguments.at(index).toInt()) : fallback;
}

// Drops the toolkit's debug channel, where the device records and the engine
// trace their life, and prints everything else to stderr.
inline void quietDebugOutput()
{
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
        if (type != QtDebugMsg)
            std::fprintf(stderr, "%s\n", qPrintable(text));
    });
}

// Whether a finished process ended by itself with exit code 0.
inline bool exitedCleanly(const QProcess &process)
{
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Milliseconds of each of `rounds` runs of `program`; empty when a run does not
// end within `timeoutMs`, or, with `mustSucceed`, does not end cleanly.
inline std::vector<double> timeRuns(const QString &program, const QStringList &arguments,
                                    int rounds, int timeoutMs, bool mustSucceed)
{
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        QProcess process;
        QElapsedTimer timer;
        timer.start();
        process.start(program, arguments);
        if (!process.waitForFinished(timeoutMs) || (mustSucceed && !exitedCleanly(process)))
            return {};
        times.push_back(msSince(timer));
    }
    return times;
}

// Window benchmarks read and write the option files under HOME: the first
// start runs the same program again as a child with a private HOME (and the
// offscreen platform unless one is set) and answers the child's exit code; the
// child, marked by `childVariable`, gets -1 and does the work.
inline int rerunInPrivateHome(int argc, char **argv, const char *childVariable)
{
    if (!qEnvironmentVariableIsEmpty(childVariable))
        return -1;
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QString::fromLatin1(childVariable), QStringLiteral("1"));
    if (!environment.contains(QStringLiteral("QT_QPA_PLATFORM")))
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), app.arguments().mid(1));
    if (!child.waitForFinished(-1))
        return 2;
    return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : 2;
}
