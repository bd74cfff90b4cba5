/*
 * Writes a file through a raw POSIX descriptor and tracks the stream state. open moves NotOpen to
 * Open or Error, write forwards to write(2), and close releases the descriptor. Open and write
 * failures both go through failWith, which closes the descriptor and records errno as a
 * POSIX-domain error.
 */
#include "platform/foundation/stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ns {

OutputStream::OutputStream(std::string path, bool append) : path_(std::move(path)), append_(append) {}

OutputStream::~OutputStream() { close(); }

void OutputStream::failWith(int err, const std::string& what) {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  status_ = Status::Error;
  error_ = Error::make(kPOSIXErrorDomain, err, what + ": " + std::strerror(err));
}

void OutputStream::open() {
  // Only a fresh stream opens; after close or an error this does nothing.
  if (status_ != Status::NotOpen) return;
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append_ ? O_APPEND : O_TRUNC);
  fd_ = ::open(path_.c_str(), flags, 0644);
  if (fd_ < 0) {
    failWith(errno, "The operation couldn't be completed (" + path_ + ")");
    return;
  }
  status_ = Status::Open;
}

int64_t OutputStream::write(const uint8_t* buffer, size_t length) {
  if (status_ != Status::Open || fd_ < 0) return -1;
  if (length == 0) return 0;
  for (;;) {
    ssize_t n = ::write(fd_, buffer, length);
    if (n >= 0) return n;
    // A signal interrupting the call is retried, not reported.
    if (errno == EINTR) continue;
    failWith(errno, "The operation couldn't be completed (" + path_ + ")");
    return -1;
  }
}

void OutputStream::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  // An Error state survives close, so streamError stays meaningful.
  if (status_ != Status::Error) status_ = Status::Closed;
}

}  // namespace ns

RT_DEFINE_CLASS_PLAIN(ns::OutputStream)
