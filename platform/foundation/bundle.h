// The application bundle: where its resources (page scripts, images,
// interface descriptions, default settings) live, the path of one
// resource by name and type, and the information dictionary.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/value.h"

namespace ns {

class Bundle final : public rt::Object {
  RT_CLASS_NAMED(Bundle, "NSBundle", rt::Object)
 public:
  // The application's bundle, made on first use and kept until exit.
  static Ref<Bundle> main();

  // The resources directory, found in this order: the ZOLVAN_RESOURCES
  // environment variable when set; a "resources" directory beside the
  // executable or one level above it; the source tree's resources directory
  // known at build time.
  std::string resourcesDirectory() const;

  // "<name>.<type>" (just <name> when type is empty) inside the resources
  // directory, when that file exists. A name or type that could leave the
  // directory (a "/", a "." or ".." of its own, a NUL byte) or an empty name
  // answers nullopt.
  std::optional<std::string> pathForResource(std::string_view name, std::string_view type) const;

  // Makes every bundle use `path` as its resources directory; an empty path
  // goes back to finding it as above.
  static void setResourcesDirectoryForTesting(std::string path);

  // The information dictionary: "Info.plist" of the resources directory
  // (identifier, versions, display name), read on first use and again when
  // the resources directory changes. Empty, with a log line, when the file
  // is missing or is no property-list dictionary. Each call answers a copy.
  Ref<Dictionary> infoDictionary() const;
  // The value of an information key. The app ships no localized information
  // tables, so this reads the information dictionary.
  Id objectForInfoDictionaryKey(std::string_view key) const;
  // "CFBundleIdentifier" when it is a text.
  std::optional<std::string> bundleIdentifier() const;

  std::string description() const override;

 private:
  mutable std::mutex infoMutex_;
  mutable std::string infoDirectory_;  // the directory the cached dictionary came from
  mutable Ref<Dictionary> info_;
};

}  // namespace ns
