// The app's sandbox directories, as the container names them.
#pragma once

#include <string>

#include "platform/runtime/runtime.h"

class HYSandbox : public rt::Object {
  RT_CLASS(HYSandbox, rt::Object)
 public:
  static std::string appPath();       // the applications directory
  static std::string docPath();       // Documents
  static std::string libPrefPath();   // Library + "/Preference"
  static std::string libCachePath();  // Library + "/Caches"
  static std::string tmpPath();       // Library + "/tmp"
  // Answers the path; when nothing exists there, makes a directory with its
  // missing parents (a failure is ignored).
  static std::string touch(const std::string& path);
};
