// The app's sandbox directories, as the container names them. Two of them
// are the container's own and differ from the platform's layout on purpose:
// libPrefPath is Library/Preference (the platform's user defaults live in
// Library/Preferences) and tmpPath is Library/tmp (the platform's temporary
// directory is tmp in the home). Stored paths may rely on these names, so
// they stay; ns::Sandbox gives the platform's.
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
