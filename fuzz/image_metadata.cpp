// Image files from outside: the metadata reader (PNG and JPEG headers, EXIF
// through libexif) and the PNG decoder. A decoded image must have the size
// it claims, stay under the pixel cap and survive a round trip through the
// encoder unchanged.
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "fuzz/fuzz_check.h"
#include "platform/media/image_metadata.h"
#include "platform/media/png_codec.h"

namespace {

// The reader takes a path: each input goes into one memory file, named
// through /proc so that nothing touches the disk.
int memoryFile() {
  static int fd = ::memfd_create("image", MFD_CLOEXEC);
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fd = memoryFile();
  FUZZ_CHECK(fd >= 0, "a memory file");
  FUZZ_CHECK(::ftruncate(fd, 0) == 0 && ::pwrite(fd, data, size, 0) == static_cast<ssize_t>(size), "the input stored");
  auto props = media::imagePropertiesAtPath("/proc/self/fd/" + std::to_string(fd));
  if (props) {
    auto width = ns::as<ns::Number>(props->objectForKey(media::kImagePixelWidth));
    FUZZ_CHECK(width && width->longLongValue() > 0, "an image has a width");
  }

  auto bitmap = media::decodePNG({data, size});
  if (bitmap) {
    FUZZ_CHECK(bitmap->isValid(), "the pixels fill the image");
    FUZZ_CHECK(uint64_t{bitmap->width} * bitmap->height <= media::kMaxPixels, "under the pixel cap");
    auto png = media::encodePNG(*bitmap);
    FUZZ_CHECK(png, "a decoded image encodes");
    auto again = media::decodePNG(*png);
    FUZZ_CHECK(again && again->pixels == bitmap->pixels, "the round trip keeps every pixel");
  }
  return 0;
}
