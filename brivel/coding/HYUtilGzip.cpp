#include "brivel/coding/HYUtilGzip.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <new>

#include "brivel/log/HYLogger.h"

RT_DEFINE_CLASS_PLAIN(HYUtilGzip)

namespace {

constexpr const char* kGzipName = "+[HYUtilGzip gzipData:]";

const char* setupErrorText(int code) {
  switch (code) {
    case Z_STREAM_ERROR: return "Invalid parameter passed in to function.";
    case Z_MEM_ERROR: return "Insufficient memory.";
    case Z_VERSION_ERROR: return "The version of zlib.h and the version of the library linked do not match.";
    default: return "Unknown error code.";
  }
}

const char* compressErrorText(int code) {
  switch (code) {
    case Z_ERRNO: return "Error occured while reading file.";
    case Z_STREAM_ERROR: return "The stream state was inconsistent (e.g., next_in or next_out was NULL).";
    case Z_DATA_ERROR: return "The deflate data was invalid or incomplete.";
    case Z_MEM_ERROR: return "Memory could not be allocated for processing.";
    case Z_BUF_ERROR: return "Ran out of output buffer for writing compressed bytes.";
    case Z_VERSION_ERROR: return "The version of zlib.h and the version of the library linked do not match.";
    default: return "Unknown error code.";
  }
}

// zlib counts input in 32-bit pieces; this hands a buffer of any size to the
// stream piece by piece.
class Feeder {
 public:
  Feeder(const ns::Data& data, z_stream& zs) : data_(data), zs_(zs) {}
  void operator()() {
    if (zs_.avail_in != 0 || given_ == data_.length()) return;
    size_t n = std::min<size_t>(data_.length() - given_, UINT32_MAX);
    zs_.next_in = const_cast<Bytef*>(data_.bytes().data() + given_);
    zs_.avail_in = static_cast<uInt>(n);
    given_ += n;
  }
  bool done() const { return given_ == data_.length(); }

 private:
  const ns::Data& data_;
  z_stream& zs_;
  size_t given_ = 0;
};

uInt room(const std::vector<uint8_t>& out, const z_stream& zs) {
  return static_cast<uInt>(std::min<size_t>(out.size() - zs.total_out, UINT32_MAX));
}

}  // namespace

rt::Ref<ns::Data> HYUtilGzip::gzipData(const rt::Ref<ns::Data>& data) {
  if (!data || data->length() == 0) {
    HYLog("%s #%d\n\t\t%s: Error: Can't compress an empty or nil NSData object", kGzipName, __LINE__, kGzipName);
    return nullptr;
  }
  z_stream zs{};
  // Level -1 (default), deflate, window bits 15 + 16 for the gzip wrapper,
  // memory level 8, default strategy.
  int rc = deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  if (rc != Z_OK) {
    HYLog("%s #%d\n\t\t%s:deflateInit2() Error: \"%s\" Message: \"%s\"", kGzipName, __LINE__, kGzipName,
          setupErrorText(rc), zs.msg);
    return nullptr;
  }
  // deflateBound() gives room for the worst case of any input, so the single
  // finishing pass always fits, incompressible input included.
  std::vector<uint8_t> out;
  try {
    out.resize(deflateBound(&zs, static_cast<uLong>(data->length())));
  } catch (const std::bad_alloc&) {
    deflateEnd(&zs);
    HYLog("%s #%d\n\t\t%s:zlib error while attempting compression: \"%s\" Message: \"%s\"", kGzipName, __LINE__,
          kGzipName, compressErrorText(Z_MEM_ERROR), static_cast<const char*>(nullptr));
    return nullptr;
  }
  Feeder feed(*data, zs);
  do {
    feed();
    zs.next_out = out.data() + zs.total_out;
    zs.avail_out = room(out, zs);
    rc = deflate(&zs, feed.done() ? Z_FINISH : Z_NO_FLUSH);
  } while (rc == Z_OK);
  if (rc != Z_STREAM_END) {
    HYLog("%s #%d\n\t\t%s:zlib error while attempting compression: \"%s\" Message: \"%s\"", kGzipName, __LINE__,
          kGzipName, compressErrorText(rc), zs.msg);
    deflateEnd(&zs);
    return nullptr;
  }
  deflateEnd(&zs);
  out.resize(zs.total_out);
  out.shrink_to_fit();
  HYLog("%s #%d\n\t\t%s: Compressed file from %d B to %d B", kGzipName, __LINE__, kGzipName,
        static_cast<uint64_t>(data->length()), static_cast<uint64_t>(out.size()));
  return ns::Data::make(std::move(out));
}

rt::Ref<ns::Data> HYUtilGzip::uncompressZippedData(const rt::Ref<ns::Data>& data, size_t maxOutputBytes) {
  if (!data || data->length() == 0) return data;
  const size_t inLen = data->length();
  z_stream zs{};
  // Window bits 15 + 32: a zlib or a gzip header is recognised by itself.
  if (inflateInit2(&zs, 47) != Z_OK) return nullptr;
  // The buffer never grows past one byte over the cap: a stream that fills
  // that byte is too large, whatever else it holds.
  const size_t ceiling = maxOutputBytes == SIZE_MAX ? SIZE_MAX : maxOutputBytes + 1;
  std::vector<uint8_t> out;
  int rc;
  try {
    out.resize(std::min(std::max<size_t>(inLen + inLen / 2, 1), ceiling));
    Feeder feed(*data, zs);
    do {
      feed();
      // The buffer doubles when full, so large expansions take a logarithmic
      // number of passes and copies.
      if (zs.total_out >= out.size()) {
        if (out.size() >= ceiling) {
          rc = Z_BUF_ERROR;
          break;
        }
        out.resize(std::min(out.size() > ceiling / 2 ? ceiling : out.size() * 2, ceiling));
      }
      zs.next_out = out.data() + zs.total_out;
      zs.avail_out = room(out, zs);
      rc = inflate(&zs, Z_SYNC_FLUSH);
    } while (rc == Z_OK);
  } catch (const std::bad_alloc&) {
    rc = Z_MEM_ERROR;
  }
  if (rc == Z_STREAM_END && zs.total_out > maxOutputBytes) rc = Z_BUF_ERROR;
  if (rc != Z_STREAM_END || inflateEnd(&zs) != Z_OK) {
    if (rc != Z_STREAM_END) inflateEnd(&zs);
    return nullptr;
  }
  out.resize(zs.total_out);
  out.shrink_to_fit();
  return ns::Data::make(std::move(out));
}
