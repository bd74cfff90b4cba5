/*
 * Builds a property dictionary for a PNG, JPEG or GIF file from its header and EXIF, without
 * decoding pixels. imagePropertiesAtPath sniffs the first bytes and rewinds, then hands the FILE
 * to one header reader. That reader fills a Header and, for PNG and JPEG, a byte block that begins
 * with "Exif\0\0". Header fields become top-level numbers and strings. addExif parses the block
 * with libexif, and the two tag tables name the entries kept, with each Tag's Kind choosing the
 * conversion in entryValue. A resolution from the header wins; the EXIF one is used only when the
 * header gave none.
 */
#include "platform/media/image_metadata.h"

// libjpeg's header needs the standard C declarations first.
#include <cstdio>
#include <csetjmp>

#include <gif_lib.h>
#include <jpeglib.h>
#include <libexif/exif-data.h>
#include <libexif/exif-utils.h>
#include <png.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/foundation/utf8.h"
#include "platform/media/jpeg_errors.h"
#include "platform/media/png_limits.h"

namespace media {

namespace {

using ns::Dictionary;
using ns::Number;
using rt::Id;
using rt::Ref;

// ---------------------------------------------------------------------------
// What the image headers say, before any of it becomes objects.

struct Header {
  // Zero width or height makes imagePropertiesAtPath return nil. depth is bits per sample: PNG bit
  // depth, JPEG data precision, or 8 for GIF.
  uint32_t width = 0, height = 0;
  int depth = 0;
  // Points at one of the static kColorModel strings; it stays null (no "ColorModel" key) for a
  // JPEG with 2 or more than 4 components.
  const char* colorModel = nullptr;
  bool hasAlpha = false;
  double dpiX = 0, dpiY = 0;  // 0: not stated
};

constexpr double kInchesPerMeter = 0.0254;
// Dots per centimetre times this gives dots per inch; for example, 28 dpcm becomes 71.12 dpi.
constexpr double kCentimetersPerInch = 2.54;

// libpng reports errors by calling this, which must not return.
void pngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void pngWarning(png_structp, png_const_charp) {}

// Reads up to the first image data. `exif` receives an eXIf chunk that comes
// before it. Nothing with a destructor lives inside this function, since an
// error jumps out of libpng into it.
bool readPngHeader(FILE* file, Header* header, std::vector<uint8_t>* exif) {
  // Any later libpng error calls pngError, which jumps back to the setjmp below, where both
  // structs are destroyed.
  png_structp png = detail::createBoundedPNGReader(pngError, pngWarning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_init_io(png, file);
  // Stops before the image data, so only the header chunks and those ahead of the first IDAT are
  // seen.
  png_read_info(png, info);
  header->width = png_get_image_width(png, info);
  header->height = png_get_image_height(png, info);
  header->depth = png_get_bit_depth(png, info);
  int type = png_get_color_type(png, info);
  header->colorModel = (type & PNG_COLOR_MASK_COLOR) ? kColorModelRGB : kColorModelGray;
  // A tRNS chunk (a transparent colour or palette alpha) counts as alpha too, even for RGB or grey
  // types without an alpha channel.
  header->hasAlpha = (type & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, info, PNG_INFO_tRNS);
  png_uint_32 xppu = 0, yppu = 0;
  int unit = 0;
  // Only a pHYs in metres is used; the unknown unit states just an aspect ratio and leaves the dpi
  // at 0.
  if (png_get_pHYs(png, info, &xppu, &yppu, &unit) && unit == PNG_RESOLUTION_METER) {
    header->dpiX = xppu * kInchesPerMeter;
    header->dpiY = yppu * kInchesPerMeter;
  }
#ifdef PNG_eXIf_SUPPORTED
  png_bytep data = nullptr;
  png_uint_32 size = 0;
  // The chunk's bytes belong to libpng and are copied before the structs are destroyed.
  if (png_get_eXIf_1(png, info, &size, &data) && data && size > 0) exif->assign(data, data + size);
#else
  (void)exif;
#endif
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

// Reads the JPEG's header and its APP1 segment (EXIF). As for PNG, nothing
// with a destructor lives inside.
bool readJpegHeader(FILE* file, Header* header, std::vector<uint8_t>* exif) {
  jpeg_decompress_struct cinfo;
  detail::JpegErrorManager errors;
  // Errors longjmp back to the setjmp below instead of ending the process.
  cinfo.err = detail::useJpegErrorManager(errors);
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, file);
  // Must come before jpeg_read_header so that APP1 segments, of up to 0xFFFF bytes each, are kept
  // in marker_list.
  jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&cinfo, TRUE);
  header->width = cinfo.image_width;
  header->height = cinfo.image_height;
  header->depth = cinfo.data_precision;
  switch (cinfo.num_components) {
    case 1: header->colorModel = kColorModelGray; break;
    case 3: header->colorModel = kColorModelRGB; break;
    case 4: header->colorModel = kColorModelCMYK; break;
    default: break;
  }
  // Units 1 and 2 are dots per inch and per centimetre; unit 0 gives only an aspect ratio and is
  // ignored.
  if (cinfo.saw_JFIF_marker && cinfo.X_density > 0 && cinfo.Y_density > 0) {
    if (cinfo.density_unit == 1) {
      header->dpiX = cinfo.X_density;
      header->dpiY = cinfo.Y_density;
    } else if (cinfo.density_unit == 2) {
      header->dpiX = cinfo.X_density * kCentimetersPerInch;
      header->dpiY = cinfo.Y_density * kCentimetersPerInch;
    }
  }
  static constexpr uint8_t kExifHeader[] = {'E', 'x', 'i', 'f', 0, 0};
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next) {
    // The first APP1 holding more than its "Exif\0\0" prefix wins; the prefix is kept because
    // addExif expects it.
    if (m->marker == JPEG_APP0 + 1 && m->data_length > sizeof kExifHeader &&
        std::memcmp(m->data, kExifHeader, sizeof kExifHeader) == 0) {
      exif->assign(m->data, m->data + m->data_length);
      break;
    }
  }
  jpeg_destroy_decompress(&cinfo);
  return true;
}

// Reads a GIF up to its first image's descriptor: the logical screen (the
// first image's own size when the screen states none), and whether a
// graphics control block before it names a transparent colour. GIF pixels
// are palette entries of 8-bit RGB.
int readGifBytes(GifFileType* gif, GifByteType* into, int wanted) {
  if (wanted <= 0) return 0;
  // The FILE comes through giflib's user data; a short fread count marks the end of the file.
  return static_cast<int>(std::fread(into, 1, static_cast<size_t>(wanted), static_cast<FILE*>(gif->UserData)));
}

bool readGifHeader(FILE* file, Header* header) {
  int error = 0;
  GifFileType* gif = DGifOpen(file, readGifBytes, &error);
  if (!gif) return false;
  bool found = false, transparent = false;
  // Ends at the first image descriptor, at the trailer, on any read error, or when an extension's
  // sub-blocks fail (more becomes false).
  for (bool more = true; more;) {
    GifRecordType record;
    if (DGifGetRecordType(gif, &record) == GIF_ERROR) break;
    if (record == TERMINATE_RECORD_TYPE) break;
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) break;
      // block[0] is the block's length; a graphics control block needs 4 bytes. A later block
      // before the image replaces an earlier one's answer.
      if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
        GraphicsControlBlock control;
        if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK)
          transparent = control.TransparentColor != NO_TRANSPARENT_COLOR;
      }
      while (block && more) more = DGifGetExtensionNext(gif, &block) != GIF_ERROR;
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif) == GIF_ERROR) break;
    const GifImageDesc& frame = gif->Image;
    // A first image with zero size leaves found false, so the file gives nil.
    if (frame.Width > 0 && frame.Height > 0) {
      header->width = static_cast<uint32_t>(gif->SWidth > 0 ? gif->SWidth : frame.Width);
      header->height = static_cast<uint32_t>(gif->SHeight > 0 ? gif->SHeight : frame.Height);
      header->depth = 8;
      header->colorModel = kColorModelRGB;
      header->hasAlpha = transparent;
      found = true;
    }
    // Only the first image is examined.
    more = false;
  }
  DGifCloseFile(gif, &error);
  return found;
}

// ---------------------------------------------------------------------------
// EXIF entries as the platform's values.

enum class Kind {
  // Text formats (ASCII, UNDEFINED) become strings; a single number becomes a number, and
  // Orientation relies on this.
  Auto,     // numbers and texts as stored: one value, or an array of several
  Array,    // numbers, always as an array
  Version,  // four ASCII digits ("0232") as an array of numbers (2, 3, 2)
  Bytes,    // undefined bytes as an array of numbers
  Byte,     // one undefined byte as a number
  Comment,  // an 8-byte character code, then the text
};

struct Tag {
  uint16_t tag;
  const char* key;
  Kind kind = Kind::Auto;
};

// The only IFD0 entries read; a tag not listed here never reaches the dictionary.
constexpr Tag kTIFFTags[] = {
    {0x0103, "Compression"}, {0x0106, "PhotometricInterpretation"}, {0x010D, "DocumentName"},
    {0x010E, "ImageDescription"}, {0x010F, "Make"}, {0x0110, "Model"}, {0x0112, "Orientation"},
    {0x011A, "XResolution"}, {0x011B, "YResolution"}, {0x0128, "ResolutionUnit"},
    {0x012D, "TransferFunction", Kind::Array}, {0x0131, "Software"}, {0x0132, "DateTime"}, {0x013B, "Artist"},
    {0x013C, "HostComputer"}, {0x013E, "WhitePoint", Kind::Array}, {0x013F, "PrimaryChromaticities", Kind::Array},
    {0x0142, "TileWidth"}, {0x0143, "TileLength"}, {0x8298, "Copyright"},
};

// The only Exif-IFD entries read, each stored under the given key.
constexpr Tag kExifTags[] = {
    {0x829A, "ExposureTime"}, {0x829D, "FNumber"}, {0x8822, "ExposureProgram"},
    {0x8824, "SpectralSensitivity"}, {0x8827, "ISOSpeedRatings", Kind::Array}, {0x8830, "SensitivityType"},
    {0x8831, "StandardOutputSensitivity"}, {0x8832, "RecommendedExposureIndex"},
    {0x9000, "ExifVersion", Kind::Version}, {0x9003, "DateTimeOriginal"}, {0x9004, "DateTimeDigitized"},
    {0x9010, "OffsetTime"}, {0x9011, "OffsetTimeOriginal"}, {0x9012, "OffsetTimeDigitized"},
    {0x9101, "ComponentsConfiguration", Kind::Bytes}, {0x9102, "CompressedBitsPerPixel"},
    {0x9201, "ShutterSpeedValue"}, {0x9202, "ApertureValue"}, {0x9203, "BrightnessValue"},
    {0x9204, "ExposureBiasValue"}, {0x9205, "MaxApertureValue"}, {0x9206, "SubjectDistance"},
    {0x9207, "MeteringMode"}, {0x9208, "LightSource"}, {0x9209, "Flash"}, {0x920A, "FocalLength"},
    {0x9214, "SubjectArea", Kind::Array}, {0x9286, "UserComment", Kind::Comment}, {0x9290, "SubsecTime"},
    {0x9291, "SubsecTimeOriginal"}, {0x9292, "SubsecTimeDigitized"}, {0xA000, "FlashPixVersion", Kind::Version},
    {0xA001, "ColorSpace"}, {0xA002, "PixelXDimension"}, {0xA003, "PixelYDimension"},
    {0xA004, "RelatedSoundFile"}, {0xA20B, "FlashEnergy"}, {0xA20E, "FocalPlaneXResolution"},
    {0xA20F, "FocalPlaneYResolution"}, {0xA210, "FocalPlaneResolutionUnit"},
    {0xA214, "SubjectLocation", Kind::Array}, {0xA215, "ExposureIndex"}, {0xA217, "SensingMethod"},
    {0xA300, "FileSource", Kind::Byte}, {0xA301, "SceneType", Kind::Byte}, {0xA401, "CustomRendered"},
    {0xA402, "ExposureMode"}, {0xA403, "WhiteBalance"}, {0xA404, "DigitalZoomRatio"},
    {0xA405, "FocalLenIn35mmFilm"}, {0xA406, "SceneCaptureType"}, {0xA407, "GainControl"},
    {0xA408, "Contrast"}, {0xA409, "Saturation"}, {0xA40A, "Sharpness"}, {0xA40C, "SubjectDistRange"},
    {0xA420, "ImageUniqueID"}, {0xA430, "CameraOwnerName"}, {0xA431, "BodySerialNumber"},
    {0xA432, "LensSpecification", Kind::Array}, {0xA433, "LensMake"}, {0xA434, "LensModel"},
    {0xA435, "LensSerialNumber"}, {0xA500, "Gamma"},
};

// A stored text: up to its first NUL, without trailing blanks; nil when it
// is no UTF-8.
Id textValue(const unsigned char* data, size_t size) {
  std::string_view s(reinterpret_cast<const char*>(data), size);
  // For example, "Canon\0\0" or "Canon  " both give "Canon".
  s = s.substr(0, s.find('\0'));
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n')) s.remove_suffix(1);
  if (!ns::utf8::isValid(s)) return nullptr;
  return ns::str(std::string(s));
}

Id numberAt(const ExifEntry& e, size_t index, ExifByteOrder order) {
  const size_t size = exif_format_get_size(e.format);
  // index < components and entryValue's size check keep p inside the entry's data.
  const unsigned char* p = e.data + index * size;
  switch (e.format) {
    case EXIF_FORMAT_BYTE:
    case EXIF_FORMAT_UNDEFINED: return ns::num(static_cast<int>(p[0]));
    case EXIF_FORMAT_SBYTE: return ns::num(static_cast<int>(static_cast<int8_t>(p[0])));
    case EXIF_FORMAT_SHORT: return ns::num(static_cast<int>(exif_get_short(p, order)));
    case EXIF_FORMAT_SSHORT: return ns::num(static_cast<int>(exif_get_sshort(p, order)));
    // LONG is an unsigned 32-bit value; long long holds all of it without wrapping.
    case EXIF_FORMAT_LONG: return ns::num(static_cast<long long>(exif_get_long(p, order)));
    case EXIF_FORMAT_SLONG: return ns::num(static_cast<long long>(exif_get_slong(p, order)));
    case EXIF_FORMAT_RATIONAL: {
      ExifRational r = exif_get_rational(p, order);
      // A zero denominator gives nil, which also makes numbers() drop the whole entry.
      if (r.denominator == 0) return nullptr;
      return ns::num(static_cast<double>(r.numerator) / r.denominator);
    }
    case EXIF_FORMAT_SRATIONAL: {
      ExifSRational r = exif_get_srational(p, order);
      if (r.denominator == 0) return nullptr;
      return ns::num(static_cast<double>(r.numerator) / r.denominator);
    }
    case EXIF_FORMAT_FLOAT: {
      uint32_t bits = exif_get_long(p, order);
      float f;
      std::memcpy(&f, &bits, sizeof f);
      // NaN and infinity give nil; DOUBLE and other formats fall to the default and give nil too.
      return std::isfinite(f) ? ns::num(static_cast<double>(f)) : nullptr;
    }
    default: return nullptr;
  }
}

// The numbers of an entry: all of them, or nil when one cannot be read.
Ref<ns::Array> numbers(const ExifEntry& e, ExifByteOrder order) {
  auto out = ns::Array::make();
  for (size_t i = 0; i < e.components; ++i) {
    Id n = numberAt(e, i, order);
    // One unreadable component discards every value, so the array never has gaps.
    if (!n) return nullptr;
    out->addObject(n);
  }
  return out;
}

// The character codes of a user comment.
Id commentValue(const ExifEntry& e, ExifByteOrder order) {
  // Fewer than 8 bytes cannot hold the character code.
  if (e.size < 8) return nullptr;
  std::string_view code(reinterpret_cast<const char*>(e.data), 8);
  const unsigned char* text = e.data + 8;
  size_t size = e.size - 8;
  if (code == std::string_view("UNICODE\0", 8)) {
    std::u16string units;
    // Two bytes per unit in the EXIF block's byte order; it stops at a NUL, and an odd trailing
    // byte is dropped.
    for (size_t i = 0; i + 1 < size; i += 2) {
      char16_t u = static_cast<char16_t>(exif_get_short(text + i, order));
      if (u == 0) break;
      units.push_back(u);
    }
    auto s = ns::String::fromUTF16(units);
    std::string t = s->utf8();
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return ns::str(t);
  }
  // "ASCII" and the undefined code (eight NULs) both hold plain text.
  return textValue(text, size);
}

Id entryValue(const ExifEntry& e, Kind kind, ExifByteOrder order) {
  // Guards every kind: the data must hold all components, e.g. a SHORT entry with 3 components
  // needs at least 6 bytes.
  if (!e.data || e.components == 0 || e.size < e.components * exif_format_get_size(e.format)) return nullptr;
  switch (kind) {
    case Kind::Comment:
      return e.format == EXIF_FORMAT_UNDEFINED ? commentValue(e, order) : nullptr;
    case Kind::Version: {
      if (e.size != 4) return nullptr;
      // "0232" gives (2, 3, 2): the leading zero is no part of the version.
      auto out = ns::Array::make();
      for (size_t i = 0; i < 4; ++i) {
        // Any non-digit rejects the whole version; "0100" gives (1, 0, 0).
        if (e.data[i] < '0' || e.data[i] > '9') return nullptr;
        if (i == 0 && e.data[i] == '0') continue;
        out->addObject(ns::num(e.data[i] - '0'));
      }
      return out;
    }
    case Kind::Bytes: return numbers(e, order);
    // Only the first component is read, whatever the count.
    case Kind::Byte: return numberAt(e, 0, order);
    case Kind::Array:
      // A text-format entry where numbers are expected is dropped.
      return e.format == EXIF_FORMAT_ASCII || e.format == EXIF_FORMAT_UNDEFINED ? nullptr : numbers(e, order);
    case Kind::Auto:
      if (e.format == EXIF_FORMAT_ASCII || e.format == EXIF_FORMAT_UNDEFINED) return textValue(e.data, e.size);
      if (e.components == 1) return numberAt(e, 0, order);
      return numbers(e, order);
  }
  return nullptr;
}

template <size_t N>
Ref<Dictionary> directory(ExifData* data, ExifIfd ifd, const Tag (&tags)[N]) {
  // A missing directory gives nil, so no key is added for it.
  ExifContent* content = data->ifd[ifd];
  if (!content) return nullptr;
  ExifByteOrder order = exif_data_get_byte_order(data);
  auto out = Dictionary::make();
  for (const Tag& t : tags) {
    ExifEntry* e = exif_content_get_entry(content, static_cast<ExifTag>(t.tag));
    if (!e) continue;
    if (Id v = entryValue(*e, t.kind, order)) out->setObject(v, t.key);
  }
  // nil when no listed tag gave a value, so no empty "{TIFF}" or "{Exif}" appears.
  return out->count() ? out : nullptr;
}

struct ExifDataDeleter {
  void operator()(ExifData* d) const { exif_data_unref(d); }
};

// Adds "{TIFF}", "{Exif}" and the orientation from an EXIF block that begins
// with "Exif\0\0".
void addExif(const std::vector<uint8_t>& block, Dictionary& props) {
  std::unique_ptr<ExifData, ExifDataDeleter> data(exif_data_new());
  if (!data) return;
  // Report what the file holds: no entries added or "fixed" on loading.
  exif_data_unset_option(data.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
  exif_data_load_data(data.get(), block.data(), static_cast<unsigned>(block.size()));
  if (auto tiff = directory(data.get(), EXIF_IFD_0, kTIFFTags)) {
    props.setObject(tiff, kImageTIFFDictionary);
    // Only a single-number Orientation reaches the top level; one stored as an array is left
    // inside "{TIFF}".
    if (auto orientation = ns::as<Number>(tiff->objectForKey("Orientation")))
      props.setObject(orientation, kImageOrientation);
  }
  if (auto exif = directory(data.get(), EXIF_IFD_EXIF, kExifTags)) props.setObject(exif, kImageExifDictionary);
}

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

}  // namespace

Ref<Dictionary> imagePropertiesAtPath(const std::string& path) {
  // An embedded NUL would cut c_str() short and open a different path, so such paths are refused.
  if (path.empty() || path.find('\0') != std::string::npos) return nullptr;
  // The "e" mode is a glibc extension that opens the file close-on-exec.
  std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "rbe"));
  if (!file) return nullptr;
  unsigned char magic[8] = {};
  size_t got = std::fread(magic, 1, sizeof magic, file.get());
  // Each header reader parses from byte 0, signature included.
  std::rewind(file.get());
  Header header;
  std::vector<uint8_t> exif;
  bool read = false;
  // A PNG signature is 8 bytes, so a shorter file cannot match; JPEG needs 3 and GIF 6.
  if (got == 8 && png_sig_cmp(magic, 0, 8) == 0) {
    read = readPngHeader(file.get(), &header, &exif);
    // The eXIf chunk holds the TIFF structure without the APP1 prefix.
    if (read && !exif.empty()) exif.insert(exif.begin(), {'E', 'x', 'i', 'f', 0, 0});
  } else if (got >= 3 && magic[0] == 0xFF && magic[1] == 0xD8 && magic[2] == 0xFF) {
    read = readJpegHeader(file.get(), &header, &exif);
  } else if (got >= 6 && (std::memcmp(magic, "GIF87a", 6) == 0 || std::memcmp(magic, "GIF89a", 6) == 0)) {
    read = readGifHeader(file.get(), &header);
  }
  if (!read || header.width == 0 || header.height == 0) return nullptr;

  auto props = Dictionary::make();
  props->setObject(ns::num(static_cast<long long>(header.width)), kImagePixelWidth);
  props->setObject(ns::num(static_cast<long long>(header.height)), kImagePixelHeight);
  props->setObject(ns::num(header.depth), kImageDepth);
  if (header.colorModel) props->setObject(ns::str(header.colorModel), kImageColorModel);
  if (header.hasAlpha) props->setObject(ns::boolean(true), kImageHasAlpha);
  if (header.dpiX > 0 && header.dpiY > 0) {
    props->setObject(ns::num(header.dpiX), kImageDPIWidth);
    props->setObject(ns::num(header.dpiY), kImageDPIHeight);
  }
  if (!exif.empty()) addExif(exif, *props);
  if (!props->objectForKey(kImageDPIWidth)) {
    // Without a resolution of its own, the one its EXIF states.
    auto tiff = ns::as<Dictionary>(props->objectForKey(kImageTIFFDictionary));
    auto x = tiff ? ns::as<Number>(tiff->objectForKey("XResolution")) : nullptr;
    auto y = tiff ? ns::as<Number>(tiff->objectForKey("YResolution")) : nullptr;
    auto unit = tiff ? ns::as<Number>(tiff->objectForKey("ResolutionUnit")) : nullptr;
    // No unit means inches; 2 is inches, 3 is centimetres, and any other value gives 0 and skips
    // the fallback. For example, XResolution 118.11 with unit 3 gives about 300 dpi.
    double scale = !unit || unit->longLongValue() == 2 ? 1 : unit->longLongValue() == 3 ? kCentimetersPerInch : 0;
    if (x && y && scale > 0 && x->doubleValue() > 0 && y->doubleValue() > 0) {
      props->setObject(ns::num(x->doubleValue() * scale), kImageDPIWidth);
      props->setObject(ns::num(y->doubleValue() * scale), kImageDPIHeight);
    }
  }
  return props;
}

}  // namespace media
