// Output streams to a file, for writing a file piece by piece. An append
// stream adds to the end of the file, a replacing one empties it first; both
// write in place (not atomically: whole-file writes use
// writeFileAtomically). A stream that cannot open reports it at its first
// write: write answers -1 and streamError tells why.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/foundation/value.h"

namespace ns {

class OutputStream final : public rt::Object {
  RT_CLASS_NAMED(OutputStream, "NSOutputStream", rt::Object)
 public:
  // The platform's stream states.
  enum class Status { NotOpen = 0, Opening = 1, Open = 2, Reading = 3, Writing = 4, AtEnd = 5, Closed = 6, Error = 7 };

  OutputStream(std::string path, bool append);
  static Ref<OutputStream> outputStreamToFileAtPath(std::string path, bool append) {
    return std::make_shared<OutputStream>(std::move(path), append);
  }
  ~OutputStream() override;

  // Opens the file (created with mode 0644 when missing). A failure moves
  // the stream to the error state.
  void open();
  // Bytes written (possibly fewer than asked), or -1 when the stream is not
  // open or the write failed.
  int64_t write(const uint8_t* buffer, size_t length);
  void close();

  Status streamStatus() const { return status_; }
  // The error of the failed open or write (POSIX domain, errno code, the
  // system's text); nil while nothing failed.
  Ref<Error> streamError() const { return error_; }
  const std::string& path() const { return path_; }

 private:
  void failWith(int err, const std::string& what);

  std::string path_;
  bool append_;
  int fd_ = -1;
  Status status_ = Status::NotOpen;
  Ref<Error> error_;
};

inline constexpr const char* kPOSIXErrorDomain = "NSPOSIXErrorDomain";

}  // namespace ns
