/*
 * Keeps three string lists in an INI file, one key per list. Loading and saving mirror each other:
 * an empty list is saved as no key at all, and a missing key loads as an empty list.
 */
#include "gui/window/configuration.h"

#include "app/settings/inifilesnapshot.h"
#include "app/settings/inifilewriter.h"

#include <QVariant>

namespace {

// Used for both loading and saving; renaming a key makes files saved earlier load that list as
// empty.
const QString kApks = QStringLiteral("apks");
const QString kDatas = QStringLiteral("datas");
const QString kDataDests = QStringLiteral("dataDests");

} // namespace

Configuration::Configuration(const QStringList &apks, const QStringList &datas,
                             const QStringList &dataDests)
    : apks(apks)
    , datas(datas)
    , dataDests(dataDests)
{
}

Configuration::Configuration(const QString &path)
{
    // A snapshot, not QSettings on the path: QSettings' per-process cache
    // would hide a save made within the same millisecond.
    IniFileSnapshot snapshot(path);
    // The reference belongs to the snapshot, which must outlive the reads below.
    QSettings &settings = snapshot.settings();
    apks = settings.value(kApks).toStringList();
    datas = settings.value(kDatas).toStringList();
    dataDests = settings.value(kDataDests).toStringList();
}

bool Configuration::saveToIniFile(const QString &path, QString *error) const
{
    IniFileWriter writer(path);
    writer.replaceWholeFile();
    if (!apks.isEmpty())
        writer.setValue(kApks, apks);
    if (!datas.isEmpty())
        writer.setValue(kDatas, datas);
    if (!dataDests.isEmpty())
        writer.setValue(kDataDests, dataDests);
    return writer.save(error);
}
