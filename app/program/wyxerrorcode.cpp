/*
 * Keeps the table that gives exit codes their texts and formats it as the listing shown with the
 * usage text. The map starts empty and is filled on demand: getAllErrorCodeStr does this itself,
 * while code that reads error_str_map directly, as textRequest does, has to call initMapStr first.
 * A new enumerator needs an insert here, otherwise look-ups fall back to their default and the
 * listing leaves it out.
 */
#include "app/program/wyxerrorcode.h"

QMap<int, QString> WyxErrorCode::error_str_map;

// The enumerators are unscoped and convert to the map's int keys without a cast.
void WyxErrorCode::initMapStr()
{
    // Inserting replaces the text of a key already present, so repeated calls add no duplicates;
    // clearing also removes keys that are not part of this table.
    error_str_map.clear();
    error_str_map.insert(NoError, QStringLiteral("No Error"));
    error_str_map.insert(InternalError, QStringLiteral("Internal Error"));
    error_str_map.insert(CliInvalidOptions, QStringLiteral("CLI: Invalid Options"));
    error_str_map.insert(CliMissingArguments, QStringLiteral("CLI: Missing Arguments"));
    error_str_map.insert(CliMissingOptions, QStringLiteral("CLI: Missing Options"));
    error_str_map.insert(CliInvalidFlashFile, QStringLiteral("CLI: Invalid Flash File"));
    error_str_map.insert(CliUpdateFailed,
                         QStringLiteral("CLI: Cannot get or install the new version"));
    error_str_map.insert(CliTimeout, QStringLiteral("CLI: Timeout"));
    error_str_map.insert(CliMemoryAllocFailure,
                         QStringLiteral("CLI: Internal Error, Memory Alloc Failure"));
    error_str_map.insert(CliInvalidArgument, QStringLiteral("CLI: Invalid Argument"));
    error_str_map.insert(CliUnzipFailed, QStringLiteral("CLI: Unzip failed"));
    error_str_map.insert(FlashErrorUnknown, QStringLiteral("Flash Error: Unknown"));
    error_str_map.insert(FlashErrorIfwiStartTimeout,
                         QStringLiteral("Flash Error: Timeout to start IFWI flash"));
    error_str_map.insert(FlashErrorIfwiFailed, QStringLiteral("Flash Error: IFWI flash failed"));
    error_str_map.insert(
        FlashErrorAndroidFailed,
        QStringLiteral("Flash Error: Android (fastboot or adb command) flash failed"));
    error_str_map.insert(FlashErrorInvalidDeviceState,
                         QStringLiteral("Flash Error: Invalid device state"));
    error_str_map.insert(FlashErrorPosEnumerationTimeout,
                         QStringLiteral("Flash Error: Timeout to enumerate device in POS"));
    error_str_map.insert(FlashCancelled, QStringLiteral("Flash Cancelled"));
    error_str_map.insert(FlashErrorTokenFailed,
                         QStringLiteral("Flash Error: Failed to provision a token"));
    error_str_map.insert(FlashErrorFlsFailed, QStringLiteral("Flash Error: Failed to flash FLS file"));
    error_str_map.insert(StatusServerInitFailed,
                         QStringLiteral("Status server Error: Server initialisation failed"));
    error_str_map.insert(StatusServerNoClient,
                         QStringLiteral("Status server Error: No client connected"));
}

QString WyxErrorCode::getAllErrorCodeStr()
{
    initMapStr();
    QString listing = QStringLiteral("Error codes:\n");
    // QMap iterates in ascending key order, so the listing needs no sorting and the order of the
    // inserts does not matter. The number is padded with zeros to two digits in base 10: code 7
    // becomes "07 : Internal Error" after the tab, and 50 stays as it is.
    for (auto it = error_str_map.constBegin(); it != error_str_map.constEnd(); ++it)
        listing += QStringLiteral("\t%1 : %2 \n").arg(it.key(), 2, 10, QLatin1Char('0')).arg(it.value());
    return listing;
}
