// One executable for the production station. productionMain builds its own
// application object, so its cases run before this file makes the one that
// the window tests share.
#include "tests/production/testentries.h"

#include <QApplication>

int main(int argc, char **argv)
{
    int failures = runProgramTests(argc, argv);
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Brimwell Production"));
    app.setApplicationVersion(QStringLiteral("5.2.3.0"));
    failures += runSettingsTests(argc, argv);
    failures += runStationTests(argc, argv);
    failures += runChildProgramTests(argc, argv);
    return failures;
}
