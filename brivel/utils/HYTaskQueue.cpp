#include "brivel/utils/HYTaskQueue.h"

#include <algorithm>

RT_DEFINE_CLASS_PLAIN(HYTaskQueue)

namespace {

std::string labelFor(const std::optional<std::string>& name) {
  if (!name || name->empty()) return HYTaskQueue::kDefaultLabel;
  // The platform takes the name as an ASCII text; a name that has none gives
  // a queue without a label.
  bool ascii = std::all_of(name->begin(), name->end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return ascii ? *name : std::string();
}

}  // namespace

HYTaskQueue::HYTaskQueue() : HYTaskQueue(std::nullopt) {}

HYTaskQueue::HYTaskQueue(const std::optional<std::string>& name, std::optional<Attributes> attributes)
    : m_foreQueue(dispatch::Queue::main()) {
  std::string label = labelFor(name);
  if (attributes == Attributes::Concurrent)
    m_backQueue = dispatch::Queue::createConcurrent(std::move(label));
  else
    m_backQueue = dispatch::Queue::createSerial(std::move(label));
}

rt::Ref<HYTaskQueue> HYTaskQueue::sharedInstance() {
  // Deliberately never destroyed: background tasks may still be queued while
  // the process exits.
  static const rt::Ref<HYTaskQueue>* const shared = new rt::Ref<HYTaskQueue>(std::make_shared<HYTaskQueue>());
  return *shared;
}

void HYTaskQueue::foreground(Task task) {
  if (task) m_foreQueue->async(std::move(task));
}

void HYTaskQueue::background(Task task) {
  if (task) m_backQueue->async(std::move(task));
}

// Delays are handed to dispatch in milliseconds, which clamps values whose
// nanosecond form would overflow instead of letting them wrap to "now".
void HYTaskQueue::foregroundWithDelay(uint64_t delayMs, Task task) {
  if (task) m_foreQueue->asyncAfter(delayMs, std::move(task));
}

void HYTaskQueue::backgroundWithDelay(uint64_t delayMs, Task task) {
  if (task) m_backQueue->asyncAfter(delayMs, std::move(task));
}
