/*
 * Checks the device-facts source, which answers named facts such as hw.physmem or kern.osrelease
 * as numbers or text. Static parsers for meminfo, cpuinfo and single-number files are tested on
 * literal text. A fixture writes fake /proc and /sys files under a temporary root and builds a
 * SystemDeviceFacts on it, so fallbacks can be forced by removing or rewriting files. One test
 * compares answers on the real machine with uname and sysconf, and the last shows
 * DeviceFacts::current can be replaced by a fake and restored with nullptr.
 */
#include "platform/foundation/device.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <limits>

#include "tests/support/fake_device_facts.h"
#include "tests/support/temp_home.h"

namespace fs = std::filesystem;

namespace {

TEST(DeviceFactsParsing, MeminfoLines) {
  const std::string meminfo =
      "MemTotal:       67108864 kB\n"
      "MemFree:         1048576 kB\n"
      "MemAvailable:   33554432 kB\n"
      "HugePages_Total:       7\n"
      "Huge:   99999999999999999999 kB\n"
      "Bad:   12x kB\n";
  const struct {
    const char* key;
    std::optional<uint64_t> bytes;
  } cases[] = {
      {"MemTotal", 68719476736ull},  // 64 GiB: far beyond 32 bits
      {"MemAvailable", 34359738368ull},
      {"MemFree", 1073741824ull},
      {"HugePages_Total", 7},  // no unit: the number itself
      {"Mem", std::nullopt},   // a key is matched whole, not as a prefix
      {"Swap", std::nullopt},
      {"Huge", std::nullopt},  // does not fit 64 bits
      {"Bad", std::nullopt},
  };
  // Values with a kB unit are multiplied by 1024: 67108864 kB gives 68719476736 bytes.
  for (const auto& c : cases) {
    EXPECT_EQ(ns::SystemDeviceFacts::meminfoBytes(meminfo, c.key), c.bytes) << c.key;
  }
  // 2^64 / 1024 kB would overflow once turned into bytes.
  EXPECT_EQ(ns::SystemDeviceFacts::meminfoBytes("MemTotal: 18014398509481984 kB\n", "MemTotal"), std::nullopt);
}

TEST(DeviceFactsParsing, CpuinfoFrequency) {
  const struct {
    const char* text;
    std::optional<uint64_t> hz;
  } cases[] = {
      {"processor\t: 0\ncpu MHz\t\t: 2599.998\ncache size\t: 512 KB\n", 2599998000ull},
      {"cpu MHz : 4700.000\ncpu MHz : 800.000\n", 4700000000ull},  // the first processor's
      {"cpu MHz\t: 800\n", 800000000ull},
      {"processor\t: 0\nBogoMIPS\t: 50.00\n", std::nullopt},  // boards without the line
      {"cpu MHz\t: fast\n", std::nullopt},
      {"cpu MHz\t: -5\n", std::nullopt},
      {"", std::nullopt},
  };
  // MHz with a fraction is scaled to whole hertz, 2599.998 giving 2599998000; only the first cpu
  // MHz line counts, and negative or non-numeric values give nothing.
  for (const auto& c : cases) EXPECT_EQ(ns::SystemDeviceFacts::cpuinfoHz(c.text), c.hz) << c.text;
}

TEST(DeviceFactsParsing, DecimalFiles) {
  EXPECT_EQ(ns::SystemDeviceFacts::decimalFile("212992\n"), 212992u);
  EXPECT_EQ(ns::SystemDeviceFacts::decimalFile("  5000000 "), 5000000u);
  EXPECT_EQ(ns::SystemDeviceFacts::decimalFile(""), std::nullopt);
  // Apart from surrounding whitespace the text must be a single number, so two numbers are
  // refused.
  EXPECT_EQ(ns::SystemDeviceFacts::decimalFile("12 34"), std::nullopt);
  // A minus sign is refused rather than wrapped into a large unsigned value.
  EXPECT_EQ(ns::SystemDeviceFacts::decimalFile("-1"), std::nullopt);
}

// A system source reading /proc and /sys files of the test's own.
class SystemFactsFixture : public testing::Test {
 protected:
  void SetUp() override {
    root = scratch_.path();
  }
  void put(const std::string& path, const std::string& content) {
    // path begins with a slash and is appended to root, so /proc/meminfo lands inside the scratch
    // directory; parents are created first.
    fs::create_directories(fs::path(root + path).parent_path());
    std::ofstream(root + path, std::ios::binary) << content;
  }
  std::string root;
  TempDir scratch_{"device-facts-test"};
};

TEST_F(SystemFactsFixture, NumbersComeFromTheKernelFiles) {
  put("/proc/meminfo", "MemTotal:       8388608 kB\nMemFree:  100 kB\nMemAvailable:   4194304 kB\n");
  put("/proc/cpuinfo", "cpu MHz\t\t: 2599.998\n");
  put("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", "5000000\n");
  put("/proc/sys/net/core/rmem_max", "4194304\n");
  // With this root every kernel file read comes from the test tree.
  ns::SystemDeviceFacts facts(root);

  EXPECT_EQ(facts.number("hw.physmem"), 8589934592ull);  // 8 GiB
  // hw.usermem is MemAvailable in bytes: 4194304 kB is 4294967296.
  EXPECT_EQ(facts.number("hw.usermem"), 4294967296ull);
  // The driver's nominal maximum (kHz) wins over what cpuinfo reports.
  EXPECT_EQ(facts.number("hw.cpufrequency"), 5000000000ull);
  // rmem_max is taken as written, with no unit scaling.
  EXPECT_EQ(facts.number("kern.ipc.maxsockbuf"), 4194304u);
  // A numeric fact also answers as decimal text.
  EXPECT_EQ(facts.text("hw.physmem"), "8589934592");
  EXPECT_EQ(facts.number("hw.busfrequency"), std::nullopt);
  EXPECT_EQ(facts.number("hw.machine"), std::nullopt);  // a text fact
  EXPECT_EQ(facts.text("no.such.fact"), std::nullopt);
  EXPECT_EQ(facts.number("no.such.fact"), std::nullopt);

  // Without a frequency driver the processor's own report serves; without
  // MemAvailable the free memory does.
  fs::remove(root + "/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq");
  put("/proc/meminfo", "MemTotal:       8388608 kB\nMemFree:  100 kB\n");
  EXPECT_EQ(facts.number("hw.cpufrequency"), 2599998000ull);
  // With MemAvailable gone, MemFree's 100 kB gives 102400 bytes.
  EXPECT_EQ(facts.number("hw.usermem"), 102400u);
}

TEST_F(SystemFactsFixture, MissingFilesAnswerNothing) {
  ns::SystemDeviceFacts facts(root);
  EXPECT_EQ(facts.number("hw.cpufrequency"), std::nullopt);
  EXPECT_EQ(facts.number("hw.usermem"), std::nullopt);
  EXPECT_EQ(facts.number("kern.ipc.maxsockbuf"), std::nullopt);
  EXPECT_EQ(facts.text("hw.model"), std::nullopt);
  // Physical memory falls back to the page count.
  auto pages = static_cast<uint64_t>(sysconf(_SC_PHYS_PAGES));
  auto pageSize = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  // Both sides use the same sysconf values, so the equality is exact.
  EXPECT_EQ(facts.number("hw.physmem"), pages * pageSize);
}

TEST_F(SystemFactsFixture, ModelText) {
  ns::SystemDeviceFacts facts(root);
  // The length 24 keeps the trailing zero bytes in the file, which the reader must drop.
  put("/proc/device-tree/model", std::string("Raspberry Pi 4 Model B\0", 24));
  EXPECT_EQ(facts.text("hw.model"), "Raspberry Pi 4 Model B");
  put("/sys/class/dmi/id/product_name", "ThinkPad X1\n");
  // Once the DMI product name exists it is preferred over the device-tree model, and its newline
  // is trimmed.
  EXPECT_EQ(facts.text("hw.model"), "ThinkPad X1");
}

TEST(SystemDeviceFacts, AnswersForThisMachine) {
  ns::SystemDeviceFacts facts;
  struct utsname u {};
  ASSERT_EQ(uname(&u), 0);
  // Expected values come straight from uname and sysconf on the machine running the test.
  EXPECT_EQ(facts.text("hw.machine"), std::string(u.machine));
  EXPECT_EQ(facts.text("kern.osrelease"), std::string(u.release));
  // systemVersion is the kernel release string.
  EXPECT_EQ(facts.systemVersion(), std::string(u.release));
  EXPECT_EQ(facts.number("hw.ncpu"), static_cast<uint64_t>(sysconf(_SC_NPROCESSORS_CONF)));
  EXPECT_GT(facts.number("hw.physmem").value_or(0), 0u);

  auto space = facts.fileSystemSpace("/");
  ASSERT_TRUE(space);
  EXPECT_GT(space->size, 0u);
  EXPECT_LE(space->freeSize, space->size);
  // A path that does not exist gives no space figures at all.
  EXPECT_EQ(facts.fileSystemSpace("/no/such/directory/anywhere"), std::nullopt);

  auto missing = facts.linkAddress("nosuchif0");
  ASSERT_TRUE(std::holds_alternative<ns::LinkAddressError>(missing));
  // An unknown interface yields the NoInterface error rather than an empty address.
  EXPECT_EQ(std::get<ns::LinkAddressError>(missing), ns::LinkAddressError::NoInterface);
}

TEST(DeviceFactsSource, CurrentCanBeReplacedAndRestored) {
  auto fake = std::make_shared<ns::FakeDeviceFacts>();
  fake->texts["hw.machine"] = "iPhone7,2";
  fake->texts["kern.osrelease"] = "8.1";
  fake->numbers["hw.physmem"] = 3221225472ull;
  // The fake serves every caller of DeviceFacts::current until replaced.
  ns::DeviceFacts::setCurrentForTesting(fake);
  EXPECT_EQ(ns::DeviceFacts::current()->text("hw.machine"), "iPhone7,2");
  EXPECT_EQ(ns::DeviceFacts::current()->systemVersion(), "8.1");
  // A fact held only as a number still answers as text, formatted from that number.
  EXPECT_EQ(ns::DeviceFacts::current()->text("hw.physmem"), "3221225472");
  // A fact absent from the fake is absent, not taken from the real system.
  EXPECT_EQ(ns::DeviceFacts::current()->text("hw.model"), std::nullopt);

  // nullptr puts the system source back.
  ns::DeviceFacts::setCurrentForTesting(nullptr);
  struct utsname u {};
  ASSERT_EQ(uname(&u), 0);
  EXPECT_EQ(ns::DeviceFacts::current()->text("hw.machine"), std::string(u.machine));
}

}  // namespace
