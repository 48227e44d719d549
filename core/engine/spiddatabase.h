#pragma once

#include "core/engine/spidnode.h"

#include <QMap>
#include <QString>

// The SPID database: the known vendors by id, each with its platform families,
// product lines and hardware (SpidNode subtrees).
//
// File format (XML):
//
//     <spid_database version="1">
//       <vendor id="0x0001" name="..." comment="...">
//         <platform_family id="0x0010" name="...">
//           <product_line id="0x0100" name="...">
//             <hardware id="0x1000" name="..."/>
//
// Each level is looked for among all descendants of its parent element; "id"
// and "name" are required, "comment" optional; other elements and attributes
// are ignored. A later entry with the id of an earlier one of the same parent
// replaces it with its subtree. Ids are compared as exact text, so the file
// writes them as "0x" and upper-case hexadecimal digits, the form the device
// manager builds from a device's ids.
class SpidDatabase
{
public:
    SpidDatabase() = default;

    const SpidNode *getChild(const QString &vendorId) const;
    bool hasChild(const QString &vendorId) const;
    SpidNode &operator[](const QString &vendorId);

    // Adds the file's vendors into this database; true when the whole file was
    // read. A missing or unreadable file fails silently; a malformed one logs
    // one WARNING "Fail to load SPID database : ..." and leaves what was read
    // before the fault.
    bool loadDatabase(const QString &path);

private:
    QMap<QString, SpidNode> m_vendors;
};
