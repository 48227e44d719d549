/*
 * Keeps a list of APK files, a table of data files with their destinations and a table of devices,
 * and installs the files on the selected Android devices through one worker thread per device.
 * updateDevices feeds the device table, the selection slots set the buttons, and
 * on_installData_clicked reads the lists through saveConf into new workers. m_workers holds the
 * current worker for a device id; one that is replaced while running or overruns the wait at
 * quitting moves to m_retired, to be deleted once it has ended. loadConf and saveConf carry the
 * lists in and out, and both rely on the two data lists running in parallel.
 */
#include "gui/pages/provisionwidget.h"

#include "app/settings/toolconst.h"
#include "core/commands/qapkthread.h"
#include "core/runtime/flashutils.h"
#include "core/runtime/fmconst.h"
#include "core/runtime/messagehandler.h"
#include "gui/common/filechooser.h"

#include "ui_provisionwidget.h"

#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QMimeData>
#include <QProcess>
#include <QUrl>

#include <algorithm>

namespace {

// Given to data files that are chosen or dropped; rows restored by loadConf bring their own
// destination.
const QString kDefaultDestination = QStringLiteral("/sdcard/");
const QString kApkSuffix = QStringLiteral(".apk");
const int kRootTimeoutMs = 10000;
const int kQuitWaitMs = 1000;

// The first and last selected row among `rows` (sorted), as the enable rules
// and the moves see them.
struct RowSpan
{
    // While this is false, top and bottom carry no meaning and stay 0.
    bool any = false;
    int top = 0;
    int bottom = 0;
};

RowSpan spanOf(const QList<int> &rows)
{
    // Relies on ascending rows, which both collectors below give by counting up: rows 1 and 3 give
    // top 1 and bottom 3.
    if (rows.isEmpty())
        return {};
    return {true, rows.first(), rows.last()};
}

QList<int> selectedApkRows(const QListWidget *list)
{
    QList<int> rows;
    for (int row = 0; row < list->count(); ++row) {
        if (list->item(row)->isSelected())
            rows.append(row);
    }
    return rows;
}

QList<int> selectedDataRows(const QTableWidget *table)
{
    QList<int> rows;
    for (int row = 0; row < table->rowCount(); ++row) {
        // Column 0 stands for the row: a selected destination cell alone does not count.
        const QTableWidgetItem *item = table->item(row, 0);
        if (item && item->isSelected())
            rows.append(row);
    }
    return rows;
}

QString cellText(const QTableWidget *table, int row, int column)
{
    // A cell that was never set has no item and reads as empty text.
    const QTableWidgetItem *item = table->item(row, column);
    return item ? item->text() : QString();
}

void setButtons(QWidget *remove, QWidget *up, QWidget *down, const RowSpan &span, int count)
{
    // Up needs a row above the topmost selected one, down a row below the lowest. With 4 rows and
    // rows 1 and 3 selected, up is on since 1 > 0, and down is off since 3 < 3 fails. The two move
    // methods refuse at the same edges.
    remove->setEnabled(span.any);
    up->setEnabled(span.any && span.top > 0);
    down->setEnabled(span.any && span.bottom < count - 1);
}

// The local paths a drag carries; empty when it carries none that is local.
QStringList localPaths(const QMimeData *mime)
{
    QStringList paths;
    if (!mime || !mime->hasUrls())
        return paths;
    for (const QUrl &url : mime->urls()) {
        const QString path = url.toLocalFile();
        // A URL that is not a local file gives an empty path and is left out, while the other
        // files of the same drag still count.
        if (!path.isEmpty())
            paths.append(path);
    }
    return paths;
}

} // namespace

ProvisionWidget::ProvisionWidget(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui_ProvisionWidget)
{
    // The on_ slots have no connect call in this class: setupUi links them by name, so their names
    // must match the form's objects.
    ui->setupUi(this);

    ui->deviceList->verticalHeader()->hide();
    ui->deviceList->horizontalHeader()->setStretchLastSection(true);
    ui->deviceList->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // The id in column 0 is what adb and fastboot are addressed with, so the operator must not
    // edit it.
    ui->deviceList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ui->tableData->verticalHeader()->hide();
    ui->tableData->horizontalHeader()->setStretchLastSection(true);
    ui->tableData->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);

    connect(ui->listAPK, &QListWidget::itemSelectionChanged, this,
            &ProvisionWidget::onAPKSelectionChanged);
    connect(ui->tableData, &QTableWidget::itemSelectionChanged, this,
            &ProvisionWidget::onDataSelectionChanged);
    connect(ui->deviceList, &QTableWidget::itemSelectionChanged, this,
            &ProvisionWidget::onDeviceSelectionChanged);
    // The empty start emits no selection signal, so the slots are called once by hand to set the
    // buttons.
    onAPKSelectionChanged();
    onDataSelectionChanged();
    onDeviceSelectionChanged();

    // Drag events reach an item view at its viewport, so that is where the
    // filter listens.
    for (QAbstractItemView *view : {static_cast<QAbstractItemView *>(ui->listAPK),
                                    static_cast<QAbstractItemView *>(ui->tableData)}) {
        view->setAcceptDrops(true);
        view->viewport()->setAcceptDrops(true);
        view->viewport()->installEventFilter(this);
    }

    m_dialogFolder = ToolConst::onUsingDownloadDirName;
}

ProvisionWidget::~ProvisionWidget()
{
    // A worker still running here would log into a program that is going away
    // and outlive its QThread object: stop it and wait until it has ended.
    QList<QAPKThread *> all = m_workers.values();
    all += m_retired;
    m_workers.clear();
    m_retired.clear();
    // All are told to stop before the first wait, so they wind down at the same time and not one
    // after the other.
    for (QAPKThread *worker : std::as_const(all))
        worker->stop();
    for (QAPKThread *worker : std::as_const(all)) {
        // No time limit here: destroying a QThread object while its thread runs would bring the
        // program down.
        worker->wait();
        delete worker;
    }
    delete ui;
}

// --- Device table ------------------------------------------------------------

void ProvisionWidget::addDevice(const QString &id, const QString &status)
{
    const int row = ui->deviceList->rowCount();
    ui->deviceList->insertRow(row);
    // The table takes ownership of the items.
    ui->deviceList->setItem(row, 0, new QTableWidgetItem(id));
    ui->deviceList->setItem(row, 1, new QTableWidgetItem(status));
}

int ProvisionWidget::findDevice(const QString &id) const
{
    for (int row = 0; row < ui->deviceList->rowCount(); ++row) {
        if (cellText(ui->deviceList, row, 0) == id)
            return row;
    }
    return -1;
}

QList<DeviceInfo> ProvisionWidget::getDevices() const
{
    QList<DeviceInfo> devices;
    for (int row = 0; row < ui->deviceList->rowCount(); ++row)
        devices.append({cellText(ui->deviceList, row, 0), cellText(ui->deviceList, row, 1)});
    return devices;
}

QList<DeviceInfo> ProvisionWidget::getSelectedDevices() const
{
    QList<DeviceInfo> devices;
    for (int row = 0; row < ui->deviceList->rowCount(); ++row) {
        const QTableWidgetItem *item = ui->deviceList->item(row, 0);
        if (item && item->isSelected())
            devices.append({item->text(), cellText(ui->deviceList, row, 1)});
    }
    return devices;
}

void ProvisionWidget::updateDevices(QStringList fastbootIds, QStringList adbIds)
{
    // getDevices returns a copy, so rows can go while the loop runs. The row is looked up again by
    // id, because earlier removals shift the rows below.
    for (const DeviceInfo &device : getDevices()) {
        if (!fastbootIds.contains(device.id) && !adbIds.contains(device.id))
            ui->deviceList->removeRow(findDevice(device.id));
    }
    // A row without an id would hand adb and fastboot "-s" with nothing after
    // it, and they would pick whichever phone they find.
    auto show = [this](const QStringList &ids, const QString &status) {
        for (const QString &id : ids) {
            if (id.isEmpty())
                continue;
            // A known device keeps its row and its id cell, so its selection survives a change of
            // status, and an id listed twice still gets one row.
            const int row = findDevice(id);
            if (row < 0)
                addDevice(id, status);
            else
                ui->deviceList->setItem(row, 1, new QTableWidgetItem(status));
        }
    };
    // Fastboot comes second, so an id found in both lists ends with the fastboot status.
    show(adbIds, ToolConst::STATUS_ANDROID);
    show(fastbootIds, ToolConst::STATUS_FASTBOOT);
    // A changed status emits no selection signal, yet it decides which buttons apply. Workers that
    // have ended since the last call are noticed here too.
    onDeviceSelectionChanged();
}

// --- Lists ---------------------------------------------------------------------

void ProvisionWidget::loadApk(const QString &path)
{
    ui->listAPK->addItem(path);
}

void ProvisionWidget::loadData(const QString &path)
{
    // New files go on top: adding a and then b shows b above a.
    insertDataRow(0, path, kDefaultDestination);
}

// A row equal to rowCount appends, which loadConf uses. The row is inserted first, since setItem
// needs an existing position.
void ProvisionWidget::insertDataRow(int row, const QString &path, const QString &destination)
{
    ui->tableData->insertRow(row);
    ui->tableData->setItem(row, 0, new QTableWidgetItem(path));
    ui->tableData->setItem(row, 1, new QTableWidgetItem(destination));
}

QList<QListWidgetItem *> ProvisionWidget::SelectedAPK(bool bottomFirst) const
{
    QList<QListWidgetItem *> items;
    for (int row : selectedApkRows(ui->listAPK))
        items.append(ui->listAPK->item(row));
    // Bottom first lets a caller remove rows as it walks the list without shifting those still to
    // come.
    if (bottomFirst)
        std::reverse(items.begin(), items.end());
    return items;
}

QList<QTableWidgetItem *> ProvisionWidget::SelectedData(bool bottomFirst) const
{
    QList<QTableWidgetItem *> items;
    for (int row : selectedDataRows(ui->tableData))
        items.append(ui->tableData->item(row, 0));
    if (bottomFirst)
        std::reverse(items.begin(), items.end());
    return items;
}

void ProvisionWidget::loadConf(const QStringList &apks, const QStringList &datas,
                               const QStringList &dataDests)
{
    ui->listAPK->clear();
    for (const QString &apk : apks) {
        // A file that no longer exists is passed over, and as saveConf writes what the list shows,
        // it also drops out of the next save.
        if (QFileInfo::exists(apk))
            loadApk(apk);
    }

    // Emptied before the size check, so lists of different length leave an empty table and no
    // wrongly paired rows.
    ui->tableData->setRowCount(0);
    if (datas.size() != dataDests.size()) {
        // The next save writes the empty table: say so once, while the stored
        // lists can still be mended by hand.
        MessageHandler::instance()->logMessage(
            LOGLEVEL::WARNING,
            QStringLiteral("Provisioning lists: %1 data files but %2 destinations; the data "
                           "files are not loaded and the next save drops them")
                .arg(datas.size())
                .arg(dataDests.size()));
        return;
    }
    // Rows are appended so that the table shows, and the next save writes,
    // the stored order: putting each on top would flip it at every start.
    for (qsizetype i = 0; i < datas.size(); ++i) {
        if (QFileInfo::exists(datas.at(i)))
            insertDataRow(ui->tableData->rowCount(), datas.at(i), dataDests.at(i));
    }
}

void ProvisionWidget::saveConf(QStringList &apks, QStringList &datas, QStringList &dataDests) const
{
    // Appends without clearing, so callers pass empty lists. A table row adds one entry to datas
    // and one to dataDests, which keeps them at the equal length loadConf asks for.
    for (int row = 0; row < ui->listAPK->count(); ++row)
        apks.append(ui->listAPK->item(row)->text());
    for (int row = 0; row < ui->tableData->rowCount(); ++row) {
        datas.append(cellText(ui->tableData, row, 0));
        dataDests.append(cellText(ui->tableData, row, 1));
    }
}

QStringList ProvisionWidget::chooseFiles(const QString &filter)
{
    const QStringList files =
        FileChooser::getOpenFileNames(this, tr("Open File"), m_dialogFolder, filter);
    // An empty choice leaves the folder as it was; otherwise the next dialog starts in the chosen
    // files' folder, for APK and data files alike.
    if (!files.isEmpty())
        m_dialogFolder = QFileInfo(files.first()).absolutePath();
    return files;
}

void ProvisionWidget::on_addAPK_clicked(bool)
{
    for (const QString &file : chooseFiles(QStringLiteral("Binary file(*.apk)")))
        loadApk(file);
}

void ProvisionWidget::on_addData_clicked(bool)
{
    for (const QString &file : chooseFiles(QStringLiteral("Binary file(*.*)")))
        loadData(file);
}

void ProvisionWidget::on_removeAPK_clicked(bool)
{
    // takeItem hands the item over to the caller, so it has to be deleted here. Its row is looked
    // up anew, as earlier removals may have moved it.
    for (QListWidgetItem *item : SelectedAPK(true))
        delete ui->listAPK->takeItem(ui->listAPK->row(item));
    ui->listAPK->update();
}

void ProvisionWidget::on_removeData_clicked(bool)
{
    const QList<int> rows = selectedDataRows(ui->tableData);
    // Goes from the bottom up, since a removal shifts the rows below it: with rows 1 and 3,
    // removing 1 first would turn the old row 3 into row 2.
    for (auto row = rows.crbegin(); row != rows.crend(); ++row)
        ui->tableData->removeRow(*row);
    ui->tableData->update();
}

// Moves every selected row one step (-1 up, +1 down) unless the selection
// touches that edge; the rows nearest the edge move first, so a block moves
// whole and keeps its selection.
void ProvisionWidget::moveApkRows(int step)
{
    QList<int> rows = selectedApkRows(ui->listAPK);
    const RowSpan span = spanOf(rows);
    if (!span.any || (step < 0 && span.top == 0) ||
        (step > 0 && span.bottom == ui->listAPK->count() - 1))
        return;
    // With rows 1 and 2 and a step down, 2 goes to 3 and then 1 to 2. In ascending order the item
    // moved from 1 to 2 would be taken again and land on 3, while its neighbour slipped up to 1.
    if (step > 0)
        std::reverse(rows.begin(), rows.end());
    for (int row : std::as_const(rows)) {
        QListWidgetItem *item = ui->listAPK->takeItem(row);
        ui->listAPK->insertItem(row + step, item);
        // An item taken out loses its selection, so it is set again; the signals this sends also
        // bring the buttons up to date for the new position.
        item->setSelected(true);
    }
}

void ProvisionWidget::moveDataRows(int step)
{
    QList<int> rows = selectedDataRows(ui->tableData);
    const RowSpan span = spanOf(rows);
    if (!span.any || (step < 0 && span.top == 0) ||
        (step > 0 && span.bottom == ui->tableData->rowCount() - 1))
        return;
    // The same order as in moveApkRows, for the same reason: a row just moved must not be picked
    // up again by the next pass.
    if (step > 0)
        std::reverse(rows.begin(), rows.end());
    for (int row : std::as_const(rows)) {
        // removeRow destroys the cells, so both texts are copied first and the row is built anew
        // one step on.
        const QString path = cellText(ui->tableData, row, 0);
        const QString destination = cellText(ui->tableData, row, 1);
        ui->tableData->removeRow(row);
        insertDataRow(row + step, path, destination);
        // The new cells start unselected. Column 0 is the one that selectedDataRows looks at, so
        // without it a second click would not move the row.
        ui->tableData->item(row + step, 0)->setSelected(true);
        ui->tableData->item(row + step, 1)->setSelected(true);
    }
}

void ProvisionWidget::on_upAPK_clicked(bool)
{
    moveApkRows(-1);
}

void ProvisionWidget::on_downAPK_clicked(bool)
{
    moveApkRows(1);
}

void ProvisionWidget::on_upData_clicked(bool)
{
    moveDataRows(-1);
}

void ProvisionWidget::on_downData_clicked(bool)
{
    moveDataRows(1);
}

// --- Enable rules ----------------------------------------------------------------

void ProvisionWidget::onAPKSelectionChanged()
{
    setButtons(ui->removeAPK, ui->upAPK, ui->downAPK, spanOf(selectedApkRows(ui->listAPK)),
               ui->listAPK->count());
}

void ProvisionWidget::onDataSelectionChanged()
{
    setButtons(ui->removeData, ui->upData, ui->downData, spanOf(selectedDataRows(ui->tableData)),
               ui->tableData->rowCount());
}

bool ProvisionWidget::anyWorkerRunning() const
{
    // Retired workers count as well: they are out of m_workers but may still be running.
    auto running = [](const QAPKThread *worker) { return worker->isRunning(); };
    return std::any_of(m_workers.cbegin(), m_workers.cend(), running) ||
           std::any_of(m_retired.cbegin(), m_retired.cend(), running);
}

void ProvisionWidget::onDeviceSelectionChanged()
{
    const QList<DeviceInfo> selected = getSelectedDevices();
    const bool idle = !anyWorkerRunning();
    const bool android = std::any_of(selected.cbegin(), selected.cend(), [](const DeviceInfo &d) {
        return d.status == ToolConst::STATUS_ANDROID;
    });
    // Reboot applies to a device in either state. The other two need at least one Android device
    // in the selection; the install then skips the remaining devices itself.
    ui->pushButtonReboot->setEnabled(idle && !selected.isEmpty());
    ui->pushButtonShutDown->setEnabled(idle && android);
    ui->installData->setEnabled(idle && android);
}

// --- Actions ---------------------------------------------------------------------

void ProvisionWidget::reapRetired()
{
    for (auto it = m_retired.begin(); it != m_retired.end();) {
        // A thread that still runs is kept for a later call or for the destructor. erase returns
        // the next element, so the iterator is advanced by hand only when nothing was removed.
        if ((*it)->isFinished()) {
            delete *it;
            it = m_retired.erase(it);
        } else {
            ++it;
        }
    }
}

void ProvisionWidget::on_installData_clicked(bool)
{
    // The button is disabled while a worker runs, so the ones dropped here
    // have ended; one that has not (the slot invoked directly) is kept until
    // it does.
    for (QAPKThread *worker : std::as_const(m_workers)) {
        if (!worker->isRunning())
            delete worker;
        else
            m_retired.append(worker);
    }
    // Emptied here, so the take in the loop below can find only a worker started by this same
    // click.
    m_workers.clear();
    reapRetired();

    for (const DeviceInfo &device : getSelectedDevices()) {
        if (device.status != ToolConst::STATUS_ANDROID)
            continue;
        QStringList apks;
        QStringList datas;
        QStringList dataDests;
        // The lists are read into fresh variables for each device, because saveConf appends to
        // what it is given.
        saveConf(apks, datas, dataDests);
        if (apks.isEmpty() && datas.isEmpty())
            continue;
        auto *worker = new QAPKThread(device.id, apks, datas, dataDests);
        ui->installData->setEnabled(false);
        // Should two selected rows carry the same id, the earlier worker goes to m_retired; a
        // plain insert would lose the pointer to a running thread.
        if (QAPKThread *previous = m_workers.take(device.id))
            m_retired.append(previous);
        m_workers.insert(device.id, worker);
        worker->start(QThread::InheritPriority);
    }
}

void ProvisionWidget::on_pushButtonReboot_clicked(bool)
{
    for (const DeviceInfo &device : getSelectedDevices()) {
        // The -s option names the device, which matters as soon as several are connected. A device
        // without the Android status is addressed through fastboot. The row keeps its old status
        // until the next updateDevices.
        const QStringList args{QStringLiteral("-s"), device.id, QStringLiteral("reboot")};
        QString output;
        if (device.status == FMConst::STATUS_ANDROID)
            FlashUtils::executeAdbCmd(args, FMConst::REBOOT_TIME_OUT, false, nullptr, output);
        else
            FlashUtils::executeFastbootCmd(args, FMConst::REBOOT_TIME_OUT, false, nullptr, output);
    }
}

void ProvisionWidget::on_pushButtonShutDown_clicked(bool)
{
    for (const DeviceInfo &device : getSelectedDevices()) {
        QString output;
        FlashUtils::executeAdbCmd({QStringLiteral("-s"), device.id, QStringLiteral("root")},
                                  kRootTimeoutMs, true, nullptr, output);
        if (device.status != FMConst::STATUS_ANDROID)
            continue;
        // The shutdown is requested from Android's own activity manager, so it makes sense only
        // for a device in the Android state.
        FlashUtils::executeAdbCmd({QStringLiteral("-s"), device.id, QStringLiteral("shell"),
                                   QStringLiteral("am"), QStringLiteral("start"),
                                   QStringLiteral("-a"),
                                   QStringLiteral("android.intent.action.ACTION_REQUEST_SHUTDOWN")},
                                  FMConst::REBOOT_TIME_OUT, true, nullptr, output);
    }
}

// --- FlashTab --------------------------------------------------------------------

FlashConfigurationPtr ProvisionWidget::getCurrentFlashFile() const
{
    // The page has no flash configuration to offer, so the tab interface gets a null one here and
    // a null id below.
    return {};
}

QString ProvisionWidget::getCurrentFlashFileId() const
{
    return {};
}

void ProvisionWidget::mainWindowQuit()
{
    // All workers are told to stop first and then waited for, at most 1000 ms each, so three that
    // do not end hold up the quit for about 3 seconds. Those go to m_retired, where the destructor
    // waits for them without a limit.
    for (QAPKThread *worker : std::as_const(m_workers))
        worker->stop();
    for (QAPKThread *worker : std::as_const(m_workers)) {
        if (worker->wait(kQuitWaitMs))
            delete worker;
        else
            m_retired.append(worker);
    }
    // The map still holds the pointers deleted above, so it must be emptied before anything reads
    // it again.
    m_workers.clear();
}

bool ProvisionWidget::allowFileDrop(const QString &path) const
{
    // Any file can serve as a data file, so only an empty path is refused; fileDropped then picks
    // the list.
    return !path.isEmpty();
}

void ProvisionWidget::fileDropped(const QString &path)
{
    // No target view is known here, so the suffix decides: an APK goes to its list, the rest to
    // the data table with the default destination.
    if (path.endsWith(kApkSuffix))
        loadApk(path);
    else
        loadData(path);
}

bool ProvisionWidget::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    const bool dropFamily =
        type == QEvent::DragEnter || type == QEvent::DragMove || type == QEvent::Drop;
    const bool onApks = watched == ui->listAPK->viewport();
    const bool onData = watched == ui->tableData->viewport();
    // Anything but a drag or drop on one of the two viewports takes the usual way.
    if (!dropFamily || !watched->isWidgetType() || (!onApks && !onData))
        return QWidget::eventFilter(watched, event);

    auto *drop = static_cast<QDropEvent *>(event); // QDragMoveEvent derives from it
    drop->acceptProposedAction();
    const QMimeData *mime = drop->mimeData();

    if (type != QEvent::Drop) {
        // While hovering, the first URL alone decides; the drop itself takes each local file of
        // the drag.
        const bool carriesFile = mime && mime->hasUrls() && !mime->urls().isEmpty() &&
                                 !mime->urls().first().toLocalFile().isEmpty();
        // Returning true keeps the event from the view, whose own handling could turn the drag
        // down again.
        return carriesFile || QWidget::eventFilter(watched, event);
    }
    if (!mime || !mime->hasUrls())
        return QWidget::eventFilter(watched, event);
    for (const QString &path : localPaths(mime)) {
        // The data table takes any file, even an APK, which then counts as data. Over the APK
        // list, files without the suffix are left out.
        if (onData)
            loadData(path);
        else if (path.endsWith(kApkSuffix))
            loadApk(path);
    }
    return true;
}
