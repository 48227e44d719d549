/*
 * The leading colon makes this a Qt resource path, not a disk file.
 */
#include "resources/resourcepaths.h"

QString ResourcePaths::spidDatabase()
{
    return QStringLiteral(":database/database/spid_database.xml");
}
