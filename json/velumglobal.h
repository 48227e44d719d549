#pragma once

#include <QtCore/qglobal.h>

// The library is built with hidden default visibility: only what carries this
// macro is part of libvelum's interface.
#if defined(VELUM_LIBRARY)
#define VELUM_EXPORT Q_DECL_EXPORT
#else
#define VELUM_EXPORT Q_DECL_IMPORT
#endif
