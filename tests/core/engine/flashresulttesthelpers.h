#pragma once

// Shared by the tests of what hears finished flashes (the flash log and the
// statistics): a stand-in for the flash job's signal and a check for the
// full-disk device the write-failure cases use.

#include "core/engine/flashdevice.h"
#include "core/runtime/flashtypes.h"

#include <QObject>

#include <sys/stat.h>

// Emits a finished flash from whatever thread the test emits it in, as a flash
// job does from its own.
class FinishedFlashSource final : public QObject
{
    Q_OBJECT
signals:
    void flashFinished(const FlashDevicePtr &device, FlashTypes::FlashStatus status,
                       FlashTypes::CommandType type);
};

inline bool isCharacterDevice(const char *path)
{
    struct stat info = {};
    return ::stat(path, &info) == 0 && S_ISCHR(info.st_mode);
}
