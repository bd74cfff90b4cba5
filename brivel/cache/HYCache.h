// The base class of the container's caches. It adds nothing: it marks an
// object as one of the caches (the data cache, the file and memory caches,
// the image cache and the image pre-cache).
#pragma once

#include "platform/runtime/runtime.h"

class HYCache : public rt::Object {
  RT_CLASS(HYCache, rt::Object)
 public:
  HYCache() = default;
};
