// Documents-relative paths, existence tests, deletion, and the path and URL
// pieces of a file name. Class operations only; no state.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/runtime/runtime.h"

class HYUtilFile : public rt::Object {
  RT_CLASS(HYUtilFile, rt::Object)
 public:
  // The app's Documents directory, computed at every call.
  static std::string getDocumentPath();
  // The Documents directory joined with the name as one more path component.
  static std::string dataPath(std::string_view name);

  // False for a missing or empty path (the file system is not asked);
  // otherwise whether something exists at the path as given (a link is
  // followed).
  static bool isExist(std::optional<std::string_view> path);
  // Removes whatever is at the path (a directory with its content) and logs
  // the outcome; nothing for a missing path.
  static void deleteFile(std::optional<std::string_view> path);

  // The URL without its last path component, as an absolute URL text
  // ("http://h/a/b.png" gives "http://h/a/"); nullopt when the text is no
  // valid URL.
  static std::optional<std::string> getRemoteDirUrlWithUrl(std::string_view url);
  // The URL's path, percent-decoded, without a trailing "/" (except for the
  // root); nullopt when the text is no valid URL.
  static std::optional<std::string> getRelativePathWithUrl(std::string_view url);
  // The last component of the URL's path; nullopt when the text is no valid
  // URL.
  static std::optional<std::string> getFileNameWithUrl(std::string_view url);
  // The last path component ("/a/b/" gives "b", "/" gives "/").
  static std::string getFilenameWithPath(std::string_view path);
  // The path joined with the name as one more path component; the path
  // unchanged when the name is missing or empty.
  static std::string appendToPath_FileName(std::string_view path, std::optional<std::string_view> name);
  // The URL text unchanged when the name is missing; otherwise logs both and
  // answers the URL with the name (percent-escaped) appended as one more path
  // component, as an absolute URL text. Nullopt when the text is no valid URL.
  static std::optional<std::string> appendToUrl_FileName(std::string_view url, std::optional<std::string_view> name);

  // Joins a path component the way the platform's paths do: one "/" between
  // the parts, repeated "/" collapsed and a trailing "/" dropped (the root
  // stays "/"); an empty base gives the component alone.
  static std::string joinPath(std::string_view base, std::string_view component);
};
