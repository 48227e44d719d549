// The legacy XML flash file reader. Its versions are registered here, in the
// table that loadFromDom consults; a "flashfile" document of a version without
// a reader loads as null, without a message.

#include "core/flashfile/flashfilemanager.h"

std::map<QString, FlashFileManager::XmlReader> FlashFileManager::initXMLParsers()
{
    return {};
}
