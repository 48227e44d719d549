/*
 * Runs the station's main window: it opens a flash file, directly or out of an archive, hands the
 * file's default configuration to the flash engine, and shows devices, counters and logs. Signals
 * from the engine and its statistics drive the tiles and the counter labels. Flash files given to
 * the engine are held here until no device is flashing. Opening a file, the settings, the
 * statistics reset, clearing the tiles and closing all check the operator password first. The
 * settings dialog must exist before the rest of the window is built, and closeEvent() runs
 * shutDown() before it lets the window go.
 */
#include "production/flashtoolwindow.h"

#include "ui_flashtoolwindow.h"

#include "core/engine/flashmanager.h"
#include "core/engine/flashstats.h"
#include "core/engine/qdevicemanager.h"
#include "core/flashfile/flashconfiguration.h"
#include "core/flashfile/flashfilemanager.h"
#include "core/runtime/filemanager2.h"
#include "core/runtime/flashtypes.h"
#include "core/runtime/fmconst.h"
#include "core/runtime/messagehandler.h"
#include "gui/common/filechooser.h"
#include "production/aboutdialog.h"
#include "production/operatorpassword.h"
#include "production/qphonewidget.h"
#include "production/settingsdialog.h"
#include "production/shutdownline.h"
#include "production/stationprompts.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QStandardItemModel>
#include <QTableView>
#include <QTextEdit>
#include <QThread>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The filter only narrows what the chooser lists. on_actionOpen_triggered() decides by
// FileManager2::getFileType(), so a file picked under "All file" can still be turned down.
const QString kOpenFilter = QStringLiteral(
    "Flash File (*.json *.xml *.zip *.tgz *.tar.gz);;Flash config file (*.json *.xml);;Flash "
    "archive file (*.zip *.tgz *.tar.gz);;All file(*.*)");

void log(LOGLEVEL level, const QString &text)
{
    MessageHandler::instance()->logMessage(level, text);
}

QFont kindFont(bool bold)
{
    return QFont(QStringLiteral("MS Shell Dlg 2"), 8, bold ? QFont::Bold : QFont::Normal);
}

// A counter label's text as a whole number; 0 when it is not one.
int countOf(const QLabel *label)
{
    return label->text().toInt();
}

} // namespace

FlashToolWindow::FlashToolWindow(FlashManager *engine)
    : QMainWindow(nullptr)
    , ui(new Ui::FlashToolWindow)
    , m_lastDir(QDir::homePath())
    , m_messageHandler(MessageHandler::instance())
    , m_flashManager(engine)
{
    // First, before anything reads a setting: the dialog's loading fills the
    // flash settings and the outside program paths.
    m_settings = new SettingsDialog(this);
    // The form's widgets exist only from here on. languageChanged is connected after this, so
    // do_languageChanged() cannot reach a form that has no widgets yet.
    ui->setupUi(this);
    // Qt 6 reads and writes all text as UTF-8: there is no codec to install.
    connect(m_settings, &SettingsDialog::languageChanged, this,
            &FlashToolWindow::do_languageChanged);
    // A language signal sent while the dialog was being built would have come before the
    // connection above, so the texts are set once by hand.
    ui->retranslateUi(this);

    ui->textEditLog->setReadOnly(true);
    // Without an undo history the view does not keep a second record of each line appended to a
    // log that grows all day.
    ui->textEditLog->setUndoRedoEnabled(false);
    ui->textEditLog->clear();
    m_messageHandler->setMainTextEditLog(ui->textEditLog);

    // A stored level outside 0..5 is used clamped; the file keeps it.
    const int level =
        std::clamp(m_settings->getLogLevel(), int(LOGLEVEL::FATAL), int(LOGLEVEL::TRACE));
    // Levels are added in enum order starting at 0, so an item's index equals its level number.
    // setCurrentIndex() below and updateLogLevel() both rely on that.
    for (int i = int(LOGLEVEL::FATAL); i <= int(LOGLEVEL::TRACE); ++i)
        ui->comboBox_loggerLevel->addItem(m_messageHandler->getLogLevelStr(LOGLEVEL(i)), i);
    // Set before the signal is connected, so restoring the level does not run updateLogLevel() and
    // pass the clamped number back to the settings: a stored 9 shows as 5 and stays 9.
    ui->comboBox_loggerLevel->setCurrentIndex(level);
    connect(ui->comboBox_loggerLevel, &QComboBox::currentIndexChanged, this,
            &FlashToolWindow::updateLogLevel);
    setUpTiles();

    connect(this, &FlashToolWindow::actionPrint_flash_file_cmds, this, &FlashToolWindow::logInfos);

    // The engine may be null. The window then opens without statistics or devices, which is why
    // the later uses of m_flashManager test the pointer.
    if (m_flashManager) {
        FlashStats &stats = m_flashManager->getFlashStats();
        connect(&stats, &FlashStats::phoneFlashGobalStatUpdated, this,
                &FlashToolWindow::do_updateGlobalStatValues);
        connect(&stats, &FlashStats::phoneFlashIFWIFailure, this,
                &FlashToolWindow::setNbPhoneFlashIFWIFail);
        connect(&stats, &FlashStats::phoneFlashAdbEnumFailure, this,
                &FlashToolWindow::setNbPhoneFlashAbdEnumFail);
        connect(&stats, &FlashStats::phoneFlashModemFailure, this,
                &FlashToolWindow::setNbPhoneFlashModemFail);
        connect(&stats, &FlashStats::phoneFlashOsFailure, this,
                &FlashToolWindow::setNbPhoneFlashOsFail);
        connect(this, &FlashToolWindow::resetStats, &stats, &FlashStats::do_reset);
        connect(m_settings, &SettingsDialog::fileStatsChanged, &stats,
                &FlashStats::setSaveStatsFile);
        connect(m_settings, &SettingsDialog::saveStatisticFile, &stats,
                &FlashStats::setSaveStatsFile);
        // Queued, so the slot runs from this window's event loop and not inside the engine's emit.
        connect(m_flashManager, &FlashManager::flashFinished, this,
                &FlashToolWindow::onFlashFinished, Qt::QueuedConnection);
    }

    // Handed over directly, because the combo box got its index before it was connected to
    // updateLogLevel().
    m_messageHandler->setLogLevel(LOGLEVEL(level));
    // Comes after the connections to FlashStats, so that a signal it sends about the statistics
    // file finds its receiver.
    m_settings->refreshStatsFile();
    showTitle();
}

FlashToolWindow::~FlashToolWindow()
{
    // The log view goes with this window, so the handler must let go of it first; a line logged
    // later could otherwise be written to a deleted widget.
    m_messageHandler->setMainTextEditLog(nullptr);
    // Frees only the structure of pointers. The widgets are children of the window and are deleted
    // by its base class. The pointer is cleared because shutDown() tests it.
    delete ui;
    ui = nullptr;
    // The engine outlives the window: main deletes it once its thread has
    // ended. Only the links to it go here.
    if (m_flashManager) {
        // Cut by hand at this point, as QObject drops connections only at the very end of
        // destruction, when the members of this class are already gone.
        disconnect(m_flashManager, nullptr, this, nullptr);
        disconnect(this, nullptr, m_flashManager, nullptr);
        disconnect(&m_flashManager->getFlashStats(), nullptr, this, nullptr);
        if (QDeviceManager *manager = m_flashManager->getDeviceManager())
            disconnect(this, nullptr, manager, nullptr);
    }
    delete m_settings;
    m_settings = nullptr;
}

void FlashToolWindow::setManagerThread(QThread *thread)
{
    m_managerThread = thread;
}

void FlashToolWindow::showTitle()
{
    setWindowTitle(QCoreApplication::applicationName() + QLatin1Char(' ') +
                   QCoreApplication::applicationVersion());
}

// --- Opening a flash file ------------------------------------------------------------------

void FlashToolWindow::on_actionOpen_triggered()
{
    if (m_extracting)
        return;
    if (!validatePassword()) {
        log(LOGLEVEL::ERROR, QStringLiteral("Authentication required to load flash file"));
        return;
    }
    const QString chosen = FileChooser::getOpenFileName(this, QStringLiteral("Choose flash file"),
                                                        m_lastDir, kOpenFilter);
    if (chosen.isEmpty())
        return;
    const QFileInfo info(chosen);
    // Kept even when the file is turned down further on, so the next chooser opens in the same
    // folder.
    m_lastDir = info.absolutePath();
    const QString path = info.absoluteFilePath();

    QString flashFile;
    switch (FileManager2::getFileType(path)) {
    case FileManager2::FILE_TYPE_ARCHIVE: {
        bool stop = false;
        flashFile = flashFileOfArchive(path, stop);
        if (stop)
            return;
        break;
    }
    case FileManager2::FILE_TYPE_FLASH_FILE:
        flashFile = path;
        break;
    // Nothing has changed yet at this point: the file loaded earlier stays in use.
    default:
        log(LOGLEVEL::ERROR, QStringLiteral("Flash file format not recognized"));
        return;
    }
    loadFlashFile(flashFile);
}

// Unpacks the archive into a folder beside it and returns the path of the flash file to load. An
// empty result with stop false (extraction failed, or no flash file inside) still goes to
// loadFlashFile(), which drops the current file and clears the build name. With stop true (several
// flash files, none named flash.json or flash.xml) the open ends there and the current file stays.
QString FlashToolWindow::flashFileOfArchive(const QString &archive, bool &stop)
{
    stop = false;
    const QFileInfo info(archive);
    const QString target =
        info.absolutePath() + QLatin1Char('/') + FileManager2::getFileBaseName(archive);

    // The extraction keeps the event loop running: a second open must wait,
    // and a close waits until the extraction is over.
    m_extracting = true;
    ui->actionOpen->setEnabled(false);
    const bool extracted = FileManager2::unzipArchiveWithEvents(archive, target, true);
    m_extracting = false;
    ui->actionOpen->setEnabled(true);
    // Asks again for the close that closeEvent() put off. It is queued so that the window is not
    // closed from within this function, which still uses its members.
    if (m_closeAfterExtraction)
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    if (!extracted)
        return QString();

    // Every extraction lands in a fresh folder, so running flashes keep
    // reading the files of theirs; the file is loaded from that real folder,
    // which a later extraction never changes.
    QString folder = FileManager2::currentExtraction(target);
    // With no current extraction reported, the target folder itself is searched.
    if (folder.isEmpty())
        folder = target;
    QStringList names = FileManager2::getFiles(folder, FileManager2::FILE_TYPE_FLASH_FILE);
    // The folder lists in the file system's order (a hash order on ext4):
    // name order makes the choice the same everywhere.
    names.sort();
    if (names.isEmpty()) {
        log(LOGLEVEL::ERROR, QStringLiteral("There is no flash file in the archive"));
        return QString();
    }
    QStringList paths;
    for (const QString &name : names)
        paths << folder + QLatin1Char('/') + name;
    log(LOGLEVEL::DEBUG, QStringLiteral("List of flash files in ") + info.fileName() +
                             QStringLiteral(" = {") + paths.join(QStringLiteral(", ")) +
                             QLatin1Char('}'));

    QString picked;
    // A single flash file is taken whatever its name. Among several only flash.json or flash.xml
    // will do, and because the names are sorted flash.json wins when both are there: a.json,
    // flash.json and flash.xml give flash.json.
    if (names.size() == 1) {
        picked = names.first();
    } else {
        for (const QString &name : names) {
            if (name == QLatin1String("flash.json") || name == QLatin1String("flash.xml")) {
                picked = name;
                break;
            }
        }
    }
    if (picked.isEmpty()) {
        log(LOGLEVEL::ERROR,
            QStringLiteral("Cannot find the XML or JSON flash file in the specified archive"));
        stop = true;
        return QString();
    }
    return folder + QLatin1Char('/') + picked;
}

void FlashToolWindow::loadFlashFile(const QString &path)
{
    // An archive that gave no file has logged why already.
    m_flashFile =
        path.isEmpty() ? QSharedPointer<FlashFileManager>() : FlashFileManager::loadFromFile(path);
    // Only the window's own file and label are emptied here; m_engineFile and the engine's
    // configuration stay as they were. A file that loads but cannot be used goes through refuse(),
    // which withdraws those too.
    if (!m_flashFile) {
        log(LOGLEVEL::ERROR, QStringLiteral("Failed to load ") + path);
        ui->buildName->clear();
        return;
    }
    log(LOGLEVEL::INFO, QStringLiteral("Flash file ") + path + QStringLiteral(" loaded"));

    const FlashConfigurationPtr configuration = m_flashFile->getDefaultConfiguration();
    if (!configuration) {
        refuse(QStringLiteral("The flash file has no default configuration"));
        return;
    }
    // The start state is checked before the engine hears of the file, so it is never handed a
    // configuration that starts in any other state than these three.
    const FlashTypes::State start = configuration->getStartState();
    if (start != FlashTypes::DNX_FW && start != FlashTypes::DNX_OS && start != FlashTypes::POS) {
        refuse(QStringLiteral("Invalid Flash configuration, ") +
               QCoreApplication::applicationName() +
               QStringLiteral(" can only load flash configurations with '") +
               FlashTypes::getStateName(FlashTypes::DNX_FW) + QStringLiteral("', '") +
               FlashTypes::getStateName(FlashTypes::DNX_OS) + QStringLiteral("' or '") +
               FlashTypes::getStateName(FlashTypes::POS) + QStringLiteral("' start states"));
        return;
    }

    // Running flashes may still read the file the engine had before, so it is parked, not
    // released; onFlashFinished() empties the list. The comparison keeps one and the same file
    // from being both current and retired.
    if (m_engineFile && m_engineFile != m_flashFile)
        m_retiredFiles.append(m_engineFile);
    // Stored before the configuration goes to the engine, so the file behind that configuration is
    // already held when the engine starts to use it. It is kept apart from m_flashFile, which a
    // failed load empties.
    m_engineFile = m_flashFile;
    if (m_flashManager)
        m_flashManager->setFlashManagerMode(FlashManager::FM_MODE_ON_DEMAND, configuration);

    log(LOGLEVEL::INFO, configuration->getDetails());
    const QString label = path + QStringLiteral(" [") + configuration->getName() + QLatin1Char(']');
    log(LOGLEVEL::INFO, QStringLiteral("Flash file ") + label + QStringLiteral(" loaded"));
    log(LOGLEVEL::INFO, QStringLiteral("Ready to flash!"));
    ui->buildName->setText(label);
}

// Withdraws the current flash file: the window forgets it, the engine gets a null configuration,
// and the message is both logged and shown. Used for files that load but have no default
// configuration or a start state that is not accepted.
void FlashToolWindow::refuse(const QString &message)
{
    m_flashFile.reset();
    // Flashes of the file accepted before may still run: it stays alive
    // until they are over.
    if (m_engineFile)
        m_retiredFiles.append(m_engineFile);
    m_engineFile.reset();
    if (m_flashManager)
        m_flashManager->setFlashManagerMode(FlashManager::FM_MODE_ON_DEMAND,
                                            FlashConfigurationPtr());
    ui->buildName->clear();
    log(LOGLEVEL::ERROR, message);
    // The box runs its own event loop, so the file, the engine and the label are settled before it
    // opens.
    QMessageBox::critical(this, QCoreApplication::applicationName(), message, QMessageBox::Ok,
                          QMessageBox::Ok);
}

void FlashToolWindow::onFlashFinished()
{
    // The list does not record which flash uses which file, so it is emptied only when no device
    // is flashing at all. With two devices running, the end of the first leaves it alone.
    if (!m_retiredFiles.isEmpty() && m_flashManager && !m_flashManager->isDeviceFlashing())
        m_retiredFiles.clear();
}

// --- Small actions -----------------------------------------------------------------------

void FlashToolWindow::logInfos()
{
    if (!m_flashFile)
        return;
    // The flash file is shared with the loading code, which resets m_flashFile on failure; hence
    // the test above and this one for a missing default configuration.
    if (const FlashConfigurationPtr configuration = m_flashFile->getDefaultConfiguration())
        log(LOGLEVEL::INFO, configuration->getDetails());
}

void FlashToolWindow::on_actionPrint_flash_file_cmds_triggered()
{
    // The menu entry only emits; logInfos() does the work, being connected to this signal in the
    // constructor.
    emit actionPrint_flash_file_cmds();
}

void FlashToolWindow::on_actionDocumentation_triggered()
{
    // The guide is looked up in the current working directory, not beside the program, so the
    // folder the station is started from matters.
    QDesktopServices::openUrl(QUrl::fromLocalFile(
        QDir::current().absoluteFilePath(QStringLiteral("Brimwell_Production_User_Guide.pdf"))));
}

void FlashToolWindow::on_actionExit_triggered()
{
    // Takes the same way out as the window's close button: closeEvent() asks for the password and
    // the confirmation.
    close();
}

void FlashToolWindow::on_actionSettings_triggered()
{
    if (!validatePassword()) {
        log(LOGLEVEL::ERROR, QStringLiteral("Authentication required to open settings"));
        return;
    }
    m_settings->showPanel();
}

void FlashToolWindow::on_actionAbout_triggered()
{
    AboutDialog about(this);
    about.exec();
}

void FlashToolWindow::do_languageChanged()
{
    ui->retranslateUi(this);
    // retranslateUi() may set the form's own window title again, so the program name and version
    // are put back after it.
    showTitle();
}

void FlashToolWindow::updateLogLevel(int index)
{
    // The index serves as the level itself, see the filling of the combo box. The settings get the
    // same number, so the choice and the stored level agree.
    m_messageHandler->setLogLevel(LOGLEVEL(index));
    m_settings->setLogLevel(index);
}

void FlashToolWindow::setButtonChecked(bool checked, QToolButton *button)
{
    // Relies on initAppStyle() having filled both style strings.
    button->setStyleSheet(checked ? m_styleSelected : m_styleUnselected);
}

// Lays fixed colours and fonts over the form. It needs the form set up and the level combo box
// already filled, because the bold font is also stored in each of its items.
void FlashToolWindow::initAppStyle()
{
    QPalette white = ui->scrollAreaWidgetContents->palette();
    white.setColor(QPalette::All, QPalette::Window, Qt::white);
    ui->scrollAreaWidgetContents->setPalette(white);
    QPalette infoWhite = ui->widget_info->palette();
    infoWhite.setColor(QPalette::All, QPalette::Window, Qt::white);
    ui->widget_info->setPalette(infoWhite);

    // The rules find their widgets by object name: the first paints the bar itself, the others
    // reach the widgets inside it. Renaming widgetTool in the form would leave the bar without its
    // colours.
    ui->widgetTool->setStyleSheet(QStringLiteral(
        "#widgetTool{\nbackground-color:  qlineargradient(spread:pad, x1:0, y1:1, x2:0, y2:0, "
        "stop:0 rgb(0, 66, 128), stop:0.6 rgb(0, 113, 197)); \ncolor: rgb(255,255,255);\n}\n"
        "#widgetTool QWidget{\ncolor: rgb(255, 255, 255);\n}\n#widgetTool QComboBox{\n"
        "background-color:  rgb(0, 66, 128)\n}\n#widgetTool QComboBox QWidget{\n"
        "background-color:  rgb(0, 66, 128)\n}"));
    m_styleSelected = QStringLiteral("background-color: rgb(0, 174, 239);font: 75 8pt \"Segoe "
                                     "UI\"; font-weight: bold;color: rgb(255, 255, 255);");
    m_styleUnselected = QStringLiteral(
        "background-color: rgba(0, 113, 197, 0);font: 75 8pt \"Segoe UI\"; font-weight: bold;");

    const QList<int> sizes = ui->splitter_2->sizes();
    int total = 0;
    for (int size : sizes)
        total += size;
    // The second pane gets 180 pixels and the first the rest: a total of 900 is split into 720 and
    // 180. Summing the present sizes keeps the total as it is.
    ui->splitter_2->setSizes({total - 180, 180});

    QFont levelFont = ui->comboBox_loggerLevel->font();
    levelFont.setPointSize(8);
    levelFont.setWeight(QFont::Bold);
    ui->comboBox_loggerLevel->setFont(levelFont);
    // The drop-down list takes an item's font from its FontRole, so the font is given to each item
    // as well as to the box.
    for (int i = 0; i < ui->comboBox_loggerLevel->count(); ++i)
        ui->comboBox_loggerLevel->setItemData(i, levelFont, Qt::FontRole);

    ui->toolButtonFlasher->setStyleSheet(m_styleSelected);
}

// --- Statistics ---------------------------------------------------------------------------

void FlashToolWindow::do_updateGlobalStatValues(quint64 successes, quint64 failures,
                                                quint64 interrupted, quint64 total)
{
    // Each label shows a count out of the total: 3 failures in 20 flashes read "3/20". Such a text
    // is not a whole number, so getStatisticLogs() copies it as text and does not pass it through
    // countOf().
    const QString format = QStringLiteral("%1/%2");
    ui->labelNbPhoneFlashFail->setText(format.arg(failures).arg(total));
    ui->labelNbPhoneFlashSuccess->setText(format.arg(successes).arg(total));
    ui->labelNbPhoneFlashInterrupted->setText(format.arg(interrupted).arg(total));
}

void FlashToolWindow::resetErrorStatsFontStyle()
{
    const QFont normal = kindFont(false);
    // Holds caption and counter of all four failure kinds. A kind added to the window must be
    // added here too, or it would stay bold once it had been set.
    for (QLabel *label : {ui->labelNbPhoneFlashIFWIFail_text, ui->labelNbPhoneFlashIFWIFail,
                          ui->labelNbPhoneFlashAdbEnumFail_text, ui->labelNbPhoneFlashAdbEnumFail,
                          ui->labelNbPhoneFlashModemFail_text, ui->labelNbPhoneFlashModemFail,
                          ui->labelNbPhoneFlashOSFail_text, ui->labelNbPhoneFlashOSFail})
        label->setFont(normal);
}

void FlashToolWindow::setKindCount(QLabel *caption, QLabel *count, int value)
{
    // The kind that changed last is bold while its count is not zero.
    resetErrorStatsFontStyle();
    caption->setFont(kindFont(true));
    count->setFont(kindFont(true));
    count->setText(QString::number(value));
    // A zero takes back the bold set just above. After IFWI 2 and then Modem 1 only Modem is bold;
    // when Modem then goes to 0 none is, though IFWI still shows 2.
    if (value == 0)
        resetErrorStatsFontStyle();
}

void FlashToolWindow::setNbPhoneFlashIFWIFail(int count)
{
    setKindCount(ui->labelNbPhoneFlashIFWIFail_text, ui->labelNbPhoneFlashIFWIFail, count);
}

void FlashToolWindow::setNbPhoneFlashAbdEnumFail(int count)
{
    setKindCount(ui->labelNbPhoneFlashAdbEnumFail_text, ui->labelNbPhoneFlashAdbEnumFail, count);
}

void FlashToolWindow::setNbPhoneFlashModemFail(int count)
{
    setKindCount(ui->labelNbPhoneFlashModemFail_text, ui->labelNbPhoneFlashModemFail, count);
}

void FlashToolWindow::setNbPhoneFlashOsFail(int count)
{
    setKindCount(ui->labelNbPhoneFlashOSFail_text, ui->labelNbPhoneFlashOSFail, count);
}

void FlashToolWindow::on_pushButtonResetStats_clicked()
{
    if (!validatePassword()) {
        log(LOGLEVEL::ERROR, QStringLiteral("Authentication required to reset statistic"));
        return;
    }
    // No label is touched here. The signal goes to FlashStats::do_reset(), and new values come
    // back only through the signals of the statistics.
    emit resetStats();
}

// Built from the labels and not from FlashStats, so the saved block shows what the operator sees
// and can be made without an engine.
QString FlashToolWindow::getStatisticLogs() const
{
    const QString frame(39, QLatin1Char('#'));
    QString text;
    text += QLatin1Char('\n');
    text += frame + QLatin1Char('\n');
    text += QStringLiteral("#### Flash failure      %1         \n")
                .arg(ui->labelNbPhoneFlashFail->text());
    text += QStringLiteral("#### Flash success      %1         \n")
                .arg(ui->labelNbPhoneFlashSuccess->text());
    text += QStringLiteral("#### Flash interrupted  %1         \n")
                .arg(ui->labelNbPhoneFlashInterrupted->text());
    text += QStringLiteral("####                               \n");
    text += QStringLiteral("#### Fail  IFWI     %1             \n")
                .arg(countOf(ui->labelNbPhoneFlashIFWIFail));
    text += QStringLiteral("#### Fail  ENUM     %1             \n")
                .arg(countOf(ui->labelNbPhoneFlashAdbEnumFail));
    text += QStringLiteral("#### Fail  Modem    %1             \n")
                .arg(countOf(ui->labelNbPhoneFlashModemFail));
    text += QStringLiteral("#### Fail  OS       %1             \n")
                .arg(countOf(ui->labelNbPhoneFlashOSFail));
    text += frame + QLatin1Char('\n');
    text += QLatin1Char('\n');
    return text;
}

void FlashToolWindow::on_actionShow_flash_history_triggered()
{
    auto *dialog = new QDialog(this);
    dialog->setMinimumWidth(400);
    dialog->setWindowTitle(QCoreApplication::applicationName());
    auto *layout = new QVBoxLayout(dialog);

    auto *table = new QTableView(dialog);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->horizontalHeader()->hide();
    table->verticalHeader()->show();
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(table);

    auto *buttons = new QHBoxLayout();
    auto *clear = new QPushButton(tr("Clear list"), dialog);
    auto *closeButton = new QPushButton(tr("Close"), dialog);
    buttons->addWidget(clear);
    buttons->addWidget(closeButton);
    layout->addLayout(buttons);
    if (m_flashManager) {
        // The table does not take ownership of the model, so deleting the dialog does not delete
        // it along with the view.
        table->setModel(m_flashManager->getDeviceFlashedModelHistory());
        connect(clear, &QPushButton::clicked, m_flashManager,
                &FlashManager::clearDeviceFlashedListHistory);
    }
    connect(clear, &QPushButton::clicked, table, &QTableView::reset);
    connect(closeButton, &QPushButton::clicked, dialog, &QDialog::close);

    dialog->exec();
    // The dialog has the window as its parent and would otherwise stay in memory until the window
    // goes, one more for each time the history is shown.
    delete dialog;
}

// --- Operator password --------------------------------------------------------------------

FlashToolWindow::Access FlashToolWindow::checkPassword()
{
    // The form of the stored value is settled before any prompt: None grants at once, and
    // Malformed gives Unusable, so the operator is not asked for an entry that has nothing to be
    // compared with. Clear and Hashed share the prompt, as matches() takes the stored value in
    // either form.
    const QString stored = m_settings->getPassword();
    switch (OperatorPassword::formOf(stored)) {
    case OperatorPassword::Form::None:
        return Access::Granted;
    case OperatorPassword::Form::Malformed:
        // Neither the value nor any part of it goes into the log.
        log(LOGLEVEL::ERROR,
            QStringLiteral("The operator password in %1 of %2 is not a valid "
                           "pbkdf2-sha256 value: write the password in clear there and restart")
                .arg(SettingsDialog::KEY_PASSWORD, SettingsDialog::defaultOptionName));
        return Access::Unusable;
    case OperatorPassword::Form::Clear:
    case OperatorPassword::Form::Hashed:
        break;
    }
    for (;;) {
        // Only a cancelled prompt, which gives no value, leads to Refused. An empty or wrong entry
        // brings the prompt up again.
        const std::optional<QString> entry = StationPrompts::askPassword(this);
        if (!entry)
            return Access::Refused;
        if (!entry->isEmpty() && OperatorPassword::matches(stored, *entry))
            return Access::Granted;
    }
}

bool FlashToolWindow::validatePassword()
{
    // Unusable counts as a no here, so a malformed stored value keeps the guarded actions shut.
    // closeEvent() calls checkPassword() itself because it lets Unusable through to the
    // confirmation.
    return checkPassword() == Access::Granted;
}

// --- Closing ------------------------------------------------------------------------------

void FlashToolWindow::closeEvent(QCloseEvent *event)
{
    // The extraction runs inside the open action, in this event loop: the
    // window goes once the open is over.
    if (m_extracting) {
        // Makes flashFileOfArchive() ask for the close again once the unpacking is over.
        m_closeAfterExtraction = true;
        event->ignore();
        return;
    }
    // Once shutDown() has begun, a further close is accepted without a second password prompt or
    // confirmation.
    if (m_shutDown) {
        event->accept();
        return;
    }
    // A password that cannot be checked must not keep the station from
    // closing for good: the operator still confirms.
    if (checkPassword() == Access::Refused) {
        log(LOGLEVEL::ERROR, QStringLiteral("Authentication required to close the application"));
        event->ignore();
        return;
    }
    // Read after the password prompt, since a flash may start or end while that is open; the
    // question then fits the state at the time it is asked.
    const bool flashing = m_flashManager && m_flashManager->isDeviceFlashing();
    const QString informative =
        flashing ? tr("WARNING Flashing in progress, it will be stopped") : tr("Are you sure?");
    if (!StationPrompts::confirmClose(this, informative)) {
        event->ignore();
        return;
    }
    // Comes before closing() is emitted, so receivers of that signal find the stop of the scan and
    // of the flashes already requested.
    shutDown();
    event->accept();
    emit closing();
}

void FlashToolWindow::shutDown()
{
    // Set first, because the event processing below can deliver another close, which must not
    // start a second shutdown.
    m_shutDown = true;
    StationShutdown::printLine(QStringLiteral(" Exiting ") +
                               QCoreApplication::applicationName() + QLatin1Char('\n'));
    QDeviceManager *manager = m_flashManager ? m_flashManager->getDeviceManager() : nullptr;
    // The first stop comes before the pending events, so that what they hold is worked off with
    // the scan already told to end.
    if (manager)
        manager->stopScan();
    // Qt 6 cannot tell beforehand whether events are pending: they are
    // processed once, always, between the two lines.
    StationShutdown::printLine(QStringLiteral(" Processing pending events ...\n"));
    QCoreApplication::processEvents();
    StationShutdown::printLine(QStringLiteral(" Processing pending events OK\n"));
    // Asked only after the pending events, as these may have started or ended a flash.
    if (m_flashManager && m_flashManager->isDeviceFlashing()) {
        // The form without an argument names no device, unlike the one the tiles use. It does not
        // wait for the jobs to end, see the note on the engine thread below.
        m_flashManager->do_stop_flash();
        if (ui)
            ui->textEditLog->append(QStringLiteral("<b>Stopping ongoing flashes... </b>"));
    }
    // Asked a second time to cover a scan that was started by one of the events handled in
    // between.
    if (manager)
        manager->stopScan();
    StationShutdown::printLine(QStringLiteral(" Device Manager terminated\n"));
    // The engine thread keeps its loop until main has waited for the flash
    // jobs: a stopped job still hands its outcome to the engine there, and
    // only then are its statistics line and result file written.
    StationShutdown::printLine(QStringLiteral(" Flash Manager terminated\n"));
}

// --- Device tiles and logs ----------------------------------------------------------------

void FlashToolWindow::setUpTiles()
{
    // Creates every tile up front, hidden, and connects it once. do_device_found() later only
    // fills and shows tiles, so MAX_THREAD_COUNT is also the number of devices that can be shown
    // at a time.
    QWidget *column = ui->scrollAreaWidgetContents;
    m_phoneLayout = qobject_cast<QBoxLayout *>(column->layout());
    if (!m_phoneLayout)
        m_phoneLayout = new QVBoxLayout(column);
    for (int i = 0; i < FMConst::MAX_THREAD_COUNT; ++i) {
        auto *tile = new QPhoneWidget(this, FlashDevicePtr());
        m_phoneWidgets.append(tile);
        tile->hide();
        if (m_flashManager) {
            // do_stop_flash() also exists without an argument; the cast picks the form that takes
            // the tile's device.
            connect(tile, &QPhoneWidget::stopFlash, m_flashManager,
                    qOverload<const FlashDevicePtr &>(&FlashManager::do_stop_flash));
            // Every tile receives these four signals for every flash, not only for the device it
            // shows.
            connect(m_flashManager, &FlashManager::flashStarted, tile,
                    &QPhoneWidget::onFlashStarted, Qt::QueuedConnection);
            connect(m_flashManager, &FlashManager::flashFinished, tile,
                    &QPhoneWidget::onFlashFinished, Qt::QueuedConnection);
            connect(m_flashManager, &FlashManager::flashProgress, tile,
                    &QPhoneWidget::onFlashProgressed, Qt::QueuedConnection);
            connect(m_flashManager, &FlashManager::flashInfoChanged, tile,
                    &QPhoneWidget::onFlashInfo, Qt::QueuedConnection);
        }
        // Inserted at i, so the tiles stand in list order above whatever the layout already holds.
        // do_device_found() searches in the same order and so fills the column from the top.
        m_phoneLayout->insertWidget(i, tile);
    }
    m_phoneLayout->setAlignment(Qt::AlignTop);
    if (m_flashManager) {
        connect(m_flashManager, &FlashManager::add_phone, this, &FlashToolWindow::do_device_found);
        connect(m_flashManager, &FlashManager::remove_phone, this,
                &FlashToolWindow::do_device_lost);
    }
}

void FlashToolWindow::do_device_found(const FlashDevicePtr &device)
{
    if (!device)
        return;
    const QString port = device->getPort().toString();
    // A lost device leaves its tile visible, so a device that appears on the same port takes that
    // tile over. This pass must be complete before a free tile is looked for, or one port could
    // end up with two tiles.
    for (QPhoneWidget *tile : std::as_const(m_phoneWidgets)) {
        if (!tile->isHidden() && tile->device() && tile->device()->getPort().toString() == port) {
            tile->setDevice(device);
            tile->setConnected(true);
            return;
        }
    }
    // Hidden means free: the first hidden tile takes the device and is shown, which marks it as
    // taken for the next search.
    for (QPhoneWidget *tile : std::as_const(m_phoneWidgets)) {
        if (!tile->isHidden())
            continue;
        tile->setDevice(device);
        tile->setConnected(true);
        tile->show();
        const int slot = device->getVirtualPort();
        // Tabs go by virtual port, not by device. A port that already has a logger keeps its tab,
        // and no second one is added.
        if (!m_messageHandler->getTextEditLogger(slot)) {
            // Made without a parent, because addTab() hands the view to the tab widget.
            auto *view = new QTextEdit();
            const QString title = device->getVirtualPortStr();
            ui->tabLogger->addTab(view, title);
            m_messageHandler->registerTextEditLogger(slot, view);
            qDebug() << "creating tab " << title;
        }
        return;
    }
    // Every tile is taken: the device is flashed all the same and its lines
    // go to "Main logs", for want of a tab.
}

void FlashToolWindow::do_device_lost(const FlashDevicePtr &device)
{
    if (!device)
        return;
    for (QPhoneWidget *tile : std::as_const(m_phoneWidgets)) {
        // Compared by device and not by port: a loss reported after another device has taken over
        // the tile finds no match there and leaves the newcomer shown as connected. The tile
        // itself stays visible.
        if (tile->device() == device) {
            tile->setConnected(false);
            return;
        }
    }
}

void FlashToolWindow::on_actionClear_Completed_devices_triggered()
{
    if (!validatePassword()) {
        log(LOGLEVEL::ERROR,
            QStringLiteral("Authentication required to clear device flash history"));
        return;
    }
    for (QPhoneWidget *tile : std::as_const(m_phoneWidgets)) {
        const FlashDevicePtr device = tile->device();
        // Tiles without a device have nothing to reset, and a device that is still flashing keeps
        // its display.
        if (device && !device->isFlashing())
            tile->do_resetFlashInfo();
    }
}

void FlashToolWindow::on_pushButtonClearLogs_clicked()
{
    m_messageHandler->clear();
}

void FlashToolWindow::on_pushButtonSaveLogs_clicked()
{
    const QString path = FileChooser::getSaveFileName(this, tr("Set log file"), QDir::homePath(),
                                                      QStringLiteral("*.log"));
    if (path.isEmpty())
        return;
    // Put together after the chooser has closed, so lines logged while it was open are included.
    // The statistics block stands between the heading and the log, and toPlainText() leaves out
    // the view's formatting.
    const QString text = QStringLiteral("# ") + QCoreApplication::applicationName() +
                         QStringLiteral(" Logs generated on ") +
                         QDateTime::currentDateTime().toString(Qt::ISODate) + QLatin1Char('\n') +
                         getStatisticLogs() + ui->textEditLog->toPlainText();
    const QByteArray bytes = text.toUtf8();

    // Through a save file: a failed save leaves an earlier log whole.
    QSaveFile file(path);
    // Stays empty as long as each step succeeds, and a step runs only if the one before it did. A
    // short write counts as a failure, so commit(), which puts the new file in the place of the
    // old one, is reached only with the whole text written.
    QString why;
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        why = file.errorString();
    else if (file.write(bytes) != bytes.size())
        why = file.errorString();
    else if (!file.commit())
        why = file.errorString();
    if (why.isEmpty())
        return;
    file.cancelWriting();
    // The log line carries the reason; the box names only the path.
    log(LOGLEVEL::ERROR, QStringLiteral("Cannot write %1 (%2)").arg(path, why));
    QMessageBox::critical(this, QCoreApplication::applicationName(),
                          tr("Cannot write %1").arg(path), QMessageBox::Ok, QMessageBox::Ok);
}
