// gzip compression and gzip-or-zlib decompression with zlib. Class operations
// only.
#pragma once

#include <cstddef>

#include "platform/foundation/value.h"
#include "platform/runtime/runtime.h"

class HYUtilGzip final : public rt::Object {
  RT_CLASS(HYUtilGzip, rt::Object)
 public:
  // A gzip stream of the bytes (default level); nil for nil or empty bytes
  // and on any zlib error, each logged.
  static rt::Ref<ns::Data> gzipData(const rt::Ref<ns::Data>& data);
  // The decompressed size above which uncompressZippedData answers nil
  // unless told otherwise: a few hundred bytes of a crafted stream can
  // expand a thousandfold and more.
  static constexpr size_t kDefaultMaxUncompressedBytes = size_t{256} << 20;
  // The bytes of a gzip or zlib stream; nil or empty bytes are answered
  // unchanged; nil on any error (not logged), a stream that decompresses to
  // more than maxOutputBytes included.
  static rt::Ref<ns::Data> uncompressZippedData(const rt::Ref<ns::Data>& data,
                                                size_t maxOutputBytes = kDefaultMaxUncompressedBytes);
};
