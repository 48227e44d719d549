/*
 * Reports the library's version as a constant string with static lifetime.
 */
#include "json/jsonlib.h"

namespace JsonLib {

const char *getVersion()
{
    return "1.0.0.0";
}

} // namespace JsonLib
