/*
 * Implements the simple writers of the shared flash settings, the reader of the device address
 * range and the helper that builds paths under the home directory. The setters write straight to
 * the guarded static members, so a new value is seen by the next read.
 */
#include "core/runtime/fmconst.h"

#include <QDir>

QString FMConst::homeFlasherPath(const char *name)
{
    // QDir::homePath() follows $HOME, so a test with a private HOME gets private
    // paths.
    const QString relative = QStringLiteral(".flasher") + QDir::separator() + QLatin1String(name);
    // Called while the header's static path constants are initialised, so it must not depend on
    // other dynamically initialised members. It only composes the path and creates no folder.
    return QDir(QDir::homePath()).absoluteFilePath(relative);
}

void FMConst::setFlashLogResultEnabled(bool enabled)
{
    flashLogResultEnabled_ = enabled;
}

void FMConst::setFlashLogResultAppend(bool append)
{
    flashLogResultAppend_ = append;
}

void FMConst::setDeviceFlashLogEnabled(bool enabled)
{
    deviceFlashLogEnabled_ = enabled;
}

void FMConst::setApplicationLogEnabled(bool enabled)
{
    applicationLogEnabled_ = enabled;
}

void FMConst::setApplicationLogFileNamePattern(const QString &pattern)
{
    applicationLogFileNamePattern_ = pattern;
}

void FMConst::setDeviceFlashLogFileNamePattern(const QString &pattern)
{
    deviceFlashLogFileNamePattern_ = pattern;
}

void FMConst::setFlashLogResultContent(const QString &content)
{
    flashLogResultContent_ = content;
}

void FMConst::setFlashLogResultFileNamePattern(const QString &pattern)
{
    flashLogResultFileNamePattern_ = pattern;
}

void FMConst::setLogDirectory(const QString &directory)
{
    logDirectory_ = directory;
}

void FMConst::deviceEthernetIpRange(unsigned char &a, unsigned char &b, unsigned char &c,
                                    unsigned char &first, unsigned char &last)
{
    // One get() supplies all five bytes; separate reads could mix two ranges if another thread
    // stored a new one in between.
    const DeviceIpRange range = deviceIpRange_.get();
    a = range.ipDigit1;
    b = range.ipDigit2;
    c = range.ipDigit3;
    first = range.ipDigit4Min;
    last = range.ipDigit4Max;
}
