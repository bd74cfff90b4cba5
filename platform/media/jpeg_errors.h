// libjpeg's error manager for the codecs here: its exit jumps back to the
// call that began the work instead of ending the process as the library's
// default does, and warnings are not printed. A function that sets the jump
// point (setjmp(manager.jump)) keeps only trivially destructible locals after
// it.
#pragma once

// libjpeg's header needs the standard C declarations first.
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace media::detail {

struct JpegErrorManager {
  jpeg_error_mgr base;
  jmp_buf jump;
};

inline void jpegErrorExit(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegErrorManager*>(info->err)->jump, 1);
}
inline void jpegEmitMessage(j_common_ptr, int) {}

// The manager ready to be set as a codec's err.
inline jpeg_error_mgr* useJpegErrorManager(JpegErrorManager& manager) {
  jpeg_error_mgr* errors = jpeg_std_error(&manager.base);
  manager.base.error_exit = jpegErrorExit;
  manager.base.emit_message = jpegEmitMessage;
  return errors;
}

}  // namespace media::detail
