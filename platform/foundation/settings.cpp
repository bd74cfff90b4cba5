#include "platform/foundation/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/json.h"
#include "platform/foundation/sandbox.h"

namespace ns {

namespace {

constexpr size_t kMaxFileBytes = size_t{1} << 20;

void logLine(const std::string& text) { dispatch::systemLog("settings: " + text); }

std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::vector<std::string> splitCommas(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= s.size()) {
    size_t comma = s.find(',', start);
    if (comma == std::string_view::npos) comma = s.size();
    std::string item = trim(s.substr(start, comma - start));
    if (!item.empty()) out.push_back(std::move(item));
    start = comma + 1;
  }
  return out;
}

std::optional<double> parseDecimal(std::string_view s) {
  std::string t = trim(s);
  if (t.empty()) return std::nullopt;
  const char* first = t.data();
  if (*first == '+') ++first;
  double v = 0;
  auto [end, ec] = std::from_chars(first, t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

const char* sourceName(int source) {
  static const char* const names[] = {"default", "file", "environment", "override"};
  return names[source];
}

}  // namespace

Settings& Settings::shared() {
  // Never destroyed: worker threads may read settings while the process exits.
  static Settings* s = new Settings;
  return *s;
}

std::string Settings::environmentName(std::string_view key) {
  std::string name = "ZOLVAN_";
  for (char c : key) {
    unsigned char u = static_cast<unsigned char>(c);
    name.push_back(std::isalnum(u) ? static_cast<char>(std::toupper(u)) : '_');
  }
  return name;
}

Ref<Dictionary> Settings::readProtectedFile(const std::string& path, bool missingIsNormal) {
  // Opened first and checked on the open descriptor, so that the file read is
  // the file checked. O_NONBLOCK keeps a FIFO from blocking the open.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    int err = errno;
    if (err == ENOENT && missingIsNormal) return nullptr;
    if (err == ELOOP)
      logLine("ignoring " + path + ": a symbolic link");
    else
      logLine("cannot open " + path + ": " + std::strerror(err));
    return nullptr;
  }
  struct stat st {};
  std::string refusal;
  if (::fstat(fd, &st) != 0)
    refusal = std::string("cannot inspect it: ") + std::strerror(errno);
  else if (!S_ISREG(st.st_mode))
    refusal = "not a regular file";
  else if (st.st_uid != ::geteuid())
    refusal = "owned by another user";
  else if ((st.st_mode & 077) != 0)
    refusal = "group or others may access it (mode must be 0600 or stricter)";
  else if (static_cast<uint64_t>(st.st_size) > kMaxFileBytes)
    refusal = "larger than 1 MiB";
  std::string bytes;
  if (refusal.empty()) {
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < bytes.size()) {
      ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    bytes.resize(got);
  }
  ::close(fd);
  if (!refusal.empty()) {
    logLine("ignoring " + path + ": " + refusal);
    return nullptr;
  }
  auto dict = as<Dictionary>(JSON::parse(bytes));
  if (!dict) {
    logLine("ignoring " + path + ": not one JSON object");
    return nullptr;
  }
  return dict;
}

void Settings::loadLocked() const {
  if (loaded_) return;
  loaded_ = true;
  defaults_ = nullptr;
  file_ = nullptr;
  if (auto path = Bundle::main()->pathForResource("settings", "json")) {
    // The built-in defaults ship with the app and hold no secret of the user,
    // so their mode is not checked; they must still be one JSON object.
    std::string bytes;
    if (FILE* f = std::fopen(path->c_str(), "rb")) {
      char buf[4096];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && bytes.size() <= kMaxFileBytes) bytes.append(buf, n);
      std::fclose(f);
    }
    defaults_ = as<Dictionary>(JSON::parse(bytes));
    if (!defaults_) logLine("the built-in defaults " + *path + " are not one JSON object");
  } else {
    logLine("no built-in defaults (resource settings.json)");
  }
  if (explicitFile_)
    file_ = readProtectedFile(*explicitFile_, false);
  else
    file_ = readProtectedFile(Sandbox::home() + "/settings.json", true);
}

std::optional<Settings::Found> Settings::find(std::string_view key) const {
  std::lock_guard lock(mutex_);
  if (auto it = overrides_.find(key); it != overrides_.end()) return Found{it->second, Source::Override};
  if (const char* env = std::getenv(environmentName(key).c_str())) return Found{str(env), Source::Environment};
  loadLocked();
  if (file_)
    if (Id v = file_->objectForKey(key)) return Found{v, Source::File};
  if (defaults_)
    if (Id v = defaults_->objectForKey(key)) return Found{v, Source::Default};
  return std::nullopt;
}

bool Settings::has(std::string_view key) const { return find(key).has_value(); }

std::string Settings::text(std::string_view key) const {
  auto found = find(key);
  if (!found || isNull(found->value)) return "";
  if (auto t = textOf(found->value)) return *t;
  if (auto a = as<Array>(found->value)) {
    std::string out;
    for (const auto& item : a->items()) {
      if (!out.empty()) out += ",";
      out += ns::describe(item);
    }
    return out;
  }
  return ns::describe(found->value);
}

double Settings::number(std::string_view key, double fallback) const {
  auto found = find(key);
  if (!found) return fallback;
  if (auto n = as<Number>(found->value)) return n->doubleValue();
  if (auto t = textOf(found->value))
    if (auto v = parseDecimal(*t)) return *v;
  logLine("the value of " + std::string(key) + " is not a number; using " + shortestDecimal(fallback));
  return fallback;
}

bool Settings::boolean(std::string_view key, bool fallback) const {
  auto found = find(key);
  if (!found) return fallback;
  if (auto n = as<Number>(found->value)) return n->doubleValue() != 0;
  if (auto t = textOf(found->value)) {
    std::string v = lower(trim(*t));
    if (v == "1" || v == "true" || v == "yes") return true;
    if (v == "0" || v == "false" || v == "no") return false;
  }
  logLine("the value of " + std::string(key) + " is not a yes/no value");
  return fallback;
}

std::vector<std::string> Settings::list(std::string_view key) const {
  auto found = find(key);
  if (!found) return {};
  if (auto a = as<Array>(found->value)) {
    std::vector<std::string> out;
    for (const auto& item : a->items()) {
      std::string t = trim(textOf(item).value_or(ns::describe(item)));
      if (!t.empty()) out.push_back(std::move(t));
    }
    return out;
  }
  if (auto t = textOf(found->value)) return splitCommas(*t);
  return {};
}

void Settings::useSettingsFile(std::optional<std::string> path) {
  std::lock_guard lock(mutex_);
  ++generation_;
  explicitFile_ = std::move(path);
  loaded_ = false;
}

void Settings::reload() {
  std::lock_guard lock(mutex_);
  ++generation_;
  loaded_ = false;
}

void Settings::setCommandLineValue(const std::string& key, std::string value) {
  std::lock_guard lock(mutex_);
  ++generation_;
  overrides_[key] = str(std::move(value));
}

void Settings::setOverrideForTesting(const std::string& key, Id value) {
  std::lock_guard lock(mutex_);
  ++generation_;
  if (value)
    overrides_[key] = std::move(value);
  else
    overrides_.erase(key);
}

void Settings::clearOverridesForTesting() {
  std::lock_guard lock(mutex_);
  ++generation_;
  overrides_.clear();
}

std::string Settings::describe() const {
  std::map<std::string, int> keys;
  {
    std::lock_guard lock(mutex_);
    loadLocked();
    for (const auto* dict : {defaults_.get(), file_.get()})
      if (dict)
        for (const auto& e : dict->entries())
          if (auto k = textOf(e.key)) keys[*k] = 0;
    for (const auto& [k, v] : overrides_) keys[k] = 0;
  }
  std::string out;
  for (auto& [k, source] : keys) {
    auto found = find(k);
    if (!found) continue;
    out += k + " (" + sourceName(static_cast<int>(found->source)) + ")\n";
  }
  return out;
}

}  // namespace ns
