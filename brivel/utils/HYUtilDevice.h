// Device facts: the model identifier and what the container knows of each
// model (hardware value, full and short name, model number, back camera),
// kernel figures, disk space, screen density, device family and the Wi-Fi
// interface's hardware address (the HYHardware category of the device); the
// carrier of a SIM's subscriber identity (HYUtilNet); and new identifier
// texts (HYUtilDevice).
//
// The device is the platform's device-facts source (ns::DeviceFacts): every
// operation has a form that takes the source and one that asks the current
// source. Nothing here keeps state; any thread may call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/device.h"
#include "platform/foundation/value.h"
#include "platform/runtime/runtime.h"

namespace ui {
class Screen;
}

namespace HYHardware {

using Device = ns::DeviceFacts;

// Hardware values: 0 is an unrecognised device; 44 the simulator and any
// unlisted model of the families "iPhone", "iPod" and "iPad".
inline constexpr uint64_t kHardwareUnknown = 0;
inline constexpr uint64_t kHardwareSimulator = 44;

// Selectors of the kernel's hardware branch that getSysInfo answers.
inline constexpr int kSelectorMachine = 1;
inline constexpr int kSelectorCpuCount = 3;
inline constexpr int kSelectorPhysicalMemory = 5;
inline constexpr int kSelectorUserMemory = 6;
inline constexpr int kSelectorBusFrequency = 14;
inline constexpr int kSelectorCpuFrequency = 15;

// The name of the interface whose address macaddress answers.
inline constexpr const char* kWifiInterface = "en0";

// The model identifier ("hw.machine"), at most 99 bytes as a 100-byte buffer
// holds; "" when the source has none.
std::string hardwareString(const Device& device);
std::string hardwareString();
// The named facts "hw.machine" and "hw.model"; nullopt when unknown.
std::optional<std::string> platform(const Device& device);
std::optional<std::string> platform();
std::optional<std::string> hwmodel(const Device& device);
std::optional<std::string> hwmodel();
// A named fact as text; nullopt for a name the source does not know.
std::optional<std::string> getSysInfoByName(const Device& device, std::string_view name);
std::optional<std::string> getSysInfoByName(std::string_view name);
// The hardware-branch fact of a selector as a full 64-bit value; 0 when the
// source has no number for it.
uint64_t getSysInfo(const Device& device, int selector);
uint64_t getSysInfo(int selector);

uint64_t cpuFrequency(const Device& device);
uint64_t cpuFrequency();
uint64_t busFrequency(const Device& device);
uint64_t busFrequency();
uint64_t cpuCount(const Device& device);
uint64_t cpuCount();
uint64_t totalMemory(const Device& device);
uint64_t totalMemory();
uint64_t userMemory(const Device& device);
uint64_t userMemory();
// The kernel's limit on a socket's buffer ("kern.ipc.maxsockbuf"); 0 when
// unknown.
uint64_t maxSocketBufferSize(const Device& device);
uint64_t maxSocketBufferSize();

// The table row of the model identifier: its hardware value, full name and
// short name. An unrecognised identifier is logged and answers 0 / nullopt.
uint64_t hardware(const Device& device);
uint64_t hardware();
std::optional<std::string> hardwareDescription(const Device& device);
std::optional<std::string> hardwareDescription();
std::optional<std::string> hardwareSimpleDescription(const Device& device);
std::optional<std::string> hardwareSimpleDescription();
// The model number of a hardware value: 100 for 44, 200 for 0 and above 44.
float hardwareNumber(uint64_t hardwareValue);
// This device's model number is at least that of the given value.
bool isCurrentDeviceHardwareBetterThan(const Device& device, uint64_t hardwareValue);
bool isCurrentDeviceHardwareBetterThan(uint64_t hardwareValue);
// The back camera's still-image size in pixels; the zero size (with two log
// lines) when the table lists none for this device.
rt::Size backCameraStillImageResolutionInPixels(const Device& device);
rt::Size backCameraStillImageResolutionInPixels();

// Total and free bytes of the file system holding the app home; nil when
// they cannot be read.
rt::Ref<ns::Number> totalDiskSpace(const Device& device);
rt::Ref<ns::Number> totalDiskSpace();
rt::Ref<ns::Number> freeDiskSpace(const Device& device);
rt::Ref<ns::Number> freeDiskSpace();

// The screen's scale is exactly 2 (the main screen unless one is given).
bool hasRetinaDisplay(const ui::Screen& screen);
bool hasRetinaDisplay();
// 0 "iPhone", 1 "iPod", 2 "iPad", 3 "AppleTV", 4 anything else, from the
// prefix of the platform identifier.
uint64_t deviceFamily(const Device& device);
uint64_t deviceFamily();
// "XX:XX:XX:XX:XX:XX" of the interface kWifiInterface; nullopt, with one
// error line on standard output, when it cannot be had.
std::optional<std::string> macaddress(const Device& device);
std::optional<std::string> macaddress();

// Logs "Your device hardware string is: %@" with the text.
void logMessage(std::string_view text);

}  // namespace HYHardware

class HYUtilNet : public rt::Object {
  RT_CLASS(HYUtilNet, rt::Object)
 public:
  // The carrier named by a subscriber identity (MCC 460, then the network
  // code); "Unknown" for anything else.
  static std::string getCarrier(const std::optional<std::string>& imsi);
};

class HYUtilDevice : public rt::Object {
  RT_CLASS(HYUtilDevice, rt::Object)
 public:
  // A new random identifier in canonical upper-case text (36 characters).
  static std::string createUUID();
};
