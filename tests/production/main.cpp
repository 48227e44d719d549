// One executable for the production station. productionMain builds its own
// application object, so its cases run before this file makes the one that
// the window tests share. BRIMWELL_TEST_CLASS=<name> runs only that class
// (the test functions named on the command line then belong to it).
#include "tests/production/testentries.h"

#include <QApplication>

namespace {

bool wanted(const char *name)
{
    const QByteArray only = qgetenv("BRIMWELL_TEST_CLASS");
    return only.isEmpty() || only == name;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet("BRIMWELL_TEST_LANGUAGE_PROBE")) {
        QApplication app(argc, argv);
        app.setApplicationName(QStringLiteral("Brimwell Production"));
        app.setApplicationVersion(QStringLiteral("5.2.3.0"));
        return runLanguageProbe();
    }
    int failures = 0;
    if (wanted("TestProductionMain"))
        failures += runProgramTests(argc, argv);
    if (wanted("TestOperatorPassword"))
        failures += runPasswordTests(argc, argv);
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Brimwell Production"));
    app.setApplicationVersion(QStringLiteral("5.2.3.0"));
    if (wanted("TestSettings"))
        failures += runSettingsTests(argc, argv);
    if (wanted("TestStation"))
        failures += runStationTests(argc, argv);
    if (wanted("TestOperator"))
        failures += runOperatorTests(argc, argv);
    if (wanted("TestStationProgram"))
        failures += runChildProgramTests(argc, argv);
    return failures;
}
