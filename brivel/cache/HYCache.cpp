/*
 * Registers HYCache with the runtime as a plain class that adds no members.
 */
#include "brivel/cache/HYCache.h"

RT_DEFINE_CLASS_PLAIN(HYCache)
