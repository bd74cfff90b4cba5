// Whole files read and written by name in one directory (the Documents
// directory when none is given), and a file written piece by piece through an
// output stream.
//
// Threads: one caller at a time. The object properties have locked (atomic)
// accessors, as on the platform, but the stream writes are not synchronised.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/stream.h"
#include "platform/foundation/value.h"
#include "platform/runtime/runtime.h"

class HYFileArchiver : public rt::Object {
  RT_CLASS(HYFileArchiver, rt::Object)
 public:
  // init: no directory (Documents), no data.
  HYFileArchiver() = default;
  // initWithDirPath: keeps a copy of the directory text.
  explicit HYFileArchiver(std::optional<std::string> dirPath) : m_DirPath(std::move(dirPath)) {}
  // Releasing the archiver closes an open stream.
  ~HYFileArchiver() override;

  // The file of a name: in the directory, or in Documents without one.
  std::string getPathFilePathWithName(std::string_view name) const;

  // Drops the data read before; then reads the named file whole and keeps it
  // as filedata. Nil for a missing name or a missing or unreadable file.
  rt::Ref<ns::Data> readPathFileWithName(std::optional<std::string_view> name);
  // Writes the data to the named file atomically; false for a missing name or
  // data, or a failed write. No directory is created.
  bool writePathFileForName_withData(std::optional<std::string_view> name, const rt::Ref<ns::Data>& data);

  // Closes an open stream, then opens one to the named file, appending or
  // replacing; false only for a missing name (a stream that cannot open shows
  // at its first write).
  bool writePathFileUsingStreamStartWithName_append(std::optional<std::string_view> name, bool append);
  // Writes all the bytes through the open stream, counting them in
  // streamDataSize. False for missing or empty data or no open stream; a
  // failed write is logged, closes the stream and answers false.
  bool writePathFileUsingStreamWithData(const rt::Ref<ns::Data>& data);
  // Closes and drops the stream, if any; streamDataSize becomes 0.
  void writePathFileUsingStreamClose();

  rt::Ref<ns::Data> filedata() const;
  void setFiledata(rt::Ref<ns::Data> data);
  rt::Ref<ns::Data> writedata() const;
  void setWritedata(rt::Ref<ns::Data> data);
  rt::Ref<ns::OutputStream> stream() const;
  void setStream(rt::Ref<ns::OutputStream> stream);
  int64_t streamDataSize() const;
  void setStreamDataSize(int64_t size);

  const std::optional<std::string>& dirPath() const { return m_DirPath; }

 private:
  const std::optional<std::string> m_DirPath;
  mutable std::mutex m_mutex;  // guards the property values
  rt::Ref<ns::Data> m_filedata;
  rt::Ref<ns::Data> m_writedata;
  rt::Ref<ns::OutputStream> m_stream;
  int64_t m_streamDataSize = 0;
};
