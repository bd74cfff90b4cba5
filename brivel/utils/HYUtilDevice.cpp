/*
 * Answers device facts by reading named values from a device-facts source and by matching the
 * model identifier against fixed tables. Each public operation comes in a pair: one takes a
 * source, and the other fetches the current source through withCurrent, which keeps that source
 * alive for the whole call. Model questions go through lookUp, and the hardware value it returns
 * then indexes the model-number and camera tables. Kernel figures map a selector to a fact name
 * and read that fact as a number. The carrier and identifier helpers at the end read no device at
 * all.
 */
#include "brivel/utils/HYUtilDevice.h"

#include <cstdio>

#include "brivel/log/HYLogger.h"
#include "platform/foundation/sandbox.h"
#include "platform/foundation/uuid.h"
#include "platform/ui/view.h"

namespace HYHardware {

namespace {

// One recognised identifier. Its hardware value is the index into kModelNumbers and kCameras, and
// it carries both a full name and a short name.
struct Model {
  const char* identifier;
  uint64_t hardware;
  const char* description;
  const char* simpleDescription;
};

// Tested in this order; the first equal identifier answers.
constexpr Model kModels[] = {
    {"iPhone1,1", 1, "iPhone 2G", "iPhone 2G"},
    {"iPhone1,2", 2, "iPhone 3G", "iPhone 3G"},
    {"iPhone2,1", 3, "iPhone 3GS", "iPhone 3GS"},
    {"iPhone3,1", 4, "iPhone 4 (GSM)", "iPhone 4"},
    {"iPhone3,2", 4, "iPhone 4 (GSM Rev. A)", "iPhone 4"},
    {"iPhone3,3", 5, "iPhone 4 (CDMA)", "iPhone 4"},
    {"iPhone4,1", 6, "iPhone 4S", "iPhone 4S"},
    {"iPhone5,1", 7, "iPhone 5 (GSM)", "iPhone 5"},
    {"iPhone5,2", 8, "iPhone 5 (Global)", "iPhone 5"},
    {"iPhone5,3", 9, "iPhone 5C (GSM)", "iPhone 5C"},
    {"iPhone5,4", 10, "iPhone 5C (Global)", "iPhone 5C"},
    {"iPhone6,1", 11, "iPhone 5s (GSM)", "iPhone 5s"},
    {"iPhone6,2", 12, "iPhone 5s (Global)", "iPhone 5s"},
    {"iPhone7,1", 13, "iPhone 6 Plus", "iPhone 6 Plus"},
    {"iPhone7,2", 14, "iPhone 6", "iPhone 6"},
    {"iPod1,1", 15, "iPod Touch (1 Gen)", "iPod Touch (1 Gen)"},
    {"iPod2,1", 16, "iPod Touch (2 Gen)", "iPod Touch (2 Gen)"},
    {"iPod3,1", 17, "iPod Touch (3 Gen)", "iPod Touch (3 Gen)"},
    {"iPod4,1", 18, "iPod Touch (4 Gen)", "iPod Touch (4 Gen)"},
    {"iPod5,1", 19, "iPod Touch (5 Gen)", "iPod Touch (5 Gen)"},
    {"iPad1,1", 20, "iPad (WiFi)", "iPad"},
    {"iPad1,2", 25, "iPad 3G", "iPad"},
    {"iPad2,1", 22, "iPad 2 (WiFi)", "iPad 2"},
    {"iPad2,2", 21, "iPad 2 (GSM)", "iPad 2"},
    {"iPad2,3", 23, "iPad 2 (CDMA)", "iPad 2"},
    {"iPad2,4", 21, "iPad 2 (WiFi Rev. A)", "iPad 2"},
    {"iPad2,5", 32, "iPad Mini (WiFi)", "iPad Mini"},
    {"iPad2,6", 31, "iPad Mini (GSM)", "iPad Mini"},
    {"iPad2,7", 33, "iPad Mini (CDMA)", "iPad Mini"},
    {"iPad3,1", 26, "iPad 3 (WiFi)", "iPad 3"},
    {"iPad3,2", 27, "iPad 3 (CDMA)", "iPad 3"},
    {"iPad3,3", 24, "iPad 3 (Global)", "iPad 3"},
    {"iPad3,4", 29, "iPad 4 (WiFi)", "iPad 4"},
    {"iPad3,5", 28, "iPad 4 (CDMA)", "iPad 4"},
    {"iPad3,6", 30, "iPad 4 (Global)", "iPad 4"},
    {"iPad4,1", 39, "iPad Air (WiFi)", "iPad Air"},
    {"iPad4,2", 40, "iPad Air (WiFi+GSM)", "iPad Air"},
    {"iPad4,3", 41, "iPad Air (WiFi+CDMA)", "iPad Air"},
    {"iPad4,4", 34, "iPad Mini Retina (WiFi)", "iPad Mini Retina"},
    {"iPad4,5", 35, "iPad Mini Retina (WiFi+CDMA)", "iPad Mini Retina"},
    {"iPad4,6", 38, "iPad Mini Retina (Wi-Fi + Cellular CN)", "iPad Mini Retina CN"},
    {"iPad4,7", 36, "iPad Mini 3 (Wi-Fi)", "iPad Mini 3"},
    {"iPad4,8", 37, "iPad Mini 3 (Wi-Fi + Cellular)", "iPad Mini 3"},
    {"iPad5,3", 42, "iPad Air 2 (Wi-Fi)", "iPad Air 2"},
    {"iPad5,4", 43, "iPad Air 2 (Wi-Fi + Cellular)", "iPad Air 2"},
    {"i386", kHardwareSimulator, "Simulator", "Simulator"},
    {"x86_64", kHardwareSimulator, "Simulator", "Simulator"},
};

// Model numbers by hardware value 1...43 (index 0 unused).
constexpr float kModelNumbers[44] = {
    0,    1.1f, 1.2f, 2.1f, 3.1f, 3.3f, 4.1f, 5.1f, 5.2f, 5.3f, 5.4f,  //  0-10
    6.1f, 6.2f, 7.1f, 7.2f, 1.1f, 2.1f, 3.1f, 4.1f, 5.1f, 1.1f,        // 11-20
    2.2f, 2.1f, 2.3f, 3.3f, 1.2f, 3.1f, 3.2f, 3.5f, 3.4f, 3.6f,        // 21-30
    2.6f, 2.5f, 2.7f, 4.4f, 4.5f, 4.6f, 4.7f, 4.8f, 4.1f, 4.2f,        // 31-40
    4.3f, 5.3f, 5.4f,                                                  // 41-43
};

// Back camera sizes by hardware value 1...43; zero where none is listed.
constexpr rt::Size kCameras[44] = {
    {0, 0},       {1600, 1200}, {1600, 1200}, {2048, 1536}, {2592, 1936}, {2592, 1936},  //  0-5
    {3264, 2448}, {3264, 2448}, {3264, 2448}, {3264, 2448}, {3264, 2448},                //  6-10
    {0, 0},       {0, 0},       {3264, 2448}, {3264, 2448},                              // 11-14
    {0, 0},       {0, 0},       {0, 0},       {960, 720},   {2440, 1605},                // 15-19
    {0, 0},       {872, 720},   {872, 720},   {872, 720},   {2592, 1936},                // 20-24
    {0, 0},       {2592, 1936}, {2592, 1936}, {2592, 1936}, {2592, 1936}, {2592, 1936},  // 25-30
    {1820, 1304}, {1820, 1304}, {1820, 1304},                                            // 31-33
    {0, 0},       {0, 0},       {0, 0},       {0, 0},       {0, 0},                      // 34-38
    {0, 0},       {0, 0},       {0, 0},                                                  // 39-41
    {1536, 2048}, {1536, 2048},                                                          // 42-43
};

constexpr const char* kFamilies[] = {"iPhone", "iPod", "iPad"};

// The row for an identifier: a table row, a family row, or nothing (logged).
struct Match {
  // The defaults, kHardwareUnknown with no names, are exactly what an unmatched identifier gets
  // back.
  uint64_t hardware = kHardwareUnknown;
  std::optional<std::string> description, simpleDescription;
};

// An exact row in kModels is tried first, then a family prefix, and otherwise the identifier is
// logged. Example: an identifier that starts with a family prefix but is absent from kModels gets
// hardware value 44 and the prefix itself as both names.
Match lookUp(const Device& device) {
  std::string id = hardwareString(device);
  for (const Model& m : kModels) {
    if (id == m.identifier) return {m.hardware, m.description, m.simpleDescription};
  }
  for (const char* family : kFamilies) {
    if (id.starts_with(family)) return {kHardwareSimulator, family, family};
  }
  logMessage(id);
  return {};
}

// Stores the shared source in keep, so the returned reference is valid only while keep lives.
const Device& currentDevice(std::shared_ptr<const Device>& keep) {
  keep = ns::DeviceFacts::current();
  return *keep;
}

// Runs f with the current source, kept alive for the call.
template <class F>
auto withCurrent(F&& f) {
  // Declared before the call so that the source outlives f, including any reference f uses until
  // it returns.
  std::shared_ptr<const Device> keep;
  return f(currentDevice(keep));
}

// Maps a selector to its named fact. Any other selector gives nullptr, which getSysInfo turns into
// 0.
const char* selectorName(int selector) {
  switch (selector) {
    case kSelectorMachine:
      return "hw.machine";
    case kSelectorCpuCount:
      return "hw.ncpu";
    case kSelectorPhysicalMemory:
      return "hw.physmem";
    case kSelectorUserMemory:
      return "hw.usermem";
    case kSelectorBusFrequency:
      return "hw.busfrequency";
    case kSelectorCpuFrequency:
      return "hw.cpufrequency";
    default:
      return nullptr;
  }
}

// Asks about the file system holding the sandbox home. When that query yields nothing, the answer
// is a null reference, not zero.
rt::Ref<ns::Number> diskFigure(const Device& device, bool free) {
  auto space = device.fileSystemSpace(ns::Sandbox::home());
  if (!space) return nullptr;
  return ns::Number::fromUInt(free ? space->freeSize : space->size, 'Q');
}

}  // namespace

std::string hardwareString(const Device& device) {
  // A missing fact becomes the empty string, which equals no table identifier and has none of the
  // family prefixes.
  std::string id = device.text("hw.machine").value_or("");
  // Cuts the text to 99 bytes, so a longer identifier is matched on its first 99 bytes only.
  if (id.size() > 99) id.resize(99);
  return id;
}
std::string hardwareString() {
  return withCurrent([](const Device& d) { return hardwareString(d); });
}

std::optional<std::string> platform(const Device& device) { return getSysInfoByName(device, "hw.machine"); }
std::optional<std::string> platform() {
  return withCurrent([](const Device& d) { return platform(d); });
}
std::optional<std::string> hwmodel(const Device& device) { return getSysInfoByName(device, "hw.model"); }
std::optional<std::string> hwmodel() {
  return withCurrent([](const Device& d) { return hwmodel(d); });
}

// Passes the name through unchanged, so any fact the source knows can be read, not only facts from
// the hardware branch.
std::optional<std::string> getSysInfoByName(const Device& device, std::string_view name) {
  return device.text(name);
}
std::optional<std::string> getSysInfoByName(std::string_view name) {
  return withCurrent([name](const Device& d) { return getSysInfoByName(d, name); });
}

uint64_t getSysInfo(const Device& device, int selector) {
  const char* name = selectorName(selector);
  if (!name) return 0;
  // A named fact with no numeric value also answers 0, so 0 does not tell a missing fact from one
  // that is really zero.
  return device.number(name).value_or(0);
}
uint64_t getSysInfo(int selector) {
  return withCurrent([selector](const Device& d) { return getSysInfo(d, selector); });
}

uint64_t cpuFrequency(const Device& device) { return getSysInfo(device, kSelectorCpuFrequency); }
uint64_t cpuFrequency() { return getSysInfo(kSelectorCpuFrequency); }
uint64_t busFrequency(const Device& device) { return getSysInfo(device, kSelectorBusFrequency); }
uint64_t busFrequency() { return getSysInfo(kSelectorBusFrequency); }
uint64_t cpuCount(const Device& device) { return getSysInfo(device, kSelectorCpuCount); }
uint64_t cpuCount() { return getSysInfo(kSelectorCpuCount); }
uint64_t totalMemory(const Device& device) { return getSysInfo(device, kSelectorPhysicalMemory); }
uint64_t totalMemory() { return getSysInfo(kSelectorPhysicalMemory); }
uint64_t userMemory(const Device& device) { return getSysInfo(device, kSelectorUserMemory); }
uint64_t userMemory() { return getSysInfo(kSelectorUserMemory); }

// The hardware branch's selector 1 is the model text, not a number, so the
// figure comes from the kernel's own socket-buffer setting instead.
uint64_t maxSocketBufferSize(const Device& device) { return device.number("kern.ipc.maxsockbuf").value_or(0); }
uint64_t maxSocketBufferSize() {
  return withCurrent([](const Device& d) { return maxSocketBufferSize(d); });
}

// Each of the three lookUp-based calls repeats the lookup, so an unrecognised identifier is logged
// once per call.
uint64_t hardware(const Device& device) { return lookUp(device).hardware; }
uint64_t hardware() {
  return withCurrent([](const Device& d) { return hardware(d); });
}
std::optional<std::string> hardwareDescription(const Device& device) { return lookUp(device).description; }
std::optional<std::string> hardwareDescription() {
  return withCurrent([](const Device& d) { return hardwareDescription(d); });
}
std::optional<std::string> hardwareSimpleDescription(const Device& device) {
  return lookUp(device).simpleDescription;
}
std::optional<std::string> hardwareSimpleDescription() {
  return withCurrent([](const Device& d) { return hardwareSimpleDescription(d); });
}

// Turns a hardware value into a comparable rank. Listed values read kModelNumbers, 44 ranks 100,
// and 0 or anything above 44 ranks 200. Example: value 14 reads index 14, which holds 7.2.
float hardwareNumber(uint64_t hardwareValue) {
  if (hardwareValue == kHardwareSimulator) return 100.0f;
  if (hardwareValue == kHardwareUnknown || hardwareValue > kHardwareSimulator) return 200.0f;
  // Only values 1 to 43 reach this read, because 0 and values of 44 or more have already returned
  // above.
  return kModelNumbers[hardwareValue];
}

bool isCurrentDeviceHardwareBetterThan(const Device& device, uint64_t hardwareValue) {
  // Compares ranks with >=, so equal ranks count as better. Example: a device with value 14 (rank
  // 7.2) against value 6 (rank 4.1) gives true. An unrecognised device ranks 200 and so beats
  // every listed value.
  return hardwareNumber(hardware(device)) >= hardwareNumber(hardwareValue);
}
bool isCurrentDeviceHardwareBetterThan(uint64_t hardwareValue) {
  return withCurrent([hardwareValue](const Device& d) { return isCurrentDeviceHardwareBetterThan(d, hardwareValue); });
}

rt::Size backCameraStillImageResolutionInPixels(const Device& device) {
  uint64_t value = hardware(device);
  // Excludes 0 and values of 44 or more, which have no camera row. Rows with zero width also fall
  // through to the two log lines.
  if (value > kHardwareUnknown && value < kHardwareSimulator) {
    rt::Size size = kCameras[value];
    if (size.width > 0) return size;
  }
  HYLogF("No resolution is listed for the back camera of this device: please measure it and report it.");
  auto description = hardwareDescription(device);
  // Formats nil when the identifier has no description.
  HYLogF("Your device is: %@", description ? ns::FormatArg(*description) : ns::FormatArg(nullptr));
  return {};
}
rt::Size backCameraStillImageResolutionInPixels() {
  return withCurrent([](const Device& d) { return backCameraStillImageResolutionInPixels(d); });
}

rt::Ref<ns::Number> totalDiskSpace(const Device& device) { return diskFigure(device, false); }
rt::Ref<ns::Number> totalDiskSpace() {
  return withCurrent([](const Device& d) { return totalDiskSpace(d); });
}
rt::Ref<ns::Number> freeDiskSpace(const Device& device) { return diskFigure(device, true); }
rt::Ref<ns::Number> freeDiskSpace() {
  return withCurrent([](const Device& d) { return freeDiskSpace(d); });
}

// The comparison is exact, so a scale of 1 or 3 answers false.
bool hasRetinaDisplay(const ui::Screen& screen) { return screen.scale() == 2.0; }
bool hasRetinaDisplay() { return hasRetinaDisplay(*ui::Screen::main()); }

uint64_t deviceFamily(const Device& device) {
  // Prefixes are tested in order on the platform fact. A missing fact becomes empty text and
  // answers 4.
  std::string id = platform(device).value_or("");
  if (id.starts_with("iPhone")) return 0;
  if (id.starts_with("iPod")) return 1;
  if (id.starts_with("iPad")) return 2;
  if (id.starts_with("AppleTV")) return 3;
  return 4;
}
uint64_t deviceFamily() {
  return withCurrent([](const Device& d) { return deviceFamily(d); });
}

std::optional<std::string> macaddress(const Device& device) {
  // The result holds either an error kind or the address bytes; the error kind chooses which
  // single line is printed.
  auto result = device.linkAddress(kWifiInterface);
  if (auto* error = std::get_if<ns::LinkAddressError>(&result)) {
    const char* line = "Error: sysctl, take 2";
    // NoInterface and ListUnavailable each replace the default line, and every other error kind
    // prints the "take 2" line.
    if (*error == ns::LinkAddressError::NoInterface) line = "Error: if_nametoindex error";
    if (*error == ns::LinkAddressError::ListUnavailable) line = "Error: sysctl, take 1";
    std::printf("%s\n", line);
    std::fflush(stdout);
    return std::nullopt;
  }
  const auto& a = std::get<ns::LinkAddress>(result);
  // Eighteen bytes hold six two-digit groups, five colons and the terminating NUL, so the
  // formatted text is never cut.
  char text[18];
  std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
  return std::string(text);
}
std::optional<std::string> macaddress() {
  return withCurrent([](const Device& d) { return macaddress(d); });
}

void logMessage(std::string_view text) { HYLogF("Your device hardware string is: %@", text); }

}  // namespace HYHardware

// ---------------------------------------------------------------------------

std::string HYUtilNet::getCarrier(const std::optional<std::string>& imsi) {
  // Rejects absent input, identities shorter than five UTF-16 units, and the literal not-inserted
  // text before any code is read.
  if (!imsi) return "Unknown";
  ns::String identity(*imsi);
  if (identity.length() < 5 || *imsi == "SIM Not Inserted") return "Unknown";
  // Works on UTF-16 units so the substring offsets count the same units that length() measured
  // above.
  std::u16string units = identity.utf16();
  // The first three units are the country code, and only that one country code is decoded further.
  if (units.substr(0, 3) != u"460") return "Unknown";
  // Units 3 and 4 form the two-digit network code, read as an integer. Example: an identity
  // starting "46001" reads "01", which gives 1 and lands in the second group; "46020" gives 20.
  switch (ns::String::fromUTF16(units.substr(3, 2))->intValue()) {
    case 0:
    case 2:
    case 7:
      return "China Mobile";
    case 1:
    case 6:
      return "China Unicom";
    case 3:
    case 5:
      return "China Telecom";
    case 20:
      return "China Tietong";
    default:
      return "Unknown";
  }
}

RT_DEFINE_CLASS_PLAIN(HYUtilNet)

// ---------------------------------------------------------------------------

std::string HYUtilDevice::createUUID() { return ns::UUID::newUUIDString(); }

RT_DEFINE_CLASS_PLAIN(HYUtilDevice)
