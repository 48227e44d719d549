// The legacy XML flash file reader. Its versions are registered here, in the
// table that loadFromDom consults; a "flashfile" document of a version without
// a reader loads as null, without a message.

#include "core/flashfile/flashfilemanager.h"

std::map<QString, FlashFileManager::XmlReader> FlashFileManager::initXMLParsers()
{
    // loaderV1p0 is defined in loaderv1p0.cpp.
    return {{QStringLiteral("1"), &FlashFileManager::loaderV1p0},
            {QStringLiteral("1.0"), &FlashFileManager::loaderV1p0}};
}
