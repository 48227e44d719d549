/*
 * Moves the production station's settings between three places: the option file, the widgets of
 * the form and the live FMConst values. Loading goes from the file to FMConst and the form,
 * applying goes from the form to FMConst and the file, and the restore buttons put defaults into
 * them. Such a pass works on one short-lived OptionFile, which reads a snapshot, collects changes
 * and writes them in save() or, at the latest, in its destructor. installTranslator() opens the
 * file anew, so a pass has to save before calling it.
 */
#include "production/settingsdialog.h"

#include "ui_settingsdialog.h"

#include "app/settings/inifilesnapshot.h"
#include "app/settings/inifilewriter.h"
#include "core/engine/flashstats.h"
#include "core/engine/usbportmap.h"
#include "core/runtime/fmconst.h"
#include "core/runtime/messagehandler.h"
#include "gui/common/filechooser.h"
#include "gui/common/templatecheck.h"
#include "production/operatorpassword.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>
#include <QTranslator>

namespace {

// Works without an application object, because it runs while the static members below are
// initialised. With the home folder /home/op the result is
// /home/op/.flasher/.brimwellproduction.opt.
QString optionFilePath()
{
    const QString text = QDir::home().absoluteFilePath(
        QStringLiteral(".flasher") + QDir::separator() + QStringLiteral(".brimwellproduction.opt"));
    return QDir(text).absolutePath();
}

// One pass over the option file: reads what is stored when the object is
// made, collects the changes and writes them together, once.
class OptionFile final
{
public:
    // Reader and writer are separate objects on the same path: what set() collects goes to the
    // writer alone, so value() does not return a change that is still waiting to be written.
    OptionFile()
        : m_snapshot(SettingsDialog::defaultOptionName)
        , m_writer(SettingsDialog::defaultOptionName)
    {}
    // A copy would carry the same collected changes and write them a second time from its own
    // destructor.
    OptionFile(const OptionFile &) = delete;
    OptionFile &operator=(const OptionFile &) = delete;
    // Lets a function return early or end without an explicit save(): the changes are still
    // written at the closing brace. After a save() or write() with no later set() this does
    // nothing.
    ~OptionFile() { save(); }

    bool contains(const QString &key) { return m_snapshot.settings().contains(key); }
    QVariant value(const QString &key) { return m_snapshot.settings().value(key); }

    // The stored value; a missing key takes `fallback`, which is written.
    QVariant valueOr(const QString &key, const QVariant &fallback)
    {
        // A stored value is returned as it is, without a check of its type or range. On a missing
        // key the fallback joins the collected changes, so even a plain read can cause a write:
        // getLogLevel() on an empty file returns 3 and stores LOGLEVEL when its object is
        // destroyed.
        if (contains(key))
            return value(key);
        set(key, fallback);
        return fallback;
    }
    // An INI value comes back as text, and QVariant turns the texts "false", "0" and the empty one
    // into false and other texts into true.
    bool boolOr(const QString &key, bool fallback) { return valueOr(key, fallback).toBool(); }
    QString textOr(const QString &key, const QString &fallback)
    {
        return valueOr(key, fallback).toString();
    }

    void set(const QString &key, const QVariant &value)
    {
        m_writer.setValue(key, value);
        // Set without comparing with the stored value, so setting a key to what it already holds
        // still leads to a write.
        m_dirty = true;
    }

    // Writes the changes, if any, and logs a WARNING when that fails.
    void save()
    {
        QString why;
        if (!write(&why)) {
            MessageHandler::instance()->logMessage(
                LOGLEVEL::WARNING,
                QStringLiteral("Cannot write the option file %1 (%2): the changed settings last "
                               "only until the program ends")
                    .arg(SettingsDialog::defaultOptionName, why));
        }
    }

    // Writes the changes, if any; false with the reason when that fails.
    // The file holds the operator password: it is made, or brought back to,
    // owner-only before anything is written into it, so no content ever sits
    // in a file others may read.
    bool write(QString *why)
    {
        // Nothing was set since the last write, so the file, its folder and its permissions stay
        // untouched.
        if (!m_dirty)
            return true;
        // Cleared before the attempt, whatever its result: after a failed explicit save() the
        // destructor neither tries again nor logs the same warning twice.
        m_dirty = false;
        const QString &path = SettingsDialog::defaultOptionName;
        const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        const QFileInfo info(path);
        if (!info.exists()) {
            // The folder has to exist before the file can be created in it; on a first start
            // neither does.
            if (QDir().mkpath(info.absolutePath())) {
                QFile created(path);
                // NewOnly makes the opening fail when the file has appeared since the exists()
                // test, instead of truncating it. The object goes out of scope right after, so the
                // empty file is closed before the writer works on it.
                created.open(QIODevice::WriteOnly | QIODevice::NewOnly, ownerOnly);
            }
        } else if (info.isFile()) {
            // Tightens a file that was left with wider permissions. A directory of that name does
            // not pass isFile() and keeps its permissions.
            QFile::setPermissions(path, ownerOnly);
        }
        return m_writer.save(why);
    }

private:
    IniFileSnapshot m_snapshot;
    IniFileWriter m_writer;
    // True from a set() until the next write(), successful or not.
    bool m_dirty = false;
};

// FMConst and the option file hold paths with "/", the form shows them with the platform's
// separator. On Windows "C:\logs" becomes "C:/logs"; on Unix the text is unchanged.
QString fromNative(const QString &path)
{
    return QDir::fromNativeSeparators(path);
}

// The way back, for filling the form: apply it to what is shown, not to what is stored.
QString toNative(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// The input mask keeps "0x" in the text of an empty field; a value without a
// single hexadecimal digit is no value.
bool isEmptyHexField(const QString &text)
{
    // The prefix is cut off first, because its own "0" would count as a digit. "0x" leaves an
    // empty text and gives true; "0x0" leaves "0" and gives false, so an explicit zero is a value.
    const QString digits = text.startsWith(QLatin1String("0x")) ? text.mid(2) : text;
    for (const QChar c : digits) {
        if (c.isDigit() || (c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f')))
            return false;
    }
    return true;
}

} // namespace

// Initialised before main(). The order relative to static objects of other source files is not
// defined, so code that runs that early must not rely on this path.
const QString SettingsDialog::defaultOptionName = optionFilePath();
// "en_US" has to stay in this list: fallbackLanguage() returns it as a literal, and
// selectLanguage() does not test the fallback again before looking it up in the language box.
const QStringList SettingsDialog::s_kSupportedLanguages = {
    QStringLiteral("en_US"), QStringLiteral("zh_CN"), QStringLiteral("zh_TW")};

SettingsDialog::SettingsDialog(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::SettingsDialog)
{
    // Creates the widgets, so it comes before any use of them. It also connects the
    // on_<object>_<signal> slots by name: renaming a widget or such a slot on one side only breaks
    // the connection without a compile error.
    ui->setupUi(this);
    setWindowTitle(QCoreApplication::applicationName());
    // In an input mask a bare 0 or x stands for a character to type, so both are escaped to form a
    // fixed prefix. Each H takes one hexadecimal digit, four here and eight in the next mask, and
    // blanks show as "_".
    ui->lineEdit_fastbootVendorID->setInputMask(QStringLiteral("\\0\\xHHHH;_"));
    ui->gpflagvalue->setInputMask(QStringLiteral("\\0\\xHHHHHHHH;_"));
    // The items must be there before initSettings(), which selects the stored language by its
    // text.
    ui->comboBoxLanguages->addItems(s_kSupportedLanguages);
    // The signals sent while loading happen inside the constructor, before the creator can connect
    // to this object; refreshStatsFile() sends the statistics state again on request.
    initSettings();
    hashLegacyPassword();
}

SettingsDialog::~SettingsDialog()
{
    // The translators have no parent and are installed application-wide, so nothing else deletes
    // them with the dialog. Deleting ui frees only the struct of pointers; the widgets belong to
    // the dialog.
    removeTranslators();
    delete ui;
}

void SettingsDialog::hashLegacyPassword()
{
    OptionFile options;
    const QString stored = options.value(KEY_PASSWORD).toString();
    // Any form other than Clear is left alone, which keeps a stored hash from being hashed again
    // at the next start.
    if (OperatorPassword::formOf(stored) != OperatorPassword::Form::Clear)
        return;
    const QString hashed = OperatorPassword::hash(stored);
    QString why;
    // An empty result means that hashing failed. Nothing has been set then, so the destructor of
    // options does not touch the file.
    if (!hashed.isEmpty()) {
        options.set(KEY_PASSWORD, hashed);
        // Calls write() instead of save() to get the reason for the error below. The failed
        // attempt has already cleared the dirty mark, so the destructor adds no warning of its
        // own.
        if (options.write(&why))
            return;
    } else {
        why = QStringLiteral("no random salt");
    }
    // Neither the password nor a hash of it goes into the log.
    MessageHandler::instance()->logMessage(
        LOGLEVEL::ERROR, QStringLiteral("Cannot store the operator password of %1 hashed in %2 "
                                        "(%3): it is still kept in clear")
                             .arg(KEY_PASSWORD, defaultOptionName, why));
}

void SettingsDialog::removeTranslators()
{
    // The const view keeps the loop from detaching, that is copying, the shared list.
    for (QTranslator *translator : std::as_const(m_translators)) {
        MessageHandler::instance()->logMessage(LOGLEVEL::TRACE,
                                               QStringLiteral("Removing translation file ") +
                                                   translator->objectName());
        // Taken out of the application before it is deleted, so that no text lookup can reach a
        // dead object.
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
    // Without this the next installTranslator() or the destructor would delete the same pointers
    // again.
    m_translators.clear();
}

void SettingsDialog::installTranslator()
{
    {
        // The stored language is read again and wins over the form. Every
        // caller has just written the key; when it is missing all the same,
        // the file could not be written, and the caller has said so once.
        OptionFile options;
        if (options.contains(FMConst::KEY_USER_LANGUAGE))
            selectLanguage(options.value(FMConst::KEY_USER_LANGUAGE).toString());
        else
            selectLanguage(FMConst::sSelectedLanguage.get());
    }
    // Read after selectLanguage(), which may have replaced an unsupported language by the
    // fallback.
    const QString language = FMConst::sSelectedLanguage;
    // Matches every embedded catalogue whose name ends in the language, so for zh_CN any
    // "*zh_CN.qm". The order by name matters: Qt asks the translator installed last first, so of
    // two catalogues with the same text the later name wins.
    const QStringList entries =
        QDir(QStringLiteral(":/translations"))
            .entryList({QStringLiteral("*") + language + QStringLiteral(".qm")}, QDir::Files,
                       QDir::Name | QDir::IgnoreCase);
    // The old language goes first; otherwise texts missing from the new catalogues would still
    // show in the old language.
    removeTranslators();
    for (const QString &entry : entries) {
        auto *translator = new QTranslator();
        // A file that does not load is installed all the same: it translates
        // nothing, and the texts of the code show.
        (void)translator->load(QStringLiteral(":/translations/") + entry);
        // removeTranslators() logs this name.
        translator->setObjectName(entry);
        MessageHandler::instance()->logMessage(LOGLEVEL::TRACE,
                                               QStringLiteral("Loading translation file ") + entry);
        QCoreApplication::installTranslator(translator);
        m_translators.append(translator);
    }
    emit languageChanged();
    ui->retranslateUi(this);
    // retranslateUi() writes the form's texts again, including a title set there, so the
    // application name has to follow it.
    setWindowTitle(QCoreApplication::applicationName());
}

QString SettingsDialog::fallbackLanguage()
{
    // The name has the form language_TERRITORY and must match as a whole: "zh_TW" is taken as it
    // is, while "de_DE" and also "en_GB" give "en_US".
    const QString system = QLocale::system().name();
    return s_kSupportedLanguages.contains(system) ? system : QStringLiteral("en_US");
}

QString SettingsDialog::defaultStatsFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::HomeLocation) + QLatin1Char('/') +
           FlashStats::fileStatsNameDefault;
}

void SettingsDialog::showPanel()
{
    // More than a refresh of the form: it also resets the live FMConst values to the stored ones,
    // loads or clears the USB map, emits the statistics state and installs the translators again.
    initSettings();
    ui->tabs->setCurrentWidget(ui->generalProperties);
    setVisible(true);
}

QString SettingsDialog::getPassword() const
{
    // Uses a snapshot alone, so reading the password can never write the file. The text is
    // returned in its stored form, which is a hash once hashLegacyPassword() has succeeded.
    IniFileSnapshot snapshot(defaultOptionName);
    return snapshot.settings().value(KEY_PASSWORD).toString();
}

int SettingsDialog::getLogLevel()
{
    OptionFile options;
    // A stored text that is not a number reads as 0, not as the default; the default is used only
    // when the key is missing.
    return options.valueOr(KEY_LOGLEVEL, DEFAULT_LOGLEVEL).toInt();
}

void SettingsDialog::setLogLevel(int level)
{
    OptionFile options;
    options.set(KEY_LOGLEVEL, level);
}

void SettingsDialog::refreshStatsFile()
{
    emitStatistics();
}

void SettingsDialog::setStatsLogFile(const QString &file)
{
    // Changes the form alone: no signal is emitted here, the file takes the name at the next
    // "Apply", and showPanel() replaces it with the stored one.
    ui->statsFileName->setText(file);
}

void SettingsDialog::emitStatistics()
{
    // Sends what the form shows at this moment, applied or not, so callers fill both widgets
    // first.
    emit saveStatisticFile(ui->checkBoxSaveStatistics->isChecked(), ui->statsFileName->text());
}

void SettingsDialog::selectLanguage(const QString &language)
{
    // Sets the live value and the box but never the option file; callers that want the choice kept
    // store the key themselves.
    FMConst::sSelectedLanguage =
        s_kSupportedLanguages.contains(language) ? language : fallbackLanguage();
    const int index = ui->comboBoxLanguages->findText(FMConst::sSelectedLanguage);
    if (index >= 0)
        ui->comboBoxLanguages->setCurrentIndex(index);
}

void SettingsDialog::applyUsbMap()
{
    // Works from the live values, so USB_MAP_ENABLED and USB_MAP_FILE must both be set before the
    // call. A failed load switches off only the live flag; the stored one keeps the operator's
    // choice.
    UsbPortMap *map = UsbPortMap::instance();
    if (FMConst::USB_MAP_ENABLED) {
        if (!map->loadConfigFile(FMConst::USB_MAP_FILE))
            FMConst::USB_MAP_ENABLED = false;
    } else {
        map->clear();
    }
}

// Handles each setting in the same order: stored value or default, then the live FMConst value,
// then the widget. Defaults of missing keys gather in options and are written together near the
// end.
void SettingsDialog::initSettings()
{
    OptionFile options;
    // The station shows each device's lines in a tab of its own, so the main
    // log names the port where each flash starts.
    FMConst::bLogInSeparatedTab = true;
    FMConst::initExternalTools(FMConst::defaultExternalToolsSettingsFileName);

    FMConst::bReflashAllowed = options.boolOr(FMConst::KEY_REFLASH_ALLOWED, false);
    // The box has the opposite sense of the value: checked means that reflashing is not allowed.
    // The default false therefore shows as a checked box, and saveAllSettings() inverts it again.
    ui->checkBox_ReflashAllowed->setChecked(!FMConst::bReflashAllowed);

    FMConst::FORCE_FASTBOOT_SPARSING = options.boolOr(FMConst::KEY_FORCE_FASTBOOT_SPARSING,
                                                      FMConst::DEFAULT_FORCE_FASTBOOT_SPARSING);
    FMConst::FASTBOOT_SPARSING_SIZE =
        options
            .valueOr(FMConst::KEY_FASTBOOT_SPARSING_SIZE, FMConst::DEFAULT_FASTBOOT_SPARSING_SIZE)
            .toInt();
    ui->checkBox_forceSparsing->setChecked(FMConst::FORCE_FASTBOOT_SPARSING);
    // The box clamps what it shows; the live value keeps the stored number
    // until the next "Apply".
    ui->spinBox_sparsingSize->setValue(FMConst::FASTBOOT_SPARSING_SIZE);

    FMConst::FORCE_FASTBOOT_VENDOR_ID = options.boolOr(FMConst::KEY_FORCE_FASTBOOT_VENDOR_ID,
                                                       FMConst::DEFAULT_FORCE_FASTBOOT_VENDOR_ID);
    FMConst::FASTBOOT_VENDOR_ID =
        options.textOr(FMConst::KEY_FASTBOOT_VENDOR_ID, FMConst::DEFAULT_FASTBOOT_VENDOR_ID);
    ui->checkBox_forceFastbootVendorID->setChecked(FMConst::FORCE_FASTBOOT_VENDOR_ID);
    ui->lineEdit_fastbootVendorID->setText(FMConst::FASTBOOT_VENDOR_ID);

    FMConst::FORCE_GP_FLAG =
        options.boolOr(FMConst::KEY_FORCE_GPFLAG, FMConst::DEFAULT_FORCE_GP_FLAG);
    FMConst::USER_GP_FLAG = options.textOr(FMConst::KEY_GPFLAG, FMConst::DEFAULT_GP_FLAG);
    ui->checkBox_overrideGPFlag->setChecked(FMConst::FORCE_GP_FLAG);
    ui->gpflagvalue->setText(FMConst::USER_GP_FLAG);

    FMConst::COMMAND_DELAY = options.valueOr(FMConst::KEY_COMMAND_DELAY, 0).toULongLong();
    // The stored delay is 64 bits wide, the box takes an int. A delay of 3000000000 is handed over
    // as 2147483647 instead of turning negative, while the live value stays 3000000000 until
    // "Apply" stores what the box shows.
    ui->spinBox_commandDelay->setValue(int(qMin<quint64>(FMConst::COMMAND_DELAY, INT_MAX)));

    // An unsupported stored language is corrected in memory only.
    selectLanguage(options.textOr(FMConst::KEY_USER_LANGUAGE, fallbackLanguage()));

    // The name is set before the check box: a change of the box's state runs
    // on_checkBoxSaveStatistics_stateChanged() at once, and that signal must already carry the new
    // file name.
    ui->statsFileName->setText(options.textOr(KEY_FILE_STATS, defaultStatsFile()));
    ui->checkBoxSaveStatistics->setChecked(options.boolOr(KEY_FILE_STATS_STATUS, true));
    // Needed besides that slot, because setChecked() signals nothing when the state stays the
    // same.
    emitStatistics();

    FMConst::USB_MAP_FILE = options.textOr(FMConst::KEY_USB_MAP_FILE, QString());
    FMConst::USB_MAP_ENABLED = options.boolOr(FMConst::KEY_USB_MAP_ENABLED, false);
    // A map without a file cannot be loaded, so the live flag goes off; the stored flag is not
    // changed.
    if (FMConst::USB_MAP_FILE.get().isEmpty())
        FMConst::USB_MAP_ENABLED = false;
    ui->lineEdit_usbmap->setText(FMConst::USB_MAP_FILE);
    ui->groupBox_usbmap->setChecked(FMConst::USB_MAP_ENABLED);
    // A failed load disables the live map but leaves the box checked, so the
    // next loading tries again.
    applyUsbMap();

    FMConst::setLogDirectory(
        options.textOr(FMConst::KEY_LOG_DIRECTORY, FMConst::defaultLogDirectory));
    // Shows the value FMConst now holds, not the text just read, so the form agrees with what is
    // in use. The log patterns below follow the same rule.
    ui->lineEditLogDirectory->setText(toNative(FMConst::logDirectory_));

    FMConst::setFlashLogResultEnabled(options.boolOr(FMConst::KEY_FLASH_LOG_RESULT_ENABLED,
                                                     FMConst::defaultFlashLogResultEnabled));
    FMConst::setFlashLogResultFileNamePattern(
        options.textOr(FMConst::KEY_FLASH_LOG_RESULT_FILENAME_PATTERN,
                       FMConst::defaultFlashLogResultFileNamePattern));
    FMConst::setFlashLogResultContent(options.textOr(FMConst::KEY_FLASH_LOG_RESULT_CONTENT,
                                                     FMConst::defaultFlashLogResultContent));
    FMConst::setFlashLogResultAppend(
        options.boolOr(FMConst::KEY_FLASH_LOG_RESULT_APPEND, FMConst::defaultFlashLogResultAppend));
    ui->flashLogGroup->setChecked(FMConst::flashLogResultEnabled_);
    ui->lineEditFlashLogPattern->setText(toNative(FMConst::flashLogResultFileNamePattern_));
    ui->textEditFlashLogContent->setPlainText(FMConst::flashLogResultContent_);
    ui->checkBoxFlashLogAppend->setChecked(FMConst::flashLogResultAppend_);

    FMConst::setDeviceFlashLogEnabled(options.boolOr(FMConst::KEY_DEVICE_FLASH_LOG_ENABLED,
                                                     FMConst::defaultDeviceFlashLogEnabled));
    FMConst::setDeviceFlashLogFileNamePattern(
        options.textOr(FMConst::KEY_DEVICE_FLASH_LOG_FILENAME_PATTERN,
                       FMConst::defaultDeviceFlashLogFileNamePattern));
    ui->deviceFlashLogGroup->setChecked(FMConst::deviceFlashLogEnabled_);
    ui->lineEditDeviceFlashLogPattern->setText(toNative(FMConst::deviceFlashLogFileNamePattern_));

    // Only the flags: the program's start opens the application log.
    FMConst::setApplicationLogEnabled(options.boolOr(FMConst::KEY_APPLICATION_LOG_ENABLED,
                                                     FMConst::defaultApplicationLogEnabled));
    FMConst::setApplicationLogFileNamePattern(
        options.textOr(FMConst::KEY_APPLICATION_LOG_FILENAME_PATTERN,
                       FMConst::defaultApplicationLogFileNamePattern));
    ui->applicationLogGroup->setChecked(FMConst::applicationLogEnabled_);
    ui->lineEditApplicationLogPattern->setText(toNative(FMConst::applicationLogFileNamePattern_));
    // Has to come before installTranslator(), which reads the file through an OptionFile of its
    // own and on a first start would not find the language key yet.
    options.save();
    installTranslator();
}

void SettingsDialog::saveAllSettings()
{
    OptionFile options;

    FMConst::bReflashAllowed = !ui->checkBox_ReflashAllowed->isChecked();
    // The cast takes the plain value out of the FMConst object for the QVariant; get() does the
    // same for the texts.
    options.set(FMConst::KEY_REFLASH_ALLOWED, bool(FMConst::bReflashAllowed));

    // What the file receives is what becomes live (the boxes clamp).
    FMConst::FORCE_FASTBOOT_SPARSING = ui->checkBox_forceSparsing->isChecked();
    FMConst::FASTBOOT_SPARSING_SIZE = ui->spinBox_sparsingSize->value();
    options.set(FMConst::KEY_FORCE_FASTBOOT_SPARSING, bool(FMConst::FORCE_FASTBOOT_SPARSING));
    options.set(FMConst::KEY_FASTBOOT_SPARSING_SIZE, int(FMConst::FASTBOOT_SPARSING_SIZE));

    FMConst::FORCE_FASTBOOT_VENDOR_ID = ui->checkBox_forceFastbootVendorID->isChecked();
    FMConst::FASTBOOT_VENDOR_ID = ui->lineEdit_fastbootVendorID->text();
    options.set(FMConst::KEY_FORCE_FASTBOOT_VENDOR_ID, bool(FMConst::FORCE_FASTBOOT_VENDOR_ID));
    options.set(FMConst::KEY_FASTBOOT_VENDOR_ID, FMConst::FASTBOOT_VENDOR_ID.get());

    // Replaced in the form before the field is read, so the form, the live value and the file all
    // receive the default. A field holding just "0x" would otherwise be stored as the flag.
    if (isEmptyHexField(ui->gpflagvalue->text()))
        ui->gpflagvalue->setText(FMConst::DEFAULT_GP_FLAG);
    FMConst::USER_GP_FLAG = ui->gpflagvalue->text();
    FMConst::FORCE_GP_FLAG = ui->checkBox_overrideGPFlag->isChecked();
    options.set(FMConst::KEY_FORCE_GPFLAG, bool(FMConst::FORCE_GP_FLAG));
    options.set(FMConst::KEY_GPFLAG, FMConst::USER_GP_FLAG.get());

    FMConst::COMMAND_DELAY = quint64(ui->spinBox_commandDelay->value());
    options.set(FMConst::KEY_COMMAND_DELAY, ui->spinBox_commandDelay->value());

    FMConst::sSelectedLanguage = ui->comboBoxLanguages->currentText();
    options.set(FMConst::KEY_USER_LANGUAGE, FMConst::sSelectedLanguage.get());

    options.set(KEY_FILE_STATS, ui->statsFileName->text());
    options.set(KEY_FILE_STATS_STATUS, ui->checkBoxSaveStatistics->isChecked());
    emitStatistics();

    options.set(FMConst::KEY_USB_MAP_FILE, ui->lineEdit_usbmap->text());
    // Stores the box as the operator left it, before an empty path unchecks it below. A stored
    // true without a file does no harm, since initSettings() makes the same test when loading.
    options.set(FMConst::KEY_USB_MAP_ENABLED, ui->groupBox_usbmap->isChecked());
    FMConst::USB_MAP_ENABLED = ui->groupBox_usbmap->isChecked();
    FMConst::USB_MAP_FILE = ui->lineEdit_usbmap->text();
    if (FMConst::USB_MAP_FILE.get().isEmpty()) {
        FMConst::USB_MAP_ENABLED = false;
        ui->groupBox_usbmap->setChecked(false);
    }
    applyUsbMap();

    FMConst::setLogDirectory(fromNative(ui->lineEditLogDirectory->text()));
    // Stores what FMConst holds after the setter, so the file and the live value cannot differ.
    options.set(FMConst::KEY_LOG_DIRECTORY, FMConst::logDirectory_.get());

    FMConst::setFlashLogResultEnabled(ui->flashLogGroup->isChecked());
    options.set(FMConst::KEY_FLASH_LOG_RESULT_ENABLED, ui->flashLogGroup->isChecked());
    FMConst::setFlashLogResultFileNamePattern(fromNative(ui->lineEditFlashLogPattern->text()));
    options.set(FMConst::KEY_FLASH_LOG_RESULT_FILENAME_PATTERN,
                FMConst::flashLogResultFileNamePattern_.get());
    FMConst::setFlashLogResultContent(ui->textEditFlashLogContent->toPlainText());
    options.set(FMConst::KEY_FLASH_LOG_RESULT_CONTENT, FMConst::flashLogResultContent_.get());
    FMConst::setFlashLogResultAppend(ui->checkBoxFlashLogAppend->isChecked());
    options.set(FMConst::KEY_FLASH_LOG_RESULT_APPEND, ui->checkBoxFlashLogAppend->isChecked());

    const QString applicationPattern = fromNative(ui->lineEditApplicationLogPattern->text());
    // Passes switch and pattern in one call, whereas initSettings() sets the two flags separately.
    FMConst::setApplicationLog(ui->applicationLogGroup->isChecked(), applicationPattern);
    options.set(FMConst::KEY_APPLICATION_LOG_ENABLED, ui->applicationLogGroup->isChecked());
    options.set(FMConst::KEY_APPLICATION_LOG_FILENAME_PATTERN, applicationPattern);

    FMConst::setDeviceFlashLogEnabled(ui->deviceFlashLogGroup->isChecked());
    options.set(FMConst::KEY_DEVICE_FLASH_LOG_ENABLED, ui->deviceFlashLogGroup->isChecked());
    FMConst::setDeviceFlashLogFileNamePattern(
        fromNative(ui->lineEditDeviceFlashLogPattern->text()));
    options.set(FMConst::KEY_DEVICE_FLASH_LOG_FILENAME_PATTERN,
                FMConst::deviceFlashLogFileNamePattern_.get());
    // installTranslator() lets the stored language win over the form. Going from zh_CN to en_US
    // without this save, it would read zh_CN again and undo the choice.
    options.save();
    installTranslator();
}

void SettingsDialog::on_okbutton_clicked()
{
    // The dialog closes even when the file could not be written; the live values are set by then,
    // and save() logs the failure.
    saveAllSettings();
    close();
}

void SettingsDialog::on_applybutton_clicked()
{
    saveAllSettings();
}

void SettingsDialog::on_cancelbutton_clicked()
{
    // Undoes nothing: what "Apply", a restore button or a statistics signal has already put into
    // effect stays. Edits not applied remain in the hidden form until showPanel() loads it again.
    close();
}

void SettingsDialog::on_general_restore_default_clicked()
{
    // Takes effect at once, without "Apply": each default goes to the file, the live value and the
    // widget. The widgets of the log settings are not touched, nor are edits waiting in them.
    OptionFile options;
    // Only the file: the running level stays until the next start.
    options.set(KEY_LOGLEVEL, DEFAULT_LOGLEVEL);

    FMConst::bReflashAllowed = false;
    options.set(FMConst::KEY_REFLASH_ALLOWED, false);
    ui->checkBox_ReflashAllowed->setChecked(true);

    ui->checkBox_forceSparsing->setChecked(FMConst::DEFAULT_FORCE_FASTBOOT_SPARSING);
    ui->spinBox_sparsingSize->setValue(FMConst::DEFAULT_FASTBOOT_SPARSING_SIZE);
    FMConst::FORCE_FASTBOOT_SPARSING = FMConst::DEFAULT_FORCE_FASTBOOT_SPARSING;
    FMConst::FASTBOOT_SPARSING_SIZE = FMConst::DEFAULT_FASTBOOT_SPARSING_SIZE;
    options.set(FMConst::KEY_FORCE_FASTBOOT_SPARSING, FMConst::DEFAULT_FORCE_FASTBOOT_SPARSING);
    options.set(FMConst::KEY_FASTBOOT_SPARSING_SIZE, FMConst::DEFAULT_FASTBOOT_SPARSING_SIZE);

    ui->checkBox_forceFastbootVendorID->setChecked(FMConst::DEFAULT_FORCE_FASTBOOT_VENDOR_ID);
    ui->lineEdit_fastbootVendorID->setText(FMConst::DEFAULT_FASTBOOT_VENDOR_ID);
    FMConst::FORCE_FASTBOOT_VENDOR_ID = FMConst::DEFAULT_FORCE_FASTBOOT_VENDOR_ID;
    FMConst::FASTBOOT_VENDOR_ID = FMConst::DEFAULT_FASTBOOT_VENDOR_ID;
    options.set(FMConst::KEY_FORCE_FASTBOOT_VENDOR_ID, FMConst::DEFAULT_FORCE_FASTBOOT_VENDOR_ID);
    options.set(FMConst::KEY_FASTBOOT_VENDOR_ID, FMConst::DEFAULT_FASTBOOT_VENDOR_ID);

    FMConst::USER_GP_FLAG = FMConst::DEFAULT_GP_FLAG;
    FMConst::FORCE_GP_FLAG = FMConst::DEFAULT_FORCE_GP_FLAG;
    ui->gpflagvalue->setText(FMConst::DEFAULT_GP_FLAG);
    ui->checkBox_overrideGPFlag->setChecked(FMConst::DEFAULT_FORCE_GP_FLAG);
    options.set(FMConst::KEY_FORCE_GPFLAG, FMConst::DEFAULT_FORCE_GP_FLAG);
    options.set(FMConst::KEY_GPFLAG, FMConst::DEFAULT_GP_FLAG);

    ui->spinBox_commandDelay->setValue(0);
    options.set(FMConst::KEY_COMMAND_DELAY, 0);
    FMConst::COMMAND_DELAY = 0;

    const QString language = fallbackLanguage();
    options.set(FMConst::KEY_USER_LANGUAGE, language);
    selectLanguage(language);

    options.set(KEY_FILE_STATS, defaultStatsFile());
    // Set before the check box below for the same reason as in initSettings(): its state change
    // sends the file name along.
    ui->statsFileName->setText(defaultStatsFile());
    options.set(KEY_FILE_STATS_STATUS, true);
    ui->checkBoxSaveStatistics->setChecked(true);
    emitStatistics();

    ui->lineEdit_usbmap->clear();
    ui->groupBox_usbmap->setChecked(false);
    options.set(FMConst::KEY_USB_MAP_FILE, QString());
    options.set(FMConst::KEY_USB_MAP_ENABLED, false);
    FMConst::USB_MAP_FILE = QString();
    FMConst::USB_MAP_ENABLED = false;
    // With the flag off this empties the live port map, so both USB values have to be reset first.
    applyUsbMap();
    // Written here and not left to the destructor, because installTranslator() would otherwise
    // find the former language in the file.
    options.save();
    installTranslator();
}

void SettingsDialog::on_pushButtonRestoreLog_clicked()
{
    // No explicit save is needed here: nothing below reads the file again, so the destructor
    // writes all changes at the closing brace.
    OptionFile options;
    FMConst::setLogDirectory(FMConst::defaultLogDirectory);
    ui->lineEditLogDirectory->setText(toNative(FMConst::defaultLogDirectory));
    options.set(FMConst::KEY_LOG_DIRECTORY, FMConst::defaultLogDirectory);

    // The switches are turned off by literal, while initSettings() takes FMConst's constants for
    // missing keys; changing those constants does not change this button.
    FMConst::setFlashLogResultEnabled(false);
    FMConst::setFlashLogResultAppend(false);
    FMConst::setFlashLogResultFileNamePattern(FMConst::defaultFlashLogResultFileNamePattern);
    FMConst::setFlashLogResultContent(FMConst::defaultFlashLogResultContent);
    ui->flashLogGroup->setChecked(false);
    ui->lineEditFlashLogPattern->setText(toNative(FMConst::defaultFlashLogResultFileNamePattern));
    ui->textEditFlashLogContent->setPlainText(FMConst::defaultFlashLogResultContent);
    ui->checkBoxFlashLogAppend->setChecked(false);
    options.set(FMConst::KEY_FLASH_LOG_RESULT_APPEND, false);
    options.set(FMConst::KEY_FLASH_LOG_RESULT_ENABLED, false);
    options.set(FMConst::KEY_FLASH_LOG_RESULT_CONTENT, FMConst::defaultFlashLogResultContent);
    options.set(FMConst::KEY_FLASH_LOG_RESULT_FILENAME_PATTERN,
                FMConst::defaultFlashLogResultFileNamePattern);

    FMConst::setDeviceFlashLogEnabled(false);
    FMConst::setDeviceFlashLogFileNamePattern(FMConst::defaultDeviceFlashLogFileNamePattern);
    ui->deviceFlashLogGroup->setChecked(false);
    ui->lineEditDeviceFlashLogPattern->setText(
        toNative(FMConst::defaultDeviceFlashLogFileNamePattern));
    options.set(FMConst::KEY_DEVICE_FLASH_LOG_ENABLED, false);
    options.set(FMConst::KEY_DEVICE_FLASH_LOG_FILENAME_PATTERN,
                FMConst::defaultDeviceFlashLogFileNamePattern);

    FMConst::setApplicationLog(false, FMConst::defaultApplicationLogFileNamePattern);
    ui->applicationLogGroup->setChecked(false);
    ui->lineEditApplicationLogPattern->setText(
        toNative(FMConst::defaultApplicationLogFileNamePattern));
    options.set(FMConst::KEY_APPLICATION_LOG_ENABLED, false);
    options.set(FMConst::KEY_APPLICATION_LOG_FILENAME_PATTERN,
                FMConst::defaultApplicationLogFileNamePattern);
}

void SettingsDialog::on_pushButton_statsFile_clicked()
{
    const QString path =
        FileChooser::getSaveFileName(this, tr("Save statistics to csv file"),
                                     QStandardPaths::writableLocation(QStandardPaths::HomeLocation),
                                     QStringLiteral("csv files (*.csv)"));
    // An empty path means the chooser was cancelled; the name and the receivers of the signal keep
    // their state.
    if (path.isEmpty())
        return;
    ui->statsFileName->setText(path);
    // Announced at once, but the option file takes the new name only at the next "Apply" or "OK".
    emit fileStatsChanged(ui->checkBoxSaveStatistics->isChecked(), path);
}

void SettingsDialog::on_checkBoxSaveStatistics_stateChanged(int state)
{
    // Runs for clicks and also when initSettings() or the restore button changes the box. Any
    // state but unchecked, which is 0, counts as on.
    emit saveStatisticFile(state != 0, ui->statsFileName->text());
}

void SettingsDialog::on_pushButton_browse_usbmap_clicked()
{
    const QString path =
        FileChooser::getOpenFileName(this, tr("USB Port Map config file"),
                                     QStandardPaths::writableLocation(QStandardPaths::HomeLocation),
                                     QStringLiteral("ini files (*.ini)"));
    // Fills in the path alone; the map is loaded when the settings are applied.
    if (!path.isEmpty())
        ui->lineEdit_usbmap->setText(path);
}

void SettingsDialog::on_browseFlashLogDirectory_clicked()
{
    const QString folder =
        selectDir(QStringLiteral("Select flash log directory"), ui->lineEditLogDirectory->text());
    if (!folder.isEmpty())
        ui->lineEditLogDirectory->setText(folder);
}

void SettingsDialog::on_checkFlashLogXML_clicked()
{
    // Checks the text as it stands in the editor, so a template can be tested before it is
    // applied.
    TemplateCheck::show(this, TemplateCheck::xml(ui->textEditFlashLogContent->toPlainText()));
}

void SettingsDialog::on_checkFlashLogJSon_clicked()
{
    TemplateCheck::show(this, TemplateCheck::json(ui->textEditFlashLogContent->toPlainText()));
}

QString SettingsDialog::selectDir(const QString &title, QString path)
{
    // Takes path by value, since it may be replaced here. Before the first choice m_lastDir is
    // empty as well, and the chooser receives an empty start folder.
    if (path.isEmpty())
        path = m_lastDir;
    const QString chosen = FileChooser::getExistingDirectory(this, title, path);
    // Cancelling leaves m_lastDir as it was, so the next call still starts in the last folder
    // really chosen.
    if (chosen.isEmpty())
        return QString();
    m_lastDir = QDir(chosen).absolutePath();
    return m_lastDir;
}
