// Diagnosis helpers: one parsed line of a symbolicated call stack
// (HYCallFrame), and the current call stack, the running time of a closure and
// instances made by class or class name (HYRuntime). Both keep no state and may
// be used from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/foundation/value.h"
#include "platform/runtime/runtime.h"

class HYCallFrame : public rt::Object {
  RT_CLASS(HYCallFrame, rt::Object)
 public:
  enum : uint64_t { kUnknown = 0, kMethod = 1, kFunction = 2 };

  uint64_t type = kUnknown;
  rt::Ref<ns::String> process;  // the image name
  uint64_t entry = 0;           // the address
  uint64_t offset = 0;
  rt::Ref<ns::String> clazz;    // method frames only
  rt::Ref<ns::String> method;   // the method or function name

  // nil for an empty line; else a method frame, else a function frame, else
  // the unknown frame.
  static rt::Ref<HYCallFrame> parse(std::string_view line);
  // A method frame ("N image 0x... -[Class method] + off"), or nil.
  static rt::Ref<HYCallFrame> parseFormat1(std::string_view line);
  // A function frame ("N image 0x... symbol + off"), or nil.
  static rt::Ref<HYCallFrame> parseFormat2(std::string_view line);
  // A frame of type 0 with every other field empty or 0.
  static rt::Ref<HYCallFrame> unknown();
  // The hexadecimal number at the start of the text ("0x" allowed); 0 when
  // there is none.
  static uint64_t hex(std::string_view text);

  std::string description() const override;
};

class HYRuntime : public rt::Object {
  RT_CLASS(HYRuntime, rt::Object)
 public:
  // The caller's call stack, at most min(depth, 64) frames including this
  // one, which is left out: one text per frame (the bracketed part of a
  // method frame, otherwise the whole symbol line).
  static rt::Ref<ns::Array> callstack(uint64_t depth);
  // The same lines, each parsed with HYCallFrame::parse.
  static rt::Ref<ns::Array> callframes(uint64_t depth);
  // Runs the work once on the calling thread and answers its running time in
  // seconds; -1 (without running it) when the tick timebase is unavailable.
  static double runTimeBlock(const std::function<void()>& work);

  // nil for nil; a class object gives its own name.
  static rt::Ref<ns::String> getClassName(const rt::Id& object);
  // A new instance of the class; nil for no class or one without a plain
  // initialiser.
  static rt::Id allocByClass(const rt::Class* cls);
  // The same for the class of that name; nil for an empty name or when no
  // class bears it.
  static rt::Id allocByClassName(std::string_view name);

  // The tick source behind runTimeBlock: the timebase (numerator and
  // denominator that turn ticks into nanoseconds; false when unavailable) and
  // the tick counter. Tests install a fake; an empty clock restores the
  // monotonic clock (timebase 1/1, ticks in nanoseconds).
  struct TickClock {
    std::function<bool(uint32_t& numer, uint32_t& denom)> timebase;
    std::function<uint64_t()> ticks;
  };
  static void setTickClockForTesting(TickClock clock);

  // One symbol line in the platform's layout:
  // "<index>   <image>   0x<16 hex digits> <symbol> + <offset>".
  static std::string symbolLine(size_t index, const void* returnAddress);
};
