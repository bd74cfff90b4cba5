// The container's shared task runner: foreground tasks run on the main queue,
// background tasks on one queue of the container (serial unless made
// otherwise). Every form queues asynchronously, may be called from any thread,
// and the delayed forms take milliseconds. Queued tasks are never cancelled.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/dispatch.h"
#include "platform/runtime/runtime.h"

class HYTaskQueue : public rt::Object {
  RT_CLASS(HYTaskQueue, rt::Object)
 public:
  using Task = std::function<void()>;
  // The queue attributes of initWithName:Att:.
  enum class Attributes { Serial, Concurrent };

  static constexpr const char* kDefaultLabel = "com.tamlor.taskQueue";

  // The shared runner (serial background queue labelled kDefaultLabel),
  // created once on first use and kept until the process ends.
  static rt::Ref<HYTaskQueue> sharedInstance();

  // init: a serial queue labelled kDefaultLabel.
  HYTaskQueue();
  // initWithName: / initWithName:Att: -- the label is the name, or
  // kDefaultLabel for no name or an empty one; a name with characters outside
  // ASCII gives a queue without a label. No attributes: a serial queue.
  explicit HYTaskQueue(const std::optional<std::string>& name,
                       std::optional<Attributes> attributes = std::nullopt);

  void foreground(Task task);
  void background(Task task);
  void foregroundWithDelay(uint64_t delayMs, Task task);
  void backgroundWithDelay(uint64_t delayMs, Task task);

  const std::shared_ptr<dispatch::Queue>& foreQueue() const { return m_foreQueue; }
  const std::shared_ptr<dispatch::Queue>& backQueue() const { return m_backQueue; }

 private:
  std::shared_ptr<dispatch::Queue> m_foreQueue;
  std::shared_ptr<dispatch::Queue> m_backQueue;
};
