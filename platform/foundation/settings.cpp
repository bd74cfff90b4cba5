/*
 * Answers setting look-ups from four layered sources: look-ups take overrides first, then the
 * environment, then the settings file, then the built-in defaults. The two files are read lazily,
 * under the mutex, by loadLocked on the first look-up after construction, reload() or
 * useSettingsFile(). Values in the file or environment are checked against the kind of the key's
 * default, and values that do not fit are dropped or skipped. The typed readers turn whatever
 * find() returns into texts, numbers, flags or lists. Every mutator bumps generation_ so that
 * readers can tell when cached results are stale.
 */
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

// The loop runs while start <= size, so the piece after the last comma is also taken. For "a, ,b,"
// the pieces are "a", " ", "b" and "", and only {"a","b"} are kept; an empty text gives an empty
// list.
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

// from_chars rejects a leading '+', so it is skipped here. The whole trimmed text must be
// consumed: " +2.5 " gives 2.5, and "2.5x" gives nothing. Overflow ("1e400") or a non-finite
// result ("inf") also gives nothing.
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

// Indexed by the Source enum's order (Default, File, Environment, Override), which describe()
// casts to int.
const char* sourceName(int source) {
  static const char* const names[] = {"default", "file", "environment", "override"};
  return names[source];
}

// The same six words that boolean() accepts, compared after trimming and lowering.
bool isFlagText(const std::string& text) {
  std::string v = lower(trim(text));
  return v == "1" || v == "true" || v == "yes" || v == "0" || v == "false" || v == "no";
}

// The kind of a key's built-in default, which the other sources must fit.
enum class Kind { Text, Number, Flag, List, Other };

// A boolean Number counts as a flag, so a default of true makes the key a Flag, while a default of
// 0 makes it a Number.
Kind kindOf(const Id& value) {
  if (as<String>(value)) return Kind::Text;
  if (auto n = as<Number>(value)) return n->isBool() ? Kind::Flag : Kind::Number;
  if (as<Array>(value)) return Kind::List;
  return Kind::Other;
}

const char* kindName(Kind kind) {
  switch (kind) {
    case Kind::Text:
      return "a text";
    case Kind::Number:
      return "a number";
    case Kind::Flag:
      return "true or false";
    case Kind::List:
      return "a list of texts";
    case Kind::Other:
      break;
  }
  return "a value";
}

// A file's value (JSON) as the reads of its kind take it.
bool fits(Kind kind, const Id& value) {
  // A Flag accepts any Number, since boolean() reads non-zero as true. A List accepts a text,
  // which is split at commas, or an array whose every item is a text.
  auto text = textOf(value);
  switch (kind) {
    case Kind::Text:
      return text.has_value();
    case Kind::Number: {
      auto n = as<Number>(value);
      return (n && !n->isBool() && std::isfinite(n->doubleValue())) || (text && parseDecimal(*text));
    }
    case Kind::Flag:
      return as<Number>(value) || (text && isFlagText(*text));
    case Kind::List: {
      if (text) return true;
      auto a = as<Array>(value);
      if (!a) return false;
      for (const auto& item : a->items())
        if (!textOf(item)) return false;
      return true;
    }
    case Kind::Other:
      return true;
  }
  return true;
}

// An environment value (always a text).
bool textFits(Kind kind, const std::string& text) {
  // Text and List keys accept any environment text, because list() splits a text at commas.
  if (kind == Kind::Number) return parseDecimal(text).has_value();
  if (kind == Kind::Flag) return isFlagText(text);
  return true;
}

}  // namespace

Settings& Settings::shared() {
  // Never destroyed: worker threads may read settings while the process exits.
  static Settings* s = new Settings;
  return *s;
}

// Every byte that is not alphanumeric becomes '_', so "api.caFile" gives ZOLVAN_API_CAFILE, and
// "a.b" and "a_b" share one variable.
std::string Settings::environmentName(std::string_view key) {
  std::string name = "ZOLVAN_";
  for (char c : key) {
    unsigned char u = static_cast<unsigned char>(c);
    name.push_back(std::isalnum(u) ? static_cast<char>(std::toupper(u)) : '_');
  }
  return name;
}

Ref<Dictionary> Settings::readProtectedFile(const std::string& path, bool missingIsNormal, std::string* refusal) {
  // Reports the reason once, either into *refusal or as a log line, and yields nil.
  auto refuse = [&](const std::string& reason) -> Ref<Dictionary> {
    if (refusal)
      *refusal = reason;
    else
      logLine("ignoring " + path + ": " + reason);
    return nullptr;
  };
  // Opened first and checked on the open descriptor, so that the file read is
  // the file checked. O_NONBLOCK keeps a FIFO from blocking the open.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    int err = errno;
    // When the home's file is missing, nil comes back without a refusal, so
    // useSettingsFile(nullopt) answers nullopt for it.
    if (err == ENOENT && missingIsNormal) return nullptr;
    // O_NOFOLLOW makes the open fail with ELOOP when the last path component is a symbolic link.
    if (err == ELOOP) return refuse("a symbolic link");
    return refuse(std::string("cannot open it: ") + std::strerror(err));
  }
  struct stat st {};
  std::string reason;
  // The checks run in order, and only the first one that fails gives the reason.
  if (::fstat(fd, &st) != 0)
    reason = std::string("cannot inspect it: ") + std::strerror(errno);
  else if (S_ISDIR(st.st_mode))
    reason = "a directory, not a file";
  else if (!S_ISREG(st.st_mode))
    reason = "not a regular file";
  else if (st.st_uid != ::geteuid())
    reason = "owned by another user";
  else if ((st.st_mode & 077) != 0)
    reason = "group or others may access it (mode must be 0600 or stricter)";
  else if (static_cast<uint64_t>(st.st_size) > kMaxFileBytes)
    reason = "larger than 1 MiB";
  std::string bytes;
  if (reason.empty()) {
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    // The loop reads up to the size fstat reported and retries on EINTR. If the file shrank, it
    // stops at end of file and the bytes are cut to what was read.
    while (got < bytes.size()) {
      ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) reason = std::string("cannot read it: ") + std::strerror(errno);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    bytes.resize(got);
  }
  ::close(fd);
  if (!reason.empty()) return refuse(reason);
  // Text that parses to an array or a scalar is refused, just like text that does not parse.
  auto dict = as<Dictionary>(JSON::parse(bytes));
  if (!dict) return refuse("not one JSON object");
  return dict;
}

void Settings::loadLocked(std::string* refusal) const {
  // loaded_ is set before reading, so a failed read is not retried until reload() or
  // useSettingsFile() clears it.
  if (loaded_) return;
  loaded_ = true;
  // Clearing the refused environment values makes each refusal get logged again after a reload.
  refusedEnvironment_.clear();
  defaults_ = nullptr;
  file_ = nullptr;
  if (auto path = Bundle::main()->pathForResource("settings", "json")) {
    // The built-in defaults ship with the app and hold no secret of the user,
    // so their mode is not checked; they must still be one JSON object.
    std::string bytes;
    // An unreadable resource leaves the bytes empty; they then do not parse to a dictionary and
    // are logged below.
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
  // Without an explicit file, Sandbox::home() also creates the home's directories if they are
  // missing.
  filePath_ = explicitFile_ ? *explicitFile_ : Sandbox::home() + "/settings.json";
  file_ = readProtectedFile(filePath_, !explicitFile_, refusal);
  // This must run after both dictionaries are set, because it compares the file's values with the
  // defaults.
  refuseMistypedFileValuesLocked(filePath_);
}

void Settings::refuseMistypedFileValuesLocked(const std::string& path) const {
  if (!defaults_ || !file_) return;
  for (const Id& key : file_->allKeys()) {
    Id preset = defaults_->objectForKey(key);
    // For example, if the default is 30 and the file holds "abc", the key is removed here and
    // find() falls through to 30.
    if (!preset) continue;  // a key without a default takes any value
    Kind kind = kindOf(preset);
    if (fits(kind, file_->objectForKey(key))) continue;
    std::string name = textOf(key).value_or("");
    logLine(path + ": the value of " + name + " is not " + kindName(kind) + "; the default is used");
    file_->removeObjectForKey(key);
  }
}

bool Settings::environmentValueFitsLocked(std::string_view key, const std::string& value) const {
  Id preset = defaults_ ? defaults_->objectForKey(key) : nullptr;
  if (!preset) return true;
  Kind kind = kindOf(preset);
  // A fitting value erases the key's record, so a later bad value is logged afresh.
  if (textFits(kind, value)) {
    refusedEnvironment_.erase(std::string(key));
    return true;
  }
  // One line per key and value, however often the key is read.
  auto [it, fresh] = refusedEnvironment_.try_emplace(std::string(key), value);
  // A repeated refusal of the same value stays silent, but a change (from "abc" to "def", say)
  // logs again.
  if (fresh || it->second != value) {
    it->second = value;
    logLine(environmentName(key) + " is not " + kindName(kind) + "; the default is used");
  }
  return false;
}

std::optional<Settings::Found> Settings::find(std::string_view key) const {
  std::lock_guard lock(mutex_);
  // Overrides are checked before loadLocked, so answering them never reads a file.
  if (auto it = overrides_.find(key); it != overrides_.end()) return Found{it->second, Source::Override};
  loadLocked();
  // The environment is read on every look-up and is never cached.
  if (const char* env = std::getenv(environmentName(key).c_str()))
    if (environmentValueFitsLocked(key, env)) return Found{str(env), Source::Environment};
  if (file_)
    if (Id v = file_->objectForKey(key)) return Found{v, Source::File};
  if (defaults_)
    if (Id v = defaults_->objectForKey(key)) return Found{v, Source::Default};
  return std::nullopt;
}

bool Settings::has(std::string_view key) const { return find(key).has_value(); }

std::string Settings::text(std::string_view key) const {
  auto found = find(key);
  // JSON null and unset keys both give "". Array items are joined with describe() and are not
  // trimmed.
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
  // This logs on every call. A value reaches here only when it was not checked against a default:
  // an override, or a file or environment value of a key that has no default.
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
      // A non-text item is described instead of dropped, and items that trim to empty are skipped.
      std::string t = trim(textOf(item).value_or(ns::describe(item)));
      if (!t.empty()) out.push_back(std::move(t));
    }
    return out;
  }
  if (auto t = textOf(found->value)) return splitCommas(*t);
  return {};
}

std::optional<std::string> Settings::useSettingsFile(std::optional<std::string> path) {
  std::lock_guard lock(mutex_);
  // loaded_ is cleared so that loadLocked runs now and its refusal is captured rather than logged.
  ++generation_;
  explicitFile_ = std::move(path);
  loaded_ = false;
  std::string refusal;
  loadLocked(&refusal);
  if (refusal.empty()) return std::nullopt;
  return refusal;
}

std::string Settings::filePath() const {
  std::lock_guard lock(mutex_);
  loadLocked();
  return filePath_;
}

// Without defaults, every file key is listed. A key that is not a text is listed as "".
std::vector<std::string> Settings::unknownFileKeys() const {
  std::lock_guard lock(mutex_);
  loadLocked();
  std::vector<std::string> out;
  if (!file_) return out;
  for (const Id& key : file_->allKeys()) {
    std::string name = textOf(key).value_or("");
    if (!defaults_ || !defaults_->objectForKey(key)) out.push_back(std::move(name));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Only marks the files stale; the next look-up reads them again.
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

std::string Settings::originOf(std::string_view key) const {
  // find() takes and releases the mutex itself; the mutex is taken again only for filePath_,
  // because it is not recursive.
  auto found = find(key);
  if (!found) return "";
  switch (found->source) {
    case Source::Default:
      return "the built-in defaults";
    case Source::File: {
      std::lock_guard lock(mutex_);
      return "the settings file " + filePath_;
    }
    case Source::Environment:
      return environmentName(key);
    case Source::Override:
      return "the command line";
  }
  return "";
}

std::string Settings::describe() const {
  // Key names come from the files and the overrides only, so a key set only in the environment is
  // not listed.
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
    // Called after the lock is released, because find() locks. The source shown is the winning
    // one, which may be the environment.
    auto found = find(k);
    if (!found) continue;
    out += k + " (" + sourceName(static_cast<int>(found->source)) + ")\n";
  }
  return out;
}

}  // namespace ns
