// Interface files: small descriptions of a view tree, kept among the
// resources as "<name>.nib.json". The loader makes the views, sets their
// attributes, connects outlets and actions, and then calls awakeFromNib on
// every view it made, as the platform's interface-file loader does.
//
//   {
//     "objects": [ <view>, ... ],            the file's top-level objects, in order
//     "connections": [ <connection>, ... ]
//   }
//
// A <view> is an object {"class": <runtime class name of a view class>,
// "id": <its name inside the file>, <attributes>, "subviews": [<view>, ...]}.
// The class is made with its plain initialiser. Attributes, by kind:
//   every view   "frame" [x, y, width, height], "hidden", "alpha", "tag",
//                "backgroundColor", "accessibilityIdentifier", "cornerRadius"
//   label        "text", "textColor", "fontSize", "numberOfLines"
//   button       "title", "titleColor", "image" (normal state)
//   image view   "image"
//   text field   "text", "placeholder", "keyboardType" (a raw keyboard type)
//   switch       "on"
//   table view   "rowHeight"
//   table cell   "reuseIdentifier"
// A colour is "#RRGGBB" or "#RRGGBBAA"; an image is a resource name.
//
// A <connection> is one of
//   {"outlet": <property>, "source": <id>, "destination": <id>}
//       the source's "set<Property>:" is performed with the destination
//   {"action": <operation>, "source": <id of a control>, "destination": <id>,
//    "event": "touchUpInside" | "valueChanged" | "editingChanged"}
//       the destination becomes a target of the control
// where the id "owner" stands for the owner handed to the loader (the
// platform's File's Owner); connections to a nil owner, or to an owner
// without the outlet or action, are skipped with a log line.
//
// A file that is missing or does not follow this form (unknown class, a
// class that is no view, an unknown attribute or id, an outlet the source
// class does not have) loads nothing: the loader logs why and answers no
// objects. Main thread only.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/value.h"
#include "platform/runtime/runtime.h"

namespace ui {

class Nib final : public rt::Object {
  RT_CLASS_NAMED(Nib, "UINib", rt::Object)
 public:
  static constexpr const char* kResourceType = "nib.json";
  static constexpr const char* kOwnerId = "owner";

  // The interface file "<name>.nib.json" of the main bundle's resources,
  // read and checked once; nil (with a log line) when it is missing or
  // malformed.
  static rt::Ref<Nib> nibWithNibName(std::string_view name);
  // The same from a description's JSON text; `name` only names it in log
  // lines.
  static rt::Ref<Nib> nibWithDescription(std::string_view name, std::string_view json);

  const std::string& name() const { return name_; }

  // Makes a fresh set of the file's objects for `owner` (may be nil) and
  // answers the top-level ones, in order.
  std::vector<rt::Id> instantiateWithOwner(const rt::Id& owner) const;

  struct Description;
  Nib() = default;

 private:
  std::string name_;
  std::shared_ptr<const Description> description_;
};

// loadNibNamed:owner:options: of the main bundle: the top-level objects of
// the interface file for `owner`; none when the file cannot be loaded.
std::vector<rt::Id> loadNibNamed(std::string_view name, const rt::Id& owner);

}  // namespace ui
