// The platform's image-metadata reader: the properties of the first image in
// a PNG, JPEG or GIF file, under the platform's keys.
//
//   "PixelWidth", "PixelHeight"   numbers
//   "Depth"                       bits per sample
//   "ColorModel"                  "RGB", "Gray" or "CMYK"
//   "HasAlpha"                    true, for an image with an alpha channel
//                                 or a transparent colour (absent otherwise)
//   "DPIWidth", "DPIHeight"       when the file states its resolution
//   "Orientation"                 the EXIF orientation, when there is one
//   "{TIFF}"                      the EXIF data's main directory (Make, Model,
//                                 Orientation, XResolution, DateTime, ...)
//   "{Exif}"                      its Exif directory (ExposureTime, FNumber,
//                                 ISOSpeedRatings, ExifVersion,
//                                 DateTimeOriginal, PixelXDimension, ...)
//
// EXIF comes from a JPEG's APP1 segment or a PNG's eXIf chunk and is read
// with libexif; the headers with libjpeg, libpng and giflib. A GIF's size is
// its logical screen's, its depth 8 and its colour model RGB, with
// "HasAlpha" when its first image has a transparent colour. Texts that are not
// valid UTF-8 and values of unknown tags are left out. The file is read only
// as far as the metadata goes.
#pragma once

#include <string>

#include "platform/foundation/value.h"

namespace media {

inline constexpr const char* kImagePixelWidth = "PixelWidth";
inline constexpr const char* kImagePixelHeight = "PixelHeight";
inline constexpr const char* kImageDepth = "Depth";
inline constexpr const char* kImageColorModel = "ColorModel";
inline constexpr const char* kImageHasAlpha = "HasAlpha";
inline constexpr const char* kImageDPIWidth = "DPIWidth";
inline constexpr const char* kImageDPIHeight = "DPIHeight";
inline constexpr const char* kImageOrientation = "Orientation";
inline constexpr const char* kImageTIFFDictionary = "{TIFF}";
inline constexpr const char* kImageExifDictionary = "{Exif}";

inline constexpr const char* kColorModelRGB = "RGB";
inline constexpr const char* kColorModelGray = "Gray";
inline constexpr const char* kColorModelCMYK = "CMYK";

// Nil when the file cannot be opened or holds no PNG, JPEG or GIF whose
// header (for a GIF: up to its first image) can be read.
rt::Ref<ns::Dictionary> imagePropertiesAtPath(const std::string& path);

}  // namespace media
