/*
 * Reads and writes whole files by name in an optional directory, and writes one file in pieces
 * through an output stream. A whole read is kept in filedata. A streamed write runs as start, any
 * number of writes, then close, and the open stream and the count of bytes written through it sit
 * in the properties. Each accessor holds the mutex only while it copies or replaces one value, so
 * a sequence of calls, such as a write updating the count, is not one step.
 */
#include "brivel/files/HYFileArchiver.h"

#include "brivel/files/HYUtilFile.h"
#include "brivel/log/HYLogger.h"
#include "platform/foundation/file_manager.h"
#include "platform/foundation/file_util.h"

HYFileArchiver::~HYFileArchiver() {
  // The owner's data slot is cleared at release too; the stream is closed.
  if (m_stream) m_stream->close();
}

std::string HYFileArchiver::getPathFilePathWithName(std::string_view name) const {
  if (m_DirPath) return HYUtilFile::appendToPath_FileName(*m_DirPath, name);
  return HYUtilFile::dataPath(name);
}

rt::Ref<ns::Data> HYFileArchiver::readPathFileWithName(std::optional<std::string_view> name) {
  // Cleared first, so a missing name or an unreadable file leaves filedata nil rather than the
  // previous file's bytes.
  setFiledata(nullptr);
  if (!name) return nullptr;
  std::string file = getPathFilePathWithName(*name);
  if (HYUtilFile::isExist(file)) {
    if (auto bytes = ns::readWholeFile(file)) setFiledata(ns::Data::make(std::move(*bytes)));
  }
  return filedata();
}

bool HYFileArchiver::writePathFileForName_withData(std::optional<std::string_view> name,
                                                   const rt::Ref<ns::Data>& data) {
  if (!name || !data) return false;
  std::string file = getPathFilePathWithName(*name);
  // Writes cut off by an earlier process left their temporaries here.
  ns::removeStaleTemporariesOnce(ns::pathDeletingLastComponent(file));
  return ns::writeFileAtomically(file, data->bytes());
}

bool HYFileArchiver::writePathFileUsingStreamStartWithName_append(std::optional<std::string_view> name,
                                                                  bool append) {
  if (!name) return false;
  // Closing first also sets streamDataSize to 0, so the count covers what this stream writes, not
  // the file's size when appending.
  writePathFileUsingStreamClose();
  auto out = ns::OutputStream::outputStreamToFileAtPath(getPathFilePathWithName(*name), append);
  setStream(out);
  out->open();
  return true;
}

bool HYFileArchiver::writePathFileUsingStreamWithData(const rt::Ref<ns::Data>& data) {
  // The stream reference is copied once; the loop keeps writing to that stream even if the
  // property is replaced meanwhile.
  auto out = stream();
  if (!data || data->length() == 0 || !out) return false;
  const uint8_t* next = data->bytes().data();
  size_t left = data->length();
  // write may take fewer bytes than asked, so the loop advances by what it took: 10 bytes taken as
  // 4 and then 6 need two calls.
  while (left > 0) {
    int64_t written = out->write(next, left);
    // Zero counts as failure as well, which keeps the loop from spinning; closing drops the
    // stream, so later writes answer false until a new start.
    if (written <= 0) {
      HYLogF("stream err:%@", out->streamError());
      writePathFileUsingStreamClose();
      return false;
    }
    setStreamDataSize(streamDataSize() + written);
    next += written;
    left -= static_cast<size_t>(written);
  }
  return true;
}

void HYFileArchiver::writePathFileUsingStreamClose() {
  rt::Ref<ns::OutputStream> out;
  {
    std::lock_guard lock(m_mutex);
    out = std::move(m_stream);
    m_stream = nullptr;
    m_streamDataSize = 0;
  }
  if (out) out->close();
}

rt::Ref<ns::Data> HYFileArchiver::filedata() const {
  std::lock_guard lock(m_mutex);
  return m_filedata;
}
void HYFileArchiver::setFiledata(rt::Ref<ns::Data> data) {
  std::lock_guard lock(m_mutex);
  m_filedata = std::move(data);
}
rt::Ref<ns::Data> HYFileArchiver::writedata() const {
  std::lock_guard lock(m_mutex);
  return m_writedata;
}
void HYFileArchiver::setWritedata(rt::Ref<ns::Data> data) {
  std::lock_guard lock(m_mutex);
  m_writedata = std::move(data);
}
rt::Ref<ns::OutputStream> HYFileArchiver::stream() const {
  std::lock_guard lock(m_mutex);
  return m_stream;
}
void HYFileArchiver::setStream(rt::Ref<ns::OutputStream> stream) {
  std::lock_guard lock(m_mutex);
  m_stream = std::move(stream);
}
int64_t HYFileArchiver::streamDataSize() const {
  std::lock_guard lock(m_mutex);
  return m_streamDataSize;
}
void HYFileArchiver::setStreamDataSize(int64_t size) {
  std::lock_guard lock(m_mutex);
  m_streamDataSize = size;
}

RT_DEFINE_CLASS_PLAIN(HYFileArchiver)
