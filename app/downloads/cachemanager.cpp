/*
 * Defines the cache interface's virtual destructor; the class holds no state.
 */
#include "app/downloads/cachemanager.h"

CacheManager::~CacheManager() = default;
