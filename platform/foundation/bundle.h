// The application bundle: where its resources (page scripts, images,
// interface descriptions, default settings) live, and the path of one
// resource by name and type.
#pragma once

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

  std::string description() const override;
};

}  // namespace ns
