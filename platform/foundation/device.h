// Facts about the machine the app runs on, answered by a replaceable source:
// the system's own (uname, /proc, /sys, sysconf, statvfs, getifaddrs) or
// one that a test installs.
//
// Facts are named as the platform's kernel names them:
//   texts:   "hw.machine" (the model identifier), "hw.model", "kern.ostype",
//            "kern.osrelease", "kern.version", "kern.hostname"
//   numbers: "hw.ncpu", "hw.physmem", "hw.usermem" (bytes), "hw.cpufrequency",
//            "hw.busfrequency" (Hz), "kern.ipc.maxsockbuf" (bytes)
// Numbers are full 64-bit values. A name the source does not know, or a fact
// it cannot read, answers nullopt. Sources keep no state between calls and may
// be asked from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace ns {

// Total and free bytes of one file system.
struct FileSystemSpace {
  uint64_t size = 0;
  uint64_t freeSize = 0;
  bool operator==(const FileSystemSpace&) const = default;
};

using LinkAddress = std::array<uint8_t, 6>;

// Why an interface's link-layer address could not be had.
enum class LinkAddressError {
  NoInterface,      // no interface of that name
  ListUnavailable,  // the interface list could not be read
  NoAddress,        // the interface has no six-byte link-layer address
};

class DeviceFacts {
 public:
  virtual ~DeviceFacts() = default;

  // A named fact as text; numbers answer their decimal form.
  virtual std::optional<std::string> text(std::string_view name) const = 0;
  // A named numeric fact; text facts answer nullopt.
  virtual std::optional<uint64_t> number(std::string_view name) const = 0;
  // The file system that holds `path`.
  virtual std::optional<FileSystemSpace> fileSystemSpace(const std::string& path) const = 0;
  virtual std::variant<LinkAddress, LinkAddressError> linkAddress(const std::string& interface) const = 0;

  // The operating system's version ("kern.osrelease"), "" when unknown.
  std::string systemVersion() const;
  // The system version read as a number, as the platform reads "8.1" as
  // 8.1: its leading decimal number; 0 when it has none.
  double systemVersionNumber() const;

  // The source in use: the system's unless a test installed another.
  static std::shared_ptr<const DeviceFacts> current();
  // nullptr goes back to the system's source.
  static void setCurrentForTesting(std::shared_ptr<const DeviceFacts> facts);
};

// The running system's facts. `root` prefixes the /proc and /sys paths read,
// so that tests can point it at files of their own; "" reads the real ones.
class SystemDeviceFacts final : public DeviceFacts {
 public:
  explicit SystemDeviceFacts(std::string root = "") : root_(std::move(root)) {}

  std::optional<std::string> text(std::string_view name) const override;
  std::optional<uint64_t> number(std::string_view name) const override;
  std::optional<FileSystemSpace> fileSystemSpace(const std::string& path) const override;
  std::variant<LinkAddress, LinkAddressError> linkAddress(const std::string& interface) const override;

  // Readers of the kernel's text files, public for tests.
  // A "Key:  <n> kB" line of /proc/meminfo, in bytes.
  static std::optional<uint64_t> meminfoBytes(std::string_view meminfo, std::string_view key);
  // The first "cpu MHz : <decimal>" line of /proc/cpuinfo, in Hz.
  static std::optional<uint64_t> cpuinfoHz(std::string_view cpuinfo);
  // A file that holds one unsigned decimal number (blanks around it allowed).
  static std::optional<uint64_t> decimalFile(std::string_view content);

 private:
  std::optional<std::string> readFile(const std::string& path) const;
  std::string root_;
};

}  // namespace ns
