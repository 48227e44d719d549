#pragma once

// The capture moved to tests/support/logcapture.h; this name stays for the
// tests that still include it from here.

#include "tests/support/logcapture.h"
