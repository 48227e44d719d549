/*
 * Resolves four ids to names by walking down a shared, read-only database one level at a time. The
 * mutex guards the pointer alone: a load prepares the new database outside it, and a look-up
 * copies the pointer and then reads without it.
 */
#include "core/engine/xqueryspid.h"

#include "core/engine/spiddatabase.h"

XQuerySpid::XQuerySpid() = default;

XQuerySpid::~XQuerySpid() = default;

bool XQuerySpid::setDatabaseFile(const QString &path)
{
    auto database = std::make_shared<SpidDatabase>();
    if (!database->loadDatabase(path))
        return false;
    std::lock_guard<std::mutex> locker(m_mutex);
    m_database = std::move(database);
    return true;
}

bool XQuerySpid::getSpid(Spid &spid) const
{
    std::shared_ptr<const SpidDatabase> database;
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        // The copy keeps this database, and the nodes pointed to below, alive even if
        // setDatabaseFile replaces it during the walk.
        database = m_database;
    }
    if (!database)
        return false;
    const SpidNode *vendor = database->getChild(spid.vendor_id);
    if (!vendor)
        return false;
    spid.vendor = vendor->getName();
    const SpidNode *family = vendor->getChild(spid.platform_family_id);
    if (!family)
        return false;
    spid.platform_family = family->getName();
    const SpidNode *line = family->getChild(spid.product_line_id);
    if (!line)
        return false;
    spid.product_line = line->getName();
    const SpidNode *hardware = line->getChild(spid.hardware_id);
    if (!hardware)
        return false;
    spid.hardware = hardware->getName();
    return true;
}
