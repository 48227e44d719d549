#pragma once

#include <QMap>
#include <QString>

// The exit codes of brimwell and brimwellcli. The same numbers name a failed
// flash in the console's exit code, in result files and in status-server
// events, and the build repository client keeps its last error as one of them
// (or as one of its own numbers 60 to 72, which have no text here).
//
// Codes travel as plain ints; WyxErrorCodeEnum gives them names. 15, 19 and 31
// are produced by nothing but stay in the table, its listing and the
// "--get-error-code" answers.
//
// Threading: error_str_map is filled and read on the main thread only (start-up
// and the text requests); nothing else touches it.
class WyxErrorCode final
{
public:
    WyxErrorCode() = delete;

    enum WyxErrorCodeEnum : int {
        NoError = 0,
        InternalError = 7,
        CliInvalidOptions = 11,
        CliMissingArguments = 12,
        CliMissingOptions = 13,
        CliInvalidFlashFile = 14,
        CliUpdateFailed = 15,
        CliTimeout = 16,
        CliMemoryAllocFailure = 17,
        CliInvalidArgument = 18,
        CliUnzipFailed = 19,
        FlashErrorUnknown = 30,
        FlashErrorIfwiStartTimeout = 31,
        FlashErrorIfwiFailed = 32,
        FlashErrorAndroidFailed = 33,
        FlashErrorInvalidDeviceState = 34,
        FlashErrorPosEnumerationTimeout = 35,
        FlashCancelled = 36,
        FlashErrorTokenFailed = 37,
        FlashErrorFlsFailed = 38,
        StatusServerInitFailed = 50,
        StatusServerNoClient = 51
    };

    // Code to text; empty until initMapStr() fills it. Look-ups take a default
    // for codes outside the table: error_str_map.value(code, "Invalid error code").
    static QMap<int, QString> error_str_map;

    // Empties the map and inserts the 22 codes of the table; every call builds
    // the same map.
    static void initMapStr();

    // "Error codes:\n" and one line "\t<code> : <text> \n" per code in
    // ascending order, the code written with at least two digits (00, 07, 11).
    // Fills the map itself.
    static QString getAllErrorCodeStr();
};
