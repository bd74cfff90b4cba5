/*
 * Reads an interface file's JSON into a checked Description, then makes fresh views from it as
 * many times as asked. `Reader` turns each view object into a class plus one setter closure per
 * attribute, in depth-first order. It checks every connection against the file's ids and against
 * the selectors of the classes those ids name. Any `Refusal` thrown while reading drops the whole
 * description and becomes a single log line. `instantiateWithOwner` replays the description: it
 * makes each view, applies its setters, attaches subviews by index, resolves connections with the
 * owner, calls awakeFromNib and returns the top-level views.
 */
#include "platform/ui/interface_file.h"

#include <cctype>
#include <cmath>
#include <functional>
#include <map>
#include <set>

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/file_manager.h"
#include "platform/foundation/json.h"
#include "platform/ui/controls.h"
#include "platform/ui/layer.h"
#include "platform/ui/table_view.h"

namespace ui {

// The checked form of one file. Every instantiation of the Nib shares it read-only.
struct Nib::Description {
  using Setter = std::function<void(View&)>;
  struct Object {
    std::string id;
    rt::Class* cls = nullptr;
    std::vector<Setter> setters;
    // readObject pushes a parent before recursing, so every child index here is greater than its
    // parent's own index.
    std::vector<size_t> subviews;  // indexes into `objects`
  };
  struct Connection {
    bool outlet = true;
    std::string name;  // the outlet's setter, or the action
    std::string source, destination;
    // Used only by action connections; it stays 0 for outlets.
    uint64_t event = 0;
  };
  std::vector<Object> objects;  // depth first, in document order
  // Indexes into `objects` of the outer objects, in file order.
  std::vector<size_t> topLevel;
  std::vector<Connection> connections;
};

namespace {

using Setter = Nib::Description::Setter;

// Why a description is refused; carried up to the one log line.
struct Refusal {
  std::string reason;
};

std::optional<double> numberOf(const rt::Id& value) {
  auto n = ns::as<ns::Number>(value);
  // A boolean Number is refused here and accepted only by boolOf, so "alpha": true and "hidden": 1
  // are both refused. NaN and infinities are refused too.
  if (!n || n->isBool()) return std::nullopt;
  double d = n->doubleValue();
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

std::optional<bool> boolOf(const rt::Id& value) {
  auto n = ns::as<ns::Number>(value);
  if (!n || !n->isBool()) return std::nullopt;
  return n->boolValue();
}

std::optional<Color> colorOf(const rt::Id& value) {
  auto text = ns::textOf(value);
  // Only "#" followed by 6 or 8 characters passes this check; each pair must then be hexadecimal.
  if (!text || (text->size() != 7 && text->size() != 9) || (*text)[0] != '#') return std::nullopt;
  // Alpha stays 255, which is opaque, when only six digits are given.
  double parts[4] = {0, 0, 0, 255};
  // i takes the offsets 0, 2, 4 (and 6 for nine characters). Each pair begins at i + 1, just after
  // the "#", and lands in parts[i / 2].
  for (size_t i = 0; i + 1 < text->size(); i += 2) {
    unsigned value = 0;
    for (char c : text->substr(i + 1, 2)) {
      int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                  : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
                  : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                                                              : -1;
      if (digit < 0) return std::nullopt;
      value = value * 16 + static_cast<unsigned>(digit);
    }
    parts[i / 2] = value;
  }
  // For example, "#FF8000" gives parts 255, 128, 0 and 255, so the colour is {1, about 0.502, 0,
  // 1}.
  return Color{parts[0] / 255, parts[1] / 255, parts[2] / 255, parts[3] / 255};
}

template <class V>
Setter forKind(const View& prototype, const std::string& key, std::function<void(V&)> set) {
  // The prototype's type decides at read time whether the attribute applies. A wrong kind
  // therefore refuses the whole file and never surfaces during instantiation.
  if (!dynamic_cast<const V*>(&prototype)) throw Refusal{"\"" + key + "\" does not apply to " + rt::classNameOf(prototype.self())};
  return [set = std::move(set)](View& v) {
    // The cast is repeated at instantiation; a view that is not a V is left as it is.
    if (auto* typed = dynamic_cast<V*>(&v)) set(*typed);
  };
}

// The setter of one attribute; refuses an unknown attribute, one that does
// not apply to the view's kind and a value of the wrong type.
Setter attributeSetter(const View& prototype, const std::string& key, const rt::Id& value) {
  // Builds the refusal without throwing it; each reader below throws it.
  auto wrong = [&](const char* what) { return Refusal{"\"" + key + "\" must be " + what}; };
  // The readers look at the value only when their key matches, so a value is checked only against
  // the type its own key wants.
  auto text = [&] {
    auto t = ns::textOf(value);
    if (!t) throw wrong("a text");
    return *t;
  };
  auto number = [&] {
    auto n = numberOf(value);
    if (!n) throw wrong("a number");
    return *n;
  };
  auto flag = [&] {
    auto b = boolOf(value);
    if (!b) throw wrong("true or false");
    return *b;
  };
  auto color = [&] {
    auto c = colorOf(value);
    if (!c) throw wrong("a colour \"#RRGGBB\" or \"#RRGGBBAA\"");
    return *c;
  };

  if (key == "frame") {
    auto list = ns::as<ns::Array>(value);
    // The list must hold exactly four numbers, read as origin x and y, then width and height.
    if (!list || list->count() != 4) throw wrong("[x, y, width, height]");
    double f[4];
    for (size_t i = 0; i < 4; ++i) {
      auto n = numberOf(list->items()[i]);
      if (!n) throw wrong("[x, y, width, height]");
      f[i] = *n;
    }
    rt::Rect frame{{f[0], f[1]}, {f[2], f[3]}};
    return [frame](View& v) { v.setFrame(frame); };
  }
  if (key == "hidden") return [on = flag()](View& v) { v.setHidden(on); };
  if (key == "alpha") return [a = number()](View& v) { v.setAlpha(a); };
  // static_cast truncates toward zero, so a tag of 2.7 becomes 2. The same holds for
  // numberOfLines.
  if (key == "tag") return [t = static_cast<int64_t>(number())](View& v) { v.setTag(t); };
  if (key == "backgroundColor") return [c = color()](View& v) { v.setBackgroundColor(c); };
  if (key == "accessibilityIdentifier") return [t = text()](View& v) { v.setAccessibilityIdentifier(t); };
  if (key == "cornerRadius") return [r = number()](View& v) { v.layer()->setCornerRadius(r); };
  if (key == "text") {
    // The value is read before the kind check, so a non-text value is refused as "must be a text"
    // even on a kind that takes no text.
    std::string t = text();
    // A text field prototype gets the TextField setter; every other kind is checked as a Label, so
    // "text" on a button is refused as not applying to it.
    if (dynamic_cast<const TextField*>(&prototype))
      return forKind<TextField>(prototype, key, [t](TextField& f) { f.setText(t); });
    return forKind<Label>(prototype, key, [t](Label& l) { l.setText(t); });
  }
  if (key == "textColor") return forKind<Label>(prototype, key, [c = color()](Label& l) { l.setTextColor(c); });
  if (key == "fontSize") return forKind<Label>(prototype, key, [n = number()](Label& l) { l.setFontSize(n); });
  if (key == "numberOfLines")
    return forKind<Label>(prototype, key, [n = static_cast<int64_t>(number())](Label& l) { l.setNumberOfLines(n); });
  if (key == "title")
    return forKind<Button>(prototype, key, [t = text()](Button& b) { b.setTitle(t, kControlStateNormal); });
  if (key == "titleColor")
    return forKind<Button>(prototype, key, [c = color()](Button& b) { b.setTitleColor(c, kControlStateNormal); });
  if (key == "image") {
    std::string name = text();
    // Buttons set the image for the normal state; every other kind is checked as an ImageView. The
    // image is looked up by name at each instantiation, not while reading.
    if (dynamic_cast<const Button*>(&prototype))
      return forKind<Button>(prototype, key,
                             [name](Button& b) { b.setImage(Image::imageNamed(name), kControlStateNormal); });
    return forKind<ImageView>(prototype, key, [name](ImageView& v) { v.setImage(Image::imageNamed(name)); });
  }
  if (key == "placeholder")
    return forKind<TextField>(prototype, key, [t = text()](TextField& f) { f.setPlaceholder(t); });
  if (key == "keyboardType") {
    double n = number();
    // Accepts only whole numbers from 0 through the DecimalPad raw value, 8. For example, 4.5 and
    // -1 are both refused.
    if (n < 0 || n > static_cast<double>(KeyboardType::DecimalPad) || n != std::floor(n)) throw wrong("a keyboard type");
    return forKind<TextField>(prototype, key,
                              [t = static_cast<KeyboardType>(n)](TextField& f) { f.setKeyboardType(t); });
  }
  if (key == "on") return forKind<Switch>(prototype, key, [on = flag()](Switch& s) { s.setOn(on); });
  if (key == "rowHeight") return forKind<TableView>(prototype, key, [h = number()](TableView& t) { t.setRowHeight(h); });
  if (key == "reuseIdentifier")
    return forKind<TableViewCell>(prototype, key, [t = text()](TableViewCell& c) { c.setReuseIdentifier(t); });
  throw Refusal{"unknown attribute \"" + key + "\""};
}

class Reader {
 public:
  explicit Reader(Nib::Description& d) : d_(d) {}

  // Answers the object's index in d_.objects and records its subviews recursively. A nested
  // refusal ends the whole read.
  size_t readObject(const rt::Id& value) {
    auto object = ns::as<ns::Dictionary>(value);
    if (!object) throw Refusal{"an object is not a JSON object"};
    auto className = ns::textOf(object->objectForKey("class"));
    auto id = ns::textOf(object->objectForKey("id"));
    if (!className) throw Refusal{"an object has no \"class\" text"};
    // No object may take the owner id, so that id in a connection refers only to the owner.
    if (!id || id->empty() || *id == Nib::kOwnerId) throw Refusal{"an object of " + *className + " has no usable \"id\""};
    // Ids must be unique across the whole file, nested objects included.
    if (!ids_.insert(*id).second) throw Refusal{"the id \"" + *id + "\" is used twice"};
    rt::Class* cls = rt::classNamed(*className);
    if (!cls || !cls->isSubclassOfClass(View::classObject())) throw Refusal{*className + " is no view class"};
    // The prototype is made only to check attribute kinds and action sources at read time.
    // Instantiation makes its own views.
    rt::Ref<View> prototype = rt::cast<View>(cls->createInstance());
    if (!prototype) throw Refusal{*className + " cannot be made"};

    // The index is kept rather than a reference, because the recursive readObject below pushes
    // more objects and may reallocate the vector.
    size_t index = d_.objects.size();
    d_.objects.push_back({*id, cls, {}, {}});
    classes_[*id] = cls;
    prototypes_[*id] = prototype;
    for (const auto& entry : object->entries()) {
      auto key = ns::textOf(entry.key);
      if (!key) throw Refusal{"a key of \"" + *id + "\" is no text"};
      // These three keys give the structure of the file; every other key must be a known
      // attribute.
      if (*key == "class" || *key == "id" || *key == "subviews") continue;
      try {
        d_.objects[index].setters.push_back(attributeSetter(*prototype, *key, entry.value));
      } catch (Refusal& r) {
        // The reason gains the object's id as a prefix, so the log line shows which object failed.
        throw Refusal{"\"" + *id + "\": " + r.reason};
      }
    }
    if (rt::Id subviews = object->objectForKey("subviews")) {
      auto list = ns::as<ns::Array>(subviews);
      if (!list) throw Refusal{"\"subviews\" of \"" + *id + "\" is no list"};
      for (const auto& sub : list->items()) {
        size_t child = readObject(sub);
        d_.objects[index].subviews.push_back(child);
      }
    }
    return index;
  }

  // nibWithDescription reads connections only after all objects, so a connection may name an id
  // defined anywhere in the file.
  void readConnection(const rt::Id& value) {
    auto c = ns::as<ns::Dictionary>(value);
    if (!c) throw Refusal{"a connection is not a JSON object"};
    Nib::Description::Connection out;
    auto outlet = ns::textOf(c->objectForKey("outlet"));
    auto action = ns::textOf(c->objectForKey("action"));
    auto source = ns::textOf(c->objectForKey("source"));
    auto destination = ns::textOf(c->objectForKey("destination"));
    if (!source || !destination) throw Refusal{"a connection needs a \"source\" and a \"destination\""};
    for (const std::string* id : {&*source, &*destination})
      if (*id != Nib::kOwnerId && !ids_.count(*id)) throw Refusal{"a connection names the unknown id \"" + *id + "\""};
    out.source = *source;
    out.destination = *destination;
    if (outlet && !action) {
      if (outlet->empty()) throw Refusal{"an outlet has no name"};
      out.outlet = true;
      // The outlet name becomes its setter with the first letter raised: "titleLabel" becomes
      // "setTitleLabel:".
      out.name = "set" + std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>((*outlet)[0])))) +
                 outlet->substr(1) + ":";
      // Only file objects are checked here. The owner's class is not known until instantiation,
      // which checks it again.
      if (*source != Nib::kOwnerId && !classes_[*source]->instancesRespondToSelector(out.name))
        throw Refusal{classes_[*source]->name() + " has no outlet \"" + *outlet + "\""};
    } else if (action && !outlet) {
      out.outlet = false;
      out.name = *action;
      auto event = ns::textOf(c->objectForKey("event"));
      static const std::map<std::string, uint64_t> events = {{"touchUpInside", kControlEventTouchUpInside},
                                                             {"valueChanged", kControlEventValueChanged},
                                                             {"editingChanged", kControlEventEditingChanged}};
      auto found = event ? events.find(*event) : events.end();
      // An event that is missing, not text, or not one of these three refuses the file.
      if (found == events.end()) throw Refusal{"the action \"" + *action + "\" has no known \"event\""};
      out.event = found->second;
      // The source must be a file object whose prototype is a Control; the owner can never be an
      // action's source.
      if (*source == Nib::kOwnerId || !rt::cast<Control>(prototypes_[*source]))
        throw Refusal{"the action \"" + *action + "\" comes from \"" + *source + "\", which is no control"};
      if (*destination != Nib::kOwnerId && !classes_[*destination]->instancesRespondToSelector(*action))
        throw Refusal{classes_[*destination]->name() + " does not answer the action \"" + *action + "\""};
    } else {
      // Reached when both "outlet" and "action" are given, or neither.
      throw Refusal{"a connection needs exactly one of \"outlet\" and \"action\""};
    }
    d_.connections.push_back(std::move(out));
  }

 private:
  Nib::Description& d_;
  std::set<std::string> ids_;
  // Filled for each id by readObject; readConnection looks up only ids already confirmed in ids_
  // or set to the owner.
  std::map<std::string, rt::Class*> classes_;
  std::map<std::string, rt::Ref<View>> prototypes_;
};

// The platform's view classes, which interface files name without the
// program having touched them yet. Classes of the app are the app's to
// touch before it loads a file that names them.
void touchViewClasses() {
  // The once flag makes the class touching run at most once per process.
  static dispatch::OnceFlag once;
  dispatch::once(once, [] {
    View::classObject();
    Label::classObject();
    Control::classObject();
    Button::classObject();
    Switch::classObject();
    ImageView::classObject();
    TextField::classObject();
    ScrollView::classObject();
    TableView::classObject();
    TableViewCell::classObject();
  });
}

// Every refusal uses this single log line format, naming the file.
void refuse(std::string_view name, const std::string& reason) {
  dispatch::systemLog("interface file " + std::string(name) + " not loaded: " + reason);
}

}  // namespace

rt::Ref<Nib> Nib::nibWithDescription(std::string_view name, std::string_view json) {
  // The platform classes are touched before reading so that classNamed can find them.
  touchViewClasses();
  auto root = ns::as<ns::Dictionary>(ns::JSON::parse(json));
  if (!root) {
    refuse(name, "it is not a JSON object");
    return nullptr;
  }
  auto description = std::make_shared<Description>();
  // A refusal thrown at any depth is caught here and the partly filled description is discarded,
  // so a Nib exists only for a fully checked file.
  try {
    Reader reader(*description);
    auto objects = ns::as<ns::Array>(root->objectForKey("objects"));
    if (!objects) throw Refusal{"no \"objects\" list"};
    for (const auto& object : objects->items()) description->topLevel.push_back(reader.readObject(object));
    // "connections" may be left out; if present, it must be a list.
    if (rt::Id connections = root->objectForKey("connections")) {
      auto list = ns::as<ns::Array>(connections);
      if (!list) throw Refusal{"\"connections\" is no list"};
      for (const auto& c : list->items()) reader.readConnection(c);
    }
  } catch (Refusal& r) {
    refuse(name, r.reason);
    return nullptr;
  }
  auto nib = std::make_shared<Nib>();
  nib->name_ = std::string(name);
  nib->description_ = std::move(description);
  return nib;
}

rt::Ref<Nib> Nib::nibWithNibName(std::string_view name) {
  // The resource is looked up as "<name>.nib.json" in the main bundle.
  auto path = ns::Bundle::main()->pathForResource(name, kResourceType);
  if (!path) {
    refuse(name, "there is no such resource");
    return nullptr;
  }
  auto data = ns::FileManager::contentsAtPath(*path);
  if (!data) {
    refuse(name, "it cannot be read");
    return nullptr;
  }
  return nibWithDescription(name, data->view());
}

std::vector<rt::Id> Nib::instantiateWithOwner(const rt::Id& owner) const {
  // A Nib with no description makes nothing.
  if (!description_) return {};
  const Description& d = *description_;
  std::vector<rt::Ref<View>> made;
  made.reserve(d.objects.size());
  std::map<std::string, rt::Id> byId;
  // made[i] corresponds to objects[i], which the subview and top-level indexes depend on.
  for (const auto& object : d.objects) {
    auto view = rt::cast<View>(object.cls->createInstance());
    // Setters run on each fresh view before it joins its parent.
    for (const auto& set : object.setters) set(*view);
    byId[object.id] = view;
    made.push_back(std::move(view));
  }
  // Subviews are attached after every view exists, in file order under each parent.
  for (size_t i = 0; i < d.objects.size(); ++i)
    for (size_t child : d.objects[i].subviews) made[i]->addSubview(made[child]);
  // Every file id is in byId, so only the owner can resolve to nil.
  auto resolve = [&](const std::string& id) { return id == kOwnerId ? owner : byId[id]; };
  for (const auto& c : d.connections) {
    rt::Id source = resolve(c.source);
    rt::Id destination = resolve(c.destination);
    if (!source || !destination) {
      dispatch::systemLog("interface file " + name_ + ": no owner for the connection " + c.name);
      continue;
    }
    if (c.outlet) {
      // The owner's outlets were not checked at read time, so each outlet is checked here before
      // the setter is sent.
      if (!rt::respondsTo(source, c.name)) {
        dispatch::systemLog("interface file " + name_ + ": " + rt::classNameOf(source) + " does not answer " + c.name);
        continue;
      }
      rt::send(source, c.name, {rt::Value(destination)});
    } else {
      if (!rt::respondsTo(destination, c.name)) {
        dispatch::systemLog("interface file " + name_ + ": " + rt::classNameOf(destination) +
                            " does not answer the action " + c.name);
        continue;
      }
      // The source was checked at read time to be a control object from the file.
      rt::cast<Control>(source)->addTarget(destination, c.name, c.event);
    }
  }
  // awakeFromNib runs after every outlet and action is connected, in creation order, so each
  // parent wakes before its children.
  for (const auto& view : made) view->awakeFromNib();
  std::vector<rt::Id> top;
  for (size_t i : d.topLevel) top.push_back(made[i]);
  return top;
}

std::vector<rt::Id> loadNibNamed(std::string_view name, const rt::Id& owner) {
  auto nib = Nib::nibWithNibName(name);
  // A file that cannot be loaded gives an empty list, just like a file with no objects.
  return nib ? nib->instantiateWithOwner(owner) : std::vector<rt::Id>{};
}

}  // namespace ui

RT_DEFINE_CLASS_PLAIN(ui::Nib)
