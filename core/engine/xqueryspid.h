#pragma once

#include "core/engine/flashdevice.h"

#include <QString>

#include <memory>
#include <mutex>

class SpidDatabase;

// Turns the four ids of a device's SPID into names with a SPID database.
//
// Threading: the device manager loads the database once, in its constructor;
// look-ups run in the engine's thread afterwards. A reload replaces the
// database as a whole, so a look-up uses the old or the new one, never a mix.
class XQuerySpid
{
public:
    XQuerySpid();
    virtual ~XQuerySpid();
    XQuerySpid(const XQuerySpid &) = delete;
    XQuerySpid &operator=(const XQuerySpid &) = delete;

    // Loads a new database from `path`; on failure the previous one (or none)
    // stays in use.
    bool setDatabaseFile(const QString &path);

    // Fills the four names of `spid` from its four ids, level by level; stops
    // at the first id the database lacks (the names found before it stay set,
    // the later ones are not touched). True only when all four were found;
    // false without a database.
    bool getSpid(Spid &spid) const;

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<const SpidDatabase> m_database;
};
