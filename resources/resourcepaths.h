#pragma once

#include <QString>

// Where the embedded files are. Link brimwell_resources to have them.
namespace ResourcePaths {

// The SPID database (XML) that the device manager loads at construction.
QString spidDatabase();

} // namespace ResourcePaths
