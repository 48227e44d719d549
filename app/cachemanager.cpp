/*
 * Supplies the destructor of CacheManager, defaulted outside the class definition.
 */
#include "app/cachemanager.h"

CacheManager::~CacheManager() = default;
