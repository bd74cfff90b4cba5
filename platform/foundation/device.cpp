/*
 * Answers device facts asked for by sysctl-style names ("hw.ncpu", "kern.osrelease") from Linux
 * sources: uname, sysconf, files under /proc and /sys, statvfs and getifaddrs.
 * DeviceFacts::current() creates one SystemDeviceFacts on first use and shares it through a
 * mutex-guarded pointer, which tests swap with setCurrentForTesting. SystemDeviceFacts reads every
 * file through readFile, which prefixes root_, and hands the content to static parsers
 * (meminfoBytes, cpuinfoHz, decimalFile) that work on plain text. text() answers the kern.* names
 * and the model from uname and files, and turns any other name into number()'s value written in
 * decimal.
 */
#include "platform/foundation/device.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>

#include "platform/foundation/value.h"

namespace ns {

namespace {

std::string_view trim(std::string_view s) {
  const char* blanks = " \t\r\n";
  size_t b = s.find_first_not_of(blanks);
  // An all-blank or empty text trims to an empty view.
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(blanks);
  return s.substr(b, e - b + 1);
}

// Rejects an empty text, a sign, trailing characters and a value that overflows 64 bits.
std::optional<uint64_t> parseUnsigned(std::string_view s) {
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || s.empty() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<uint64_t> checkedMultiply(uint64_t a, uint64_t b) {
  // Nullopt when the product would overflow; a zero factor gives 0.
  if (b != 0 && a > std::numeric_limits<uint64_t>::max() / b) return std::nullopt;
  return a * b;
}

// The lines of a text, one at a time.
template <class F>
void forEachLine(std::string_view text, F&& f) {
  // The callback returns true to stop. A last line without a newline is still passed; a final
  // newline adds no empty line after it.
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (f(line)) return;
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

std::optional<uint64_t> sysconfValue(int name) {
  long v = ::sysconf(name);
  // sysconf answers -1 for an error or an unknown limit; 0 is refused too, since no such count or
  // size can be zero.
  if (v <= 0) return std::nullopt;
  return static_cast<uint64_t>(v);
}

struct SharedSource {
  std::mutex mutex;
  // Handed out as shared_ptr, so a caller keeps its facts alive even after a test replaces them.
  std::shared_ptr<const DeviceFacts> facts;
};
SharedSource& shared() {
  static auto* s = new SharedSource;  // read until exit, also from the crash path
  return *s;
}

}  // namespace

// Empty text when uname fails.
std::string DeviceFacts::systemVersion() const { return text("kern.osrelease").value_or(""); }

double DeviceFacts::systemVersionNumber() const { return String(systemVersion()).doubleValue(); }

std::shared_ptr<const DeviceFacts> DeviceFacts::current() {
  auto& s = shared();
  std::lock_guard lock(s.mutex);
  if (!s.facts) s.facts = std::make_shared<SystemDeviceFacts>();
  return s.facts;
}

void DeviceFacts::setCurrentForTesting(std::shared_ptr<const DeviceFacts> facts) {
  auto& s = shared();
  // Declared before the lock, so the replaced facts are destroyed only after the lock is released.
  std::shared_ptr<const DeviceFacts> old;
  std::lock_guard lock(s.mutex);
  old.swap(s.facts);
  s.facts = std::move(facts);
}

// ---------------------------------------------------------------------------

std::optional<uint64_t> SystemDeviceFacts::meminfoBytes(std::string_view meminfo, std::string_view key) {
  // Only the first line that starts with the key is used: "MemTotal:   16384 kB" gives 16384 ×
  // 1024 = 16,777,216 bytes. Bad digits or a unit other than "kB" on that line answer nullopt
  // without looking further.
  std::optional<uint64_t> result;
  forEachLine(meminfo, [&](std::string_view line) {
    // The colon must follow the key directly, so "MemFree" does not match a "MemFreeX:" line.
    if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != ':') return false;
    std::string_view rest = trim(line.substr(key.size() + 1));
    size_t blank = rest.find_first_of(" \t");
    std::string_view digits = rest.substr(0, blank);
    std::string_view unit = blank == std::string_view::npos ? std::string_view() : trim(rest.substr(blank));
    auto v = parseUnsigned(digits);
    if (!v) return true;
    if (unit.empty()) {
      result = v;
    } else if (unit == "kB") {
      result = checkedMultiply(*v, 1024);
    }
    return true;
  });
  return result;
}

std::optional<uint64_t> SystemDeviceFacts::cpuinfoHz(std::string_view cpuinfo) {
  // Only the first "cpu MHz" line counts; an unreadable value on it answers nullopt.
  std::optional<uint64_t> result;
  forEachLine(cpuinfo, [&](std::string_view line) {
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || trim(line.substr(0, colon)) != "cpu MHz") return false;
    std::string_view value = trim(line.substr(colon + 1));
    double mhz = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), mhz);
    if (ec == std::errc() && end == value.data() + value.size() && std::isfinite(mhz) && mhz > 0 &&
        mhz < 1e12) {
      // "2400.000" becomes 2,400,000,000 Hz; the 1e12 MHz bound keeps the product (at most 1e18)
      // within uint64.
      result = static_cast<uint64_t>(std::llround(mhz * 1e6));
    }
    return true;
  });
  return result;
}

std::optional<uint64_t> SystemDeviceFacts::decimalFile(std::string_view content) {
  return parseUnsigned(trim(content));
}

std::optional<std::string> SystemDeviceFacts::readFile(const std::string& path) const {
  // root_ is prepended to every path, so a test can answer from a directory tree of its own.
  std::ifstream in(root_ + path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  // bad() marks a failed read, as opposed to merely reaching the end of the file.
  if (in.bad()) return std::nullopt;
  return out.str();
}

std::optional<std::string> SystemDeviceFacts::text(std::string_view name) const {
  // kern.ipc.maxsockbuf is a number from /proc, so it skips the uname branch; other kern.* names
  // uname does not give answer nullopt.
  if (name.starts_with("kern.") && name != "kern.ipc.maxsockbuf") {
    struct utsname u {};
    if (::uname(&u) != 0) return std::nullopt;
    if (name == "kern.ostype") return std::string(u.sysname);
    if (name == "kern.osrelease") return std::string(u.release);
    if (name == "kern.version") return std::string(u.version);
    if (name == "kern.hostname") return std::string(u.nodename);
    return std::nullopt;
  }
  if (name == "hw.machine") {
    struct utsname u {};
    if (::uname(&u) != 0) return std::nullopt;
    return std::string(u.machine);
  }
  if (name == "hw.model") {
    // The firmware's product name on PCs, the device tree's model on boards.
    if (auto s = readFile("/sys/class/dmi/id/product_name")) {
      std::string_view t = trim(*s);
      if (!t.empty()) return std::string(t);
    }
    if (auto s = readFile("/proc/device-tree/model")) {
      // Building from c_str() cuts the text at its first NUL byte.
      std::string t(trim(std::string_view(s->c_str())));  // NUL-terminated
      if (!t.empty()) return t;
    }
    return std::nullopt;
  }
  // Any other known number comes back in decimal: eight processors give "8".
  if (auto n = number(name)) return std::to_string(*n);
  return std::nullopt;
}

std::optional<uint64_t> SystemDeviceFacts::number(std::string_view name) const {
  // Counts configured processors, which may include offline ones.
  if (name == "hw.ncpu") return sysconfValue(_SC_NPROCESSORS_CONF);
  if (name == "hw.physmem") {
    // MemTotal is preferred; without it the size is physical pages × page size.
    if (auto s = readFile("/proc/meminfo")) {
      if (auto v = meminfoBytes(*s, "MemTotal")) return v;
    }
    auto pages = sysconfValue(_SC_PHYS_PAGES);
    auto size = sysconfValue(_SC_PAGESIZE);
    if (!pages || !size) return std::nullopt;
    return checkedMultiply(*pages, *size);
  }
  if (name == "hw.usermem") {
    auto s = readFile("/proc/meminfo");
    if (!s) return std::nullopt;
    // MemFree answers only when MemAvailable is absent.
    if (auto v = meminfoBytes(*s, "MemAvailable")) return v;
    return meminfoBytes(*s, "MemFree");
  }
  if (name == "hw.cpufrequency") {
    // The nominal maximum where the kernel has a frequency driver (kHz),
    // else the frequency the first processor reports.
    if (auto s = readFile("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq")) {
      // The file is in kHz: 3,600,000 becomes 3,600,000,000 Hz.
      if (auto khz = decimalFile(*s)) return checkedMultiply(*khz, 1000);
    }
    // Whatever /proc/cpuinfo yields, including nullopt, is the answer.
    if (auto s = readFile("/proc/cpuinfo")) return cpuinfoHz(*s);
    return std::nullopt;
  }
  if (name == "kern.ipc.maxsockbuf") {
    // The largest receive buffer a socket may ask for.
    if (auto s = readFile("/proc/sys/net/core/rmem_max")) return decimalFile(*s);
    return std::nullopt;
  }
  // "hw.busfrequency": Linux keeps no such figure.
  return std::nullopt;
}

std::optional<FileSystemSpace> SystemDeviceFacts::fileSystemSpace(const std::string& path) const {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
  // Free space uses f_bavail, the blocks open to unprivileged users, not f_bfree; an overflowing
  // product answers nullopt.
  auto size = checkedMultiply(st.f_blocks, st.f_frsize);
  auto freeSize = checkedMultiply(st.f_bavail, st.f_frsize);
  if (!size || !freeSize) return std::nullopt;
  return FileSystemSpace{*size, *freeSize};
}

std::variant<LinkAddress, LinkAddressError> SystemDeviceFacts::linkAddress(const std::string& interface) const {
  // Checking the name first tells a missing interface apart from one without a hardware address.
  if (::if_nametoindex(interface.c_str()) == 0) return LinkAddressError::NoInterface;
  struct ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return LinkAddressError::ListUnavailable;
  std::variant<LinkAddress, LinkAddressError> result = LinkAddressError::NoAddress;
  for (struct ifaddrs* it = list; it; it = it->ifa_next) {
    // AF_PACKET entries carry the link-layer address; the first one of this interface with a
    // 6-byte address is taken.
    if (!it->ifa_name || interface != it->ifa_name || !it->ifa_addr || it->ifa_addr->sa_family != AF_PACKET)
      continue;
    const auto* ll = reinterpret_cast<const struct sockaddr_ll*>(it->ifa_addr);
    if (ll->sll_halen != 6) continue;
    LinkAddress bytes{};
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = ll->sll_addr[i];
    result = bytes;
    break;
  }
  ::freeifaddrs(list);
  return result;
}

}  // namespace ns
