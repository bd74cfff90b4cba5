// gzip compression and gzip-or-zlib decompression with zlib. Class operations
// only.
#pragma once

#include "platform/foundation/value.h"
#include "platform/runtime/runtime.h"

class HYUtilGzip final : public rt::Object {
  RT_CLASS(HYUtilGzip, rt::Object)
 public:
  // A gzip stream of the bytes (default level); nil for nil or empty bytes
  // and on any zlib error, each logged.
  static rt::Ref<ns::Data> gzipData(const rt::Ref<ns::Data>& data);
  // The bytes of a gzip or zlib stream; nil or empty bytes are answered
  // unchanged; nil on any error (not logged).
  static rt::Ref<ns::Data> uncompressZippedData(const rt::Ref<ns::Data>& data);
};
