#pragma once

#include <QMetaType>

// Severity of a log line; a lower value is more severe. The hub's current
// level is the most verbose one that standard output and the views still show;
// log files receive every level. Registered as the meta-type "LOGLEVEL".
enum class LOGLEVEL : qint32 {
    FATAL = 0,
    ERROR = 1,
    WARNING = 2,
    INFO = 3,
    DEBUG = 4,
    TRACE = 5
};

Q_DECLARE_METATYPE(LOGLEVEL)
