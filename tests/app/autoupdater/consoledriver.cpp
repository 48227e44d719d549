// Drives a console-mode self-updater in a process of its own, with no window
// system, so a test can read what reaches this process's standard output and
// standard error.
//
//   brimwell-autoupdater-console <agent> <check|install|download|update> <source>
//                                <program version> <debug log 0|1> <result file>
//
// The operation's result (or "none" for a check, which returns nothing) is
// written to the result file.

#include "app/autoupdater/autoupdater.h"

#include "tests/support/testfiles.h"

#include <QCoreApplication>
#include <QTimer>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 7)
        return 2;
    AutoUpdater updater(QStringLiteral("Brimwell"), args.at(4), args.at(3), true);
    updater.setAutoUpdaterBinaryPath(args.at(1));
    updater.setDebugLogEnabled(args.at(5) == QLatin1String("1"));
    updater.setLogLevel(3);

    QByteArray result = "none";
    const QString operation = args.at(2);
    if (operation == QLatin1String("check")) {
        updater.checkForUpdate();
        // Let the posted check arrive.
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
        app.exec();
    } else if (operation == QLatin1String("install")) {
        result = QByteArray::number(updater.install());
    } else if (operation == QLatin1String("download")) {
        result = QByteArray::number(updater.download());
    } else if (operation == QLatin1String("update")) {
        result = QByteArray::number(updater.update());
    } else {
        return 2;
    }
    return writeFile(args.at(6), result) ? 0 : 3;
}
