#include "brivel/log/HYLogger.h"

#include <cstdio>

#include "brivel/log/HYRuntime.h"
#include "platform/foundation/sandbox.h"

RT_DEFINE_CLASS(HYBacklog, [](rt::ClassBuilder<HYBacklog>& b) {
  b.property("module", &HYBacklog::module, "&,N");
  b.property("level", &HYBacklog::level, "N");
  b.property("file", &HYBacklog::file, "&,N");
  b.property("line", &HYBacklog::line, "N");
  b.property("func", &HYBacklog::func, "&,N");
  b.property("time", &HYBacklog::time, "&,N");
  b.property("text", &HYBacklog::text, "&,N");
})
RT_DEFINE_CLASS_PLAIN(HYLogger)

namespace {

const char* tagFor(int32_t level) {
  switch (level) {
    case kHYLogLevelInfo: return "[INFO]";
    case kHYLogLevelPerf: return "[PERF]";
    case kHYLogLevelWarn: return "[WARN]";
    case kHYLogLevelError: return "[ERROR]";
    default: return "";
  }
}

// The test sink, shared by every logger; copied out under its own mutex and
// called under the writing logger's lock.
std::mutex& sinkMutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<std::function<void(std::string_view)>>& sinkSlot() {
  static std::shared_ptr<std::function<void(std::string_view)>> sink;
  return sink;
}

}  // namespace

HYBacklog::HYBacklog() : time(ns::Date::now()) {}

std::string HYBacklog::levelString() const {
  switch (level) {
    case kHYLogLevelInfo: return "INFO";
    case kHYLogLevelPerf: return "PERF";
    case kHYLogLevelWarn: return "WARN";
    case kHYLogLevelError: return "ERROR";
    default: return "SYSTEM";
  }
}

HYLogger::HYLogger() : backlogs_(ns::Array::make()) {}

rt::Ref<HYLogger> HYLogger::sharedInstance() {
  // Deliberately never destroyed: threads that log while the process exits
  // must not meet a destroyed logger.
  static const rt::Ref<HYLogger>* const shared = [] {
    auto* holder = new rt::Ref<HYLogger>(std::make_shared<HYLogger>());
    (*holder)->startFileLog();
    return holder;
  }();
  return *shared;
}

void HYLogger::toggle() {
  bool current = enabled_.load();
  while (!enabled_.compare_exchange_weak(current, !current)) {
  }
}

void HYLogger::unindent() {
  uint64_t current = indentTabs_.load();
  while (current > 0 && !indentTabs_.compare_exchange_weak(current, current - 1)) {
  }
}

void HYLogger::unindent(uint64_t count) {
  uint64_t current = indentTabs_.load();
  while (!indentTabs_.compare_exchange_weak(current, count <= current ? current - count : 0)) {
  }
}

rt::Ref<ns::Array> HYLogger::backlogs() const {
  std::lock_guard lock(backlogsMutex_);
  return backlogs_;
}

void HYLogger::setBacklogs(rt::Ref<ns::Array> list) {
  std::lock_guard lock(backlogsMutex_);
  backlogs_ = std::move(list);
}

std::string HYLogger::fileLogPath() const { return ns::Sandbox::documents() + "/console.log"; }

std::optional<std::string> HYLogger::lineFor(int32_t lvl, const char* format,
                                             const std::vector<ns::FormatArg>& args) const {
  if (!format || !enabled_.load()) return std::nullopt;
  std::string line;
  if (showLevel_.load() || showModule_.load()) {
    std::string tag = showLevel_.load() ? tagFor(lvl) : "";
    if (!tag.empty()) tag.resize((tag.size() + 8) / 8 * 8, ' ');
    line += tag;
  }
  line.append(indentTabs_.load(), '\t');
  line += ns::formatList(format, args);
  line += '\n';
  return line;
}

void HYLogger::level(int32_t lvl, const char* format, const std::vector<ns::FormatArg>& args) {
  if (auto line = lineFor(lvl, format, args)) write(*line);
}

void HYLogger::write(const std::string& line) {
  std::shared_ptr<std::function<void(std::string_view)>> sink;
  {
    std::lock_guard lock(sinkMutex());
    sink = sinkSlot();
  }
  // The line is written as it stands (never used as a format again), whole,
  // and flushed, so lines from different threads never interleave.
  std::lock_guard lock(writeMutex_);
  if (sink) {
    (*sink)(line);
    return;
  }
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void HYLogger::setOutputForTesting(std::function<void(std::string_view)> sink) {
  std::lock_guard lock(sinkMutex());
  if (sink)
    sinkSlot() = std::make_shared<std::function<void(std::string_view)>>(std::move(sink));
  else
    sinkSlot().reset();
}

std::string HYLogger::pageText(const rt::Id& value) {
  // A text is clipped as it stands, without a copy of the whole.
  if (auto text = ns::as<ns::String>(value)) return ns::escapedForLog(text->utf8());
  return ns::escapedForLog(ns::format("%@", value));
}

void HYLogger::printCallstack(uint64_t depth) {
  auto frames = HYRuntime::callstack(depth);
  if (frames->count() == 0) return;
  // The description goes in as an argument: frame text is never a format.
  sharedInstance()->level(kHYLogLevelSystem, "%@", frames);
}

void HYLogger::printRuntime(const std::function<void()>& work, std::string_view prefix) {
  double seconds = HYRuntime::runTimeBlock(work);
  sharedInstance()->level(kHYLogLevelSystem, "%@Runtime is:%f s", ns::str(std::string(prefix)), seconds);
}

std::string HYQualifiedFunctionName(std::string_view pretty) {
  // Anonymous namespaces, as GCC and Clang write them, say nothing in a log.
  std::string text(pretty);
  for (std::string_view anonymous : {std::string_view("{anonymous}::"), std::string_view("(anonymous namespace)::")})
    for (size_t at = text.find(anonymous); at != std::string::npos; at = text.find(anonymous, at))
      text.erase(at, anonymous.size());
  // The parameter list of the outermost function is the first "(" outside
  // template arguments; the name runs back from it to the blank after the
  // return type (blanks inside template arguments do not count).
  int depth = 0;
  size_t open = std::string::npos;
  for (size_t i = 0; i < text.size() && open == std::string::npos; ++i) {
    if (text[i] == '<') ++depth;
    if (text[i] == '>' && depth > 0) --depth;
    if (text[i] == '(' && depth == 0) open = i;
  }
  if (open == std::string::npos || open == 0) return text;
  size_t begin = 0;
  depth = 0;
  for (size_t i = open; i-- > 0;) {
    if (text[i] == '>') ++depth;
    if (text[i] == '<' && depth > 0) --depth;
    if (text[i] == ' ' && depth == 0) {
      begin = i + 1;
      break;
    }
  }
  return text.substr(begin, open - begin);
}
