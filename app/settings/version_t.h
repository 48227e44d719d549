#pragma once

#include <QString>

// A release version: three dotted numbers ("5.2.3") and a build number, as an
// update server announces them.
struct Version_t
{
    QString version;
    QString build;
};

// The same texts, compared exactly: "1.02.3" is not "1.2.3".
bool operator==(const Version_t &lhs, const Version_t &rhs);

// True when `remote` is newer than `local`, so an update is available. The
// three parts are compared as numbers (5.10.0 is newer than 5.9.9), then the
// builds; a version without exactly three parts is never older. A part or
// build that is no decimal 32-bit number counts as 0. Writes its reasoning to
// the toolkit's debug output.
bool operator<(const Version_t &local, const Version_t &remote);
