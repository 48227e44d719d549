// The flash editor page on a large flash file, against the flash file model
// alone, measured in the same run.
//
// A flash file of 5,000 commands in 20 configurations (every configuration
// runs every command) is opened through the page's "Load file..." as a user
// opens it, in place of the same file already open: read, shown in the three
// models and registered. The baseline is FlashFileManager::loadFromFile of
// the same file in place of an earlier copy. Printed: the median page
// open over the median model load (the page's own work: filling the models
// and the registration clone; target at most 2).
//
// Then one edit: a change of the start state, which marks the content
// modified and registers the configuration again. The baseline is one refill
// of a command model shown in a table plus one clone of the configuration.
// The page lets the replaced registration go on the next turn of the event
// loop; the rounds run that turn between them, outside the measurement, as
// the baseline lets its clone go outside it.
// Printed: the median edit over the median baseline (target at most 1.5: an
// edit refills and registers once, not once per row), and the time of the
// details text that each registration logs, which the baseline leaves out.
//
// The page writes its options under HOME, so the benchmark runs itself again
// with a private HOME.
//
// Usage: bench_editor [commands] [configurations] [rounds]   (default: 5000 20 7)

#include "app/settings/toolconst.h"
#include "bench/common/benchutil.h"
#include "core/flashfile/flashfilemanager.h"
#include "gui/common/filechooser.h"
#include "gui/editor/flashcommanditemmodel.h"
#include "gui/editor/flasheditorwidget.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QProcess>
#include <QTableView>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

namespace {

const char kChildVariable[] = "BRIMWELL_BENCH_EDITOR_CHILD";

QByteArray largeFlashFile(int commands, int configurations)
{
    QByteArray json = "{\"flash\": {\"version\": \"2.1\", \"osplatform\": \"android\",\n"
                      " \"configurations\": {";
    for (int i = 0; i < configurations; ++i) {
        json += QStringLiteral("%1\"c%2\": {\"name\": \"Configuration %2\", \"startState\": "
                               "\"pos\"%3}")
                    .arg(i ? QStringLiteral(", ") : QString())
                    .arg(i, 2, 10, QLatin1Char('0'))
                    .arg(i == 0 ? QStringLiteral(", \"default\": true") : QString())
                    .toUtf8();
    }
    json += "},\n \"commands\": [\n";
    for (int i = 0; i < commands; ++i) {
        json += QStringLiteral("%1  {\"tool\": \"fastboot\", \"args\": \"flash part%2 "
                               "image%2.img\", \"timeout\": 60000, \"retry\": 1, "
                               "\"description\": \"part %2\", \"mandatory\": true}\n")
                    .arg(i ? QStringLiteral(",") : QString())
                    .arg(i)
                    .toUtf8();
    }
    return json + "]}}\n";
}

int runChild(int commands, int configurations, int rounds)
{
    quietDebugOutput();
    ToolConst::Init();
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("large.json"));
    {
        QFile file(path);
        const QByteArray json = largeFlashFile(commands, configurations);
        if (!file.open(QIODevice::WriteOnly) || file.write(json) != json.size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 2;
        }
    }
    FileChooser::setHandler([&path](const FileChooserRequest &) { return QStringList{path}; });

    FlashEditorWidget page;
    page.resize(1000, 600);
    auto *load = page.findChild<QAbstractButton *>(QStringLiteral("m_pkLoad"));
    auto *startState = page.findChild<QComboBox *>(QStringLiteral("m_pkStartState"));
    if (!load || !startState)
        return 2;

    // Both sides replace the file they held, so both release the previous
    // copy inside the measurement.
    std::vector<double> pageOpens, modelLoads;
    QSharedPointer<FlashFileManager> loaded = FlashFileManager::loadFromFile(path);
    load->click();
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        loaded = FlashFileManager::loadFromFile(path);
        modelLoads.push_back(msSince(timer));
        if (!loaded)
            return 2;

        timer.start();
        load->click();
        pageOpens.push_back(msSince(timer));
        // What the page leaves to the event loop (the replaced registration)
        // runs between rounds, as it would between a user's actions.
        QCoreApplication::sendPostedEvents();
        if (!page.getCurrentFlashFile() ||
            page.flashFile()->getCommandList().size() != std::size_t(commands))
            return 2;
    }

    // The same refill the page's command table makes, and the clone that
    // registration makes.
    FlashCommandItemModel model;
    QTableView view;
    view.setModel(&model);
    view.resize(1000, 600);
    model.setSource(page.flashFile());
    const FlashConfigurationPtr configuration = page.flashFile()->getDefaultConfiguration();

    std::vector<double> edits, baselines;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        startState->setCurrentIndex(round % 2 ? 2 : 3);
        edits.push_back(msSince(timer));
        QCoreApplication::sendPostedEvents();
        if (page.getCurrentFlashFile()->getStartState() !=
            (round % 2 ? FlashTypes::POS : FlashTypes::MOS))
            return 2;

        timer.start();
        model.onDataChanged();
        const FlashConfigurationPtr clone = configuration->clone();
        baselines.push_back(msSince(timer));
        if (!clone)
            return 2;
    }
    FileChooser::setHandler({});
    // Registration logs the clone's details (one line per command) at
    // DEBUG, which every log sink keeps: measured alone for comparison.
    std::vector<double> details;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        const QString text = page.getCurrentFlashFile()->getDetails();
        details.push_back(msSince(timer));
        if (text.isEmpty())
            return 2;
    }

    const double open = median(pageOpens), read = median(modelLoads);
    const double edit = median(edits), baseline = median(baselines);
    std::printf("flash file: %d commands, %d configurations, %d rounds\n", commands, configurations,
                rounds);
    std::printf("page open       %9.2f ms  model load            %9.2f ms  ratio %.2f "
                "(target <= 2)\n",
                open, read, read > 0 ? open / read : 0.0);
    std::printf("start-state edit %8.2f ms  refill + clone        %9.2f ms  ratio %.2f "
                "(target <= 1.5)\n",
                edit, baseline, baseline > 0 ? edit / baseline : 0.0);
    std::printf("  of the edit, the registered clone's details text for the log: %.2f ms\n",
                median(details));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (const int parent = rerunInPrivateHome(argc, argv, kChildVariable); parent >= 0)
        return parent;
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    return runChild(intArgument(arguments, 1, 5000, 1), intArgument(arguments, 2, 20, 1),
                    intArgument(arguments, 3, 7, 1));
}
