/*
 * Checks the device-fact lookups of HYHardware against a fake device whose kernel texts, numbers,
 * disk space and link addresses each test fills in, along with the carrier lookup of HYUtilNet and
 * the UUID maker of HYUtilDevice. Most tests set the machine identifier through the fixture and
 * then call the forms that take a device, comparing model codes, descriptions, numbers, camera
 * sizes, kernel figures and log output. One test installs a shared fake as the current device to
 * reach the forms without a device argument, which is why TearDown clears that installation.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <filesystem>

#include "brivel/log/HYLogger.h"
#include "brivel/utils/HYUtilDevice.h"
#include "platform/foundation/device.h"
#include "platform/foundation/sandbox.h"
#include "platform/ui/view.h"
#include "tests/support/fake_device_facts.h"
#include "tests/support/log_capture.h"

namespace {

using testing::HasSubstr;

// A fake device and the log lines written while a test runs.
class DeviceFixture : public testing::Test {
 protected:
  // Clears the device installed as current by CurrentDeviceForms, so the forms without a device
  // argument cannot go on reading a fake that a later test never set up.
  void TearDown() override { ns::DeviceFacts::setCurrentForTesting(nullptr); }
  // Sets only the machine identifier text and hands back the same fake, so successive calls in one
  // test overwrite the previous identifier while every other text and number stays as the test
  // left it.
  ns::FakeDeviceFacts& machine(const std::string& identifier) {
    device.texts["hw.machine"] = identifier;
    return device;
  }

  // Every lookup in these tests reads this fake; a text or number that a test never puts in it is
  // absent, which is how the missing-fact cases are made.
  ns::FakeDeviceFacts device;
  // Collects the log lines written during the test, which the unknown-device and camera tests
  // count and match.
  LogCapture log;
};

TEST_F(DeviceFixture, ModelTableRows) {
  // Each row gives an identifier and what every lookup should answer for it: model code, full and
  // short descriptions (nullopt when the identifier is not recognised), model number and
  // back-camera size, where {0, 0} marks a model with no size listed.
  const struct {
    const char* identifier;
    uint64_t hardware;
    std::optional<std::string> description, simple;
    float number;
    rt::Size camera;
  } rows[] = {
      {"iPhone1,1", 1, "iPhone 2G", "iPhone 2G", 1.1f, {1600, 1200}},
      {"iPhone3,2", 4, "iPhone 4 (GSM Rev. A)", "iPhone 4", 3.1f, {2592, 1936}},
      {"iPhone3,3", 5, "iPhone 4 (CDMA)", "iPhone 4", 3.3f, {2592, 1936}},
      {"iPhone6,1", 11, "iPhone 5s (GSM)", "iPhone 5s", 6.1f, {0, 0}},
      {"iPhone7,1", 13, "iPhone 6 Plus", "iPhone 6 Plus", 7.1f, {3264, 2448}},
      {"iPhone7,2", 14, "iPhone 6", "iPhone 6", 7.2f, {3264, 2448}},
      {"iPod4,1", 18, "iPod Touch (4 Gen)", "iPod Touch (4 Gen)", 4.1f, {960, 720}},
      {"iPod5,1", 19, "iPod Touch (5 Gen)", "iPod Touch (5 Gen)", 5.1f, {2440, 1605}},
      {"iPad1,2", 25, "iPad 3G", "iPad", 1.2f, {0, 0}},
      {"iPad2,2", 21, "iPad 2 (GSM)", "iPad 2", 2.2f, {872, 720}},
      {"iPad2,4", 21, "iPad 2 (WiFi Rev. A)", "iPad 2", 2.2f, {872, 720}},
      {"iPad2,5", 32, "iPad Mini (WiFi)", "iPad Mini", 2.5f, {1820, 1304}},
      {"iPad3,3", 24, "iPad 3 (Global)", "iPad 3", 3.3f, {2592, 1936}},
      {"iPad4,6", 38, "iPad Mini Retina (Wi-Fi + Cellular CN)", "iPad Mini Retina CN", 4.8f, {0, 0}},
      {"iPad4,8", 37, "iPad Mini 3 (Wi-Fi + Cellular)", "iPad Mini 3", 4.7f, {0, 0}},
      {"iPad5,3", 42, "iPad Air 2 (Wi-Fi)", "iPad Air 2", 5.3f, {1536, 2048}},
      {"iPad5,4", 43, "iPad Air 2 (Wi-Fi + Cellular)", "iPad Air 2", 5.4f, {1536, 2048}},
      {"i386", 44, "Simulator", "Simulator", 100.0f, {0, 0}},
      {"x86_64", 44, "Simulator", "Simulator", 100.0f, {0, 0}},
      {"iPhone8,1", 44, "iPhone", "iPhone", 100.0f, {0, 0}},
      {"iPod7,1", 44, "iPod", "iPod", 100.0f, {0, 0}},
      {"iPad6,7", 44, "iPad", "iPad", 100.0f, {0, 0}},
      {"iPhone", 44, "iPhone", "iPhone", 100.0f, {0, 0}},
      {"AppleTV5,3", 0, std::nullopt, std::nullopt, 200.0f, {0, 0}},
      {"aarch64", 0, std::nullopt, std::nullopt, 200.0f, {0, 0}},
      {"iphone7,2", 0, std::nullopt, std::nullopt, 200.0f, {0, 0}},  // compared exactly
  };
  // The rows fall into three groups: listed identifiers get their own code and number; unlisted
  // identifiers that begin with a known family name in its exact case, the bare "iPhone" and both
  // simulator names included, share code 44 with number 100; anything else gets code 0, no
  // descriptions and number 200.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.identifier);
    machine(r.identifier);
    EXPECT_EQ(HYHardware::hardware(device), r.hardware);
    EXPECT_EQ(HYHardware::hardwareDescription(device), r.description);
    EXPECT_EQ(HYHardware::hardwareSimpleDescription(device), r.simple);
    // The number depends only on the model code, not on the identifier text: "iPad4,6" has code 38
    // and number 4.8.
    EXPECT_EQ(HYHardware::hardwareNumber(r.hardware), r.number);
    EXPECT_EQ(HYHardware::backCameraStillImageResolutionInPixels(device), r.camera);
    // The comparison holds when the numbers are equal, so every row, the unknown ones with 200
    // included, counts as at least as good as its own code.
    EXPECT_TRUE(HYHardware::isCurrentDeviceHardwareBetterThan(device, r.hardware));
  }
}

TEST_F(DeviceFixture, ModelNumbersOutsideTheTable) {
  // Codes outside the table, from 0 and 45 up to the largest 64-bit value, get 200 like an
  // unrecognised device; only 44 gets 100.
  EXPECT_EQ(HYHardware::hardwareNumber(0), 200.0f);
  EXPECT_EQ(HYHardware::hardwareNumber(45), 200.0f);
  EXPECT_EQ(HYHardware::hardwareNumber(UINT64_MAX), 200.0f);
  EXPECT_EQ(HYHardware::hardwareNumber(44), 100.0f);

  // A larger number counts as the better hardware, so no listed device beats a code whose number
  // is 200.
  machine("iPhone4,1");  // 4.1
  EXPECT_FALSE(HYHardware::isCurrentDeviceHardwareBetterThan(device, 7));  // iPhone 5: 5.1
  EXPECT_TRUE(HYHardware::isCurrentDeviceHardwareBetterThan(device, 5));   // iPhone 4 CDMA: 3.3
  EXPECT_FALSE(HYHardware::isCurrentDeviceHardwareBetterThan(device, 0));  // unknown: 200
}

// Each look-up of an unrecognised identifier writes its own line, with no memory of an earlier
// warning.
TEST_F(DeviceFixture, UnknownDeviceIsLoggedAtEachLookUp) {
  machine("AppleTV5,3");
  EXPECT_EQ(HYHardware::hardware(device), 0u);
  ASSERT_EQ(log.lines().size(), 1u);
  // The line carries the raw identifier text after two tab indents and ends with a line feed.
  EXPECT_THAT(log.lines()[0], HasSubstr("\t\tYour device hardware string is: AppleTV5,3\n"));
  EXPECT_EQ(HYHardware::hardwareDescription(device), std::nullopt);
  EXPECT_EQ(log.lines().size(), 2u);
  // The family still sorts this identifier as a TV device although the model table does not know
  // it.
  EXPECT_EQ(HYHardware::deviceFamily(device), 3u);

  log.clear();
  machine("iPad2,4");
  HYHardware::hardware(device);
  HYHardware::hardwareDescription(device);
  // Both look-ups of a listed identifier stay silent.
  EXPECT_TRUE(log.lines().empty());
}

// A listed model without a camera size answers an empty size and logs two lines, the second naming
// the model by its full description.
TEST_F(DeviceFixture, UnlistedCameraLogsTwoLines) {
  machine("iPhone6,1");
  EXPECT_EQ(HYHardware::backCameraStillImageResolutionInPixels(device), rt::Size{});
  ASSERT_EQ(log.lines().size(), 2u);
  EXPECT_THAT(log.lines()[0], HasSubstr("resolution"));
  EXPECT_THAT(log.lines()[1], HasSubstr("\t\tYour device is: iPhone 5s (GSM)\n"));

  log.clear();
  machine("iPad5,3");
  // A listed size comes back as stored and logs nothing.
  EXPECT_EQ(HYHardware::backCameraStillImageResolutionInPixels(device), (rt::Size{1536, 2048}));
  EXPECT_TRUE(log.lines().empty());
}

// Kernel figures are read as full 64-bit numbers, so values at or above 2^31 and 2^32 come back
// unchanged.
TEST_F(DeviceFixture, KernelFiguresAreFull64BitValues) {
  device.numbers = {
      {"hw.cpufrequency", 2600000000ull},  // above 2^31
      {"hw.busfrequency", 100000000ull},
      {"hw.ncpu", 8},
      {"hw.physmem", 17179869184ull},  // 16 GiB
      {"hw.usermem", 4294967296ull},   // exactly 2^32
      {"kern.ipc.maxsockbuf", 8388608ull},
  };
  EXPECT_EQ(HYHardware::cpuFrequency(device), 2600000000ull);
  EXPECT_EQ(HYHardware::busFrequency(device), 100000000ull);
  EXPECT_EQ(HYHardware::cpuCount(device), 8u);
  EXPECT_EQ(HYHardware::totalMemory(device), 17179869184ull);
  EXPECT_EQ(HYHardware::userMemory(device), 4294967296ull);
  EXPECT_EQ(HYHardware::maxSocketBufferSize(device), 8388608ull);
  // The generic reader, given the physical-memory selector, answers the same figure as
  // totalMemory.
  EXPECT_EQ(HYHardware::getSysInfo(device, HYHardware::kSelectorPhysicalMemory), 17179869184ull);
  // The machine selector names a text, and unknown selectors name nothing.
  machine("iPhone7,2");
  // The machine selector answers 0 even with a machine text present, as do an unassigned selector
  // and a negative one.
  EXPECT_EQ(HYHardware::getSysInfo(device, HYHardware::kSelectorMachine), 0u);
  EXPECT_EQ(HYHardware::getSysInfo(device, 2), 0u);
  EXPECT_EQ(HYHardware::getSysInfo(device, -1), 0u);

  // With no numbers at all each figure reads as 0, so 0 cannot tell a missing figure from a real
  // zero.
  device.numbers.clear();
  EXPECT_EQ(HYHardware::cpuFrequency(device), 0u);
  EXPECT_EQ(HYHardware::maxSocketBufferSize(device), 0u);
}

// Text facts come back as optional strings: a name the fake does not hold, or the empty name,
// answers nullopt.
TEST_F(DeviceFixture, NamedFacts) {
  machine("iPhone7,2");
  device.texts["hw.model"] = "N61AP";
  EXPECT_EQ(HYHardware::platform(device), "iPhone7,2");
  EXPECT_EQ(HYHardware::hwmodel(device), "N61AP");
  EXPECT_EQ(HYHardware::getSysInfoByName(device, "hw.model"), "N61AP");
  EXPECT_EQ(HYHardware::getSysInfoByName(device, "kern.nosuchname"), std::nullopt);
  EXPECT_EQ(HYHardware::getSysInfoByName(device, ""), std::nullopt);

  // A 150-character identifier comes back as its first 99 characters.
  machine(std::string(150, 'x'));
  EXPECT_EQ(HYHardware::hardwareString(device), std::string(99, 'x'));
  // Without a machine text hardwareString answers an empty string while platform answers nullopt,
  // so only platform tells absence from an empty value.
  device.texts.erase("hw.machine");
  EXPECT_EQ(HYHardware::hardwareString(device), "");
  EXPECT_EQ(HYHardware::platform(device), std::nullopt);
}

// Families are numbered 0 iPhone, 1 iPod, 2 iPad, 3 TV device and 4 for everything else,
// simulators and watches included.
TEST_F(DeviceFixture, DeviceFamily) {
  const std::pair<const char*, uint64_t> cases[] = {
      {"iPhone7,2", 0}, {"iPod5,1", 1}, {"iPad4,6", 2}, {"AppleTV5,3", 3}, {"x86_64", 4}, {"Watch1,1", 4},
  };
  for (auto [identifier, family] : cases) {
    machine(identifier);
    EXPECT_EQ(HYHardware::deviceFamily(device), family) << identifier;
  }
  // With no texts at all the family falls to 4, the same as an unrecognised identifier.
  device.texts.clear();
  EXPECT_EQ(HYHardware::deviceFamily(device), 4u);
}

// Disk space comes back as boxed numbers built from the fake's file-system figures; with no
// figures both lookups answer nullptr.
TEST_F(DeviceFixture, DiskSpace) {
  device.space = ns::FileSystemSpace{64000000000ull, 12000000000ull};
  auto total = HYHardware::totalDiskSpace(device);
  auto free = HYHardware::freeDiskSpace(device);
  ASSERT_TRUE(total && free);
  EXPECT_EQ(total->unsignedLongLongValue(), 64000000000ull);
  EXPECT_EQ(free->unsignedLongLongValue(), 12000000000ull);

  device.space.reset();
  EXPECT_EQ(HYHardware::totalDiskSpace(device), nullptr);
  EXPECT_EQ(HYHardware::freeDiskSpace(device), nullptr);
}

// Only a scale of exactly 2.0 counts as retina; 3.0 and fractional scales do not.
TEST_F(DeviceFixture, RetinaMeansScaleTwoExactly) {
  const std::pair<double, bool> cases[] = {{2.0, true}, {3.0, false}, {1.0, false}, {2.5, false}};
  for (auto [scale, retina] : cases) {
    ui::Screen screen(ui::ScreenMetrics{{375, 667}, scale});
    EXPECT_EQ(HYHardware::hasRetinaDisplay(screen), retina) << scale;
  }
}

TEST_F(DeviceFixture, HardwareAddress) {
  // The six link-address bytes of "en0" are written as upper-case hex pairs joined by colons.
  device.linkAddresses["en0"] = {0x0a, 0x1b, 0x2c, 0xd3, 0xe4, 0xff};
  EXPECT_EQ(HYHardware::macaddress(device), "0A:1B:2C:D3:E4:FF");

  device.linkAddresses.clear();
  // Each failure kind prints its own fixed line on standard output and the lookup answers nullopt.
  const std::pair<ns::LinkAddressError, const char*> errors[] = {
      {ns::LinkAddressError::NoInterface, "Error: if_nametoindex error\n"},
      {ns::LinkAddressError::ListUnavailable, "Error: sysctl, take 1\n"},
      {ns::LinkAddressError::NoAddress, "Error: sysctl, take 2\n"},
  };
  for (auto [error, line] : errors) {
    // With no link addresses left, the error the fake reports decides which line is printed.
    device.missingInterface = error;
    testing::internal::CaptureStdout();
    EXPECT_EQ(HYHardware::macaddress(device), std::nullopt);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), line);
  }
}

// The forms without a device argument read the facts installed through setCurrentForTesting, here
// a shared fake.
TEST_F(DeviceFixture, CurrentDeviceForms) {
  auto fake = std::make_shared<ns::FakeDeviceFacts>();
  fake->texts["hw.machine"] = "iPad4,6";
  fake->numbers["hw.physmem"] = 3221225472ull;
  ns::DeviceFacts::setCurrentForTesting(fake);
  EXPECT_EQ(HYHardware::hardware(), 38u);
  EXPECT_EQ(HYHardware::hardwareSimpleDescription(), "iPad Mini Retina CN");
  EXPECT_EQ(HYHardware::hardwareNumber(HYHardware::hardware()), 4.8f);
  EXPECT_TRUE(HYHardware::isCurrentDeviceHardwareBetterThan(HYHardware::hardware()));
  EXPECT_EQ(HYHardware::totalMemory(), 3221225472ull);
  EXPECT_EQ(HYHardware::deviceFamily(), 2u);
}

// The carrier comes from the first five characters of the subscriber identity: a full identity and
// its bare five-digit prefix give the same name, while an unlisted prefix, fewer than five
// characters, empty text, nullopt or non-numeric text give "Unknown".
TEST(HYUtilNet, CarrierOfSubscriberIdentity) {
  const std::pair<std::optional<std::string>, const char*> cases[] = {
      {"460001234567890", "China Mobile"},
      {"46002", "China Mobile"},
      {"46007", "China Mobile"},
      {"460011234567890", "China Unicom"},
      {"46006", "China Unicom"},
      {"46003", "China Telecom"},
      {"46005", "China Telecom"},
      {"460201234567890", "China Tietong"},
      {"460041234567890", "Unknown"},
      {"46011", "Unknown"},
      {"310260000000000", "Unknown"},
      {"4600", "Unknown"},  // too short
      {"", "Unknown"},
      {std::nullopt, "Unknown"},
      {"SIM Not Inserted", "Unknown"},
  };
  for (const auto& [imsi, carrier] : cases) EXPECT_EQ(HYUtilNet::getCarrier(imsi), carrier) << imsi.value_or("nil");
}

}  // namespace

namespace {

// A UUID is 36 characters of upper-case hex digits with dashes at positions 8, 13, 18 and 23, and
// a second call gives a different text.
TEST(HYUtilDevice, CreateUUIDGivesAFreshCanonicalText) {
  const std::string first = HYUtilDevice::createUUID();
  ASSERT_EQ(first.size(), 36u);
  for (size_t i = 0; i < first.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      EXPECT_EQ(first[i], '-') << first;
    } else {
      EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(first[i])) || (first[i] >= 'A' && first[i] <= 'F'))
          << first;
    }
  }
  EXPECT_NE(HYUtilDevice::createUUID(), first);
}

}  // namespace
