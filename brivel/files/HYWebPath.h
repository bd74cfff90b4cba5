// The root path of web content: by default the home directory joined with
// "Documents".
#pragma once

#include <optional>
#include <string>

#include "platform/runtime/runtime.h"

class HYWebPath : public rt::Object {
  RT_CLASS(HYWebPath, rt::Object)
 public:
  HYWebPath();  // the default root

  // Keeps the given root; nil is allowed (the next read restores the default).
  void setRootPath(std::optional<std::string> rootPath);
  // The root; when there is none, first restores the default and keeps it.
  std::string getRootPath();

  static std::string defaultRootPath();

 private:
  std::optional<std::string> m_rootPath;
};
