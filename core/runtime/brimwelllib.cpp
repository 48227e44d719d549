/*
 * Returns the BRIMWELL_VERSION constant, so callers need no BrimwellLib object.
 */
#include "core/runtime/brimwelllib.h"

const char *BrimwellLib::getVersion()
{
    return BRIMWELL_VERSION;
}
