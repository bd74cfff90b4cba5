/*
 * Builds paths under Documents, tests and removes files, and takes URL and path texts apart. Every
 * URL helper except getFileNameWithUrl goes through splitUrl. That helper parses the text, makes
 * it absolute, and slices the absolute string into prefix, raw path and suffix. A caller can then
 * change only the path and join the three back together. joinPath is the single joining rule, used
 * by dataPath and appendToPath_FileName.
 */
#include "brivel/files/HYUtilFile.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "brivel/log/HYLogger.h"
#include "platform/foundation/sandbox.h"
#include "platform/net/escape.h"
#include "platform/net/url.h"

namespace {

// c_str would end such a path at its first NUL, so stat would test a different path.
bool hasNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// An absolute URL text cut around its path: what comes before, the raw path,
// and what follows (parameters, query, fragment).
struct UrlParts {
  std::string prefix, path, suffix;
  rt::Ref<net::URL> url;
};

std::optional<UrlParts> splitUrl(std::string_view text) {
  auto given = net::URL::URLWithString(text);
  if (!given) return std::nullopt;
  auto url = given->absoluteURL();
  const std::string& abs = url->absoluteString();
  size_t start = 0, length = 0;
  // The raw path range comes first. Without one, the empty path starts after the net location or,
  // failing that, after the scheme and its ":" (the +1).
  if (auto r = url->rangeOfComponent(net::URL::Component::Path)) {
    start = r->location;
    length = r->length;
  } else if (auto n = url->rangeOfComponent(net::URL::Component::NetLocation)) {
    start = n->location + n->length;
  } else if (auto s = url->rangeOfComponent(net::URL::Component::Scheme)) {
    start = s->location + s->length + 1;
  }
  // Clamping keeps both substr calls inside the absolute text, whatever ranges were reported.
  start = std::min(start, abs.size());
  length = std::min(length, abs.size() - start);
  return UrlParts{abs.substr(0, start), abs.substr(start, length), abs.substr(start + length), url};
}

// The path without trailing "/", except that the root stays "/".
std::string_view trimTrailingSlashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

}  // namespace

// Example: "a/" joined with "/b/" gives "a///b/", which collapses to "a/b/" and then drops its
// trailing slash, giving "a/b". An empty base with "/" stays "/".
std::string HYUtilFile::joinPath(std::string_view base, std::string_view component) {
  std::string joined;
  if (base.empty()) {
    joined = component;
  } else {
    joined.reserve(base.size() + component.size() + 1);
    joined.append(base);
    joined.push_back('/');
    joined.append(component);
  }
  std::string out;
  out.reserve(joined.size());
  for (char c : joined) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out.push_back(c);
  }
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::string HYUtilFile::getDocumentPath() { return ns::Sandbox::documents(); }

std::string HYUtilFile::dataPath(std::string_view name) { return joinPath(getDocumentPath(), name); }

bool HYUtilFile::isExist(std::optional<std::string_view> path) {
  // Empty and NUL-holding paths are answered false without a system call.
  if (!path || path->empty() || hasNul(*path)) return false;
  struct stat st;
  return ::stat(std::string(*path).c_str(), &st) == 0;
}

void HYUtilFile::deleteFile(std::optional<std::string_view> path) {
  if (!isExist(path)) return;
  std::error_code ec;
  // The error_code form reports failure instead of throwing. remove_all removes a symbolic link
  // itself, not what it points to.
  std::filesystem::remove_all(std::filesystem::path(std::string(*path)), ec);
  if (ec) {
    HYLogF("删除文件失败");
  } else {
    HYLogF("删除文件成功");
  }
}

std::optional<std::string> HYUtilFile::getRemoteDirUrlWithUrl(std::string_view url) {
  auto parts = splitUrl(url);
  if (!parts) return std::nullopt;
  std::string_view path = trimTrailingSlashes(parts->path);
  std::string dir;
  if (path == "/" || path.empty()) {
    // The root has no parent; it stays the root.
    dir = parts->url->host() ? "/" : std::string(path);
  } else {
    size_t slash = path.rfind('/');
    // Example: "/a/b.png" has its last slash at index 2, giving "/a/". A path with no slash is
    // dropped entirely.
    dir = slash == std::string_view::npos ? "" : std::string(path.substr(0, slash + 1));
  }
  return parts->prefix + dir + parts->suffix;
}

std::optional<std::string> HYUtilFile::getRelativePathWithUrl(std::string_view url) {
  auto parts = splitUrl(url);
  if (!parts) return std::nullopt;
  // Slashes are trimmed before decoding, so "/a%20b/" gives "/a b".
  return net::removePercentEscapes(trimTrailingSlashes(parts->path));
}

std::optional<std::string> HYUtilFile::getFileNameWithUrl(std::string_view url) {
  auto parsed = net::URL::URLWithString(url);
  if (!parsed) return std::nullopt;
  return parsed->lastPathComponent();
}

std::string HYUtilFile::getFilenameWithPath(std::string_view path) {
  std::string_view trimmed = trimTrailingSlashes(path);
  // A path of only slashes, such as "///", trims to "/" and is answered as is. A path with no
  // slash is its own file name.
  if (trimmed == "/") return "/";
  size_t slash = trimmed.rfind('/');
  return std::string(slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1));
}

std::string HYUtilFile::appendToPath_FileName(std::string_view path, std::optional<std::string_view> name) {
  // Answering early keeps a trailing "/" on the path, which joinPath would drop.
  if (!name || name->empty()) return std::string(path);
  return joinPath(path, *name);
}

std::optional<std::string> HYUtilFile::appendToUrl_FileName(std::string_view url,
                                                            std::optional<std::string_view> name) {
  // Only a missing name returns the text untouched, even an invalid URL. An empty name still adds
  // a trailing "/".
  if (!name) return std::string(url);
  HYLogF("~~~~~~~~~~~~~~~~~~~~~ %@, %@", std::string(url), std::string(*name));
  auto parts = splitUrl(url);
  if (!parts) return std::nullopt;
  std::string path = parts->path;
  if (path.empty() || path.back() != '/') path.push_back('/');
  // The name is plain text: characters that would end the path or start an
  // escape are escaped too.
  path += net::addPercentEscapes(*name, ";?#%");
  return parts->prefix + path + parts->suffix;
}

RT_DEFINE_CLASS_PLAIN(HYUtilFile)
