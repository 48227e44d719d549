#pragma once

#include "json/velumglobal.h"

namespace JsonLib {

// Version of libvelum itself, independent of the programs that link it.
VELUM_EXPORT const char *getVersion();

} // namespace JsonLib
