// The app home and its sandbox directories, as the platform lays them out:
// Documents, Library (with Caches and Preferences) and tmp. The home is
// $ZOLVAN_HOME, or ~/.local/share/zolvan when that is unset or empty.
//
// The first call that answers a path creates a missing home (mode 0700, its
// parents as needed) and its directories. Failures to create are not
// reported here: the paths are still answered, and whoever uses them meets
// the error. Thread-safe.
#pragma once

#include <optional>
#include <string>

namespace ns {

class Sandbox {
 public:
  static std::string home();
  // The home's path, without making anything.
  static std::string location();
  // Makes the home and its directories now and checks that each takes a new
  // file; answers why not ("not a directory", "cannot create <path>:
  // Permission denied", "cannot write in <path>: Read-only file system").
  // The app binary calls it before anything else uses the home.
  static std::optional<std::string> prepare();
  static std::string documents();     // home + "/Documents"
  static std::string library();       // home + "/Library"
  static std::string caches();        // home + "/Library/Caches"
  static std::string preferences();   // home + "/Library/Preferences"
  static std::string tmp();           // home + "/tmp"
  static std::string applications();  // home + "/Applications" (not created)
  // home + "/Library/Application Support" (not created: as on the platform,
  // whoever keeps files there creates it)
  static std::string applicationSupport();

  // Uses this home instead of the environment's (tests give each run its own
  // temporary home); nullopt goes back to the environment. The directories of
  // the new home are created on its first use.
  static void setHomeForTesting(std::optional<std::string> path);
};

}  // namespace ns
