/*
 * Keeps one array of delegates per object as an associated value and broadcasts operations to
 * them. setDelegates and getDelegates are the only code that touches the association;
 * registerDelegate and removeDelegate change the array in place through getDelegates. Both
 * broadcasts first copy out the delegates that answer the operation, then perform it on each copy,
 * so changes to the array during a call leave the current broadcast alone.
 */
#include "brivel/model/NSObject+HYObserver.h"

#include "brivel/bridge/NSObject+Selector.h"

namespace HYObserver {

namespace {

// The listed delegates that answer the operation, as they stand now.
std::vector<rt::Id> answeringSnapshot(const rt::Id& self, std::string_view sel) {
  std::vector<rt::Id> out;
  auto list = getDelegates(self);
  if (!list) return out;
  // Whether a delegate answers is decided here, once per broadcast; nil entries are dropped.
  for (const rt::Id& delegate : list->items()) {
    if (delegate && rt::respondsTo(delegate, sel)) out.push_back(delegate);
  }
  return out;
}

}  // namespace

void setDelegates(const rt::Id& self, const rt::Ref<ns::Array>& delegates) {
  if (!self) return;
  self->setAssociatedObject(kDelegatesKey, delegates, rt::Object::AssociationPolicy::RetainNonatomic);
}

rt::Ref<ns::Array> getDelegates(const rt::Id& self) {
  if (!self) return nullptr;
  return ns::as<ns::Array>(self->getAssociatedObject(kDelegatesKey));
}

bool registerDelegate(const rt::Id& self, const rt::Id& delegate) {
  if (!self || !delegate) return false;
  auto list = getDelegates(self);
  if (!list) {
    list = ns::Array::make();
    setDelegates(self, list);
  }
  if (list->containsObject(delegate)) return false;
  list->addObject(delegate);
  return true;
}

void removeDelegate(const rt::Id& self, const rt::Id& delegate) {
  if (!self || !delegate) return;
  auto list = getDelegates(self);
  if (!list || !list->containsObject(delegate)) return;
  list->removeObject(delegate);
  // Detaching an emptied array makes getDelegates answer nil again, so the next registerDelegate
  // builds a fresh one.
  if (list->count() == 0) setDelegates(self, nullptr);
}

void performDelegates(const rt::Id& self, std::string_view sel, const rt::ValueList& arguments) {
  rt::Id keep = self;  // a delegate may drop the last other reference
  for (const rt::Id& delegate : answeringSnapshot(keep, sel)) {
    Selector::performSelectorWithArgs(delegate, sel, arguments);
  }
}

void performDelegates_withObject(const rt::Id& self, std::string_view sel, const rt::Id& first,
                                 const std::vector<rt::Id>& further) {
  rt::Id keep = self;
  // The caller's objects end at the first nil, as a nil-terminated list does.
  std::vector<rt::Id> objects;
  if (first) {
    objects.push_back(first);
    for (const rt::Id& obj : further) {
      if (!obj) break;
      objects.push_back(obj);
    }
  }
  for (const rt::Id& delegate : answeringSnapshot(keep, sel)) {
    auto sig = rt::Invocation::signatureFor(delegate, sel);
    if (!sig) continue;
    // The signature counts the receiver and the operation name as two hidden arguments, so an
    // operation taking two objects reports 4. With objects {a, b, c}, count is 2: a goes first and
    // rest is {b}. The check keeps a count below 2 from wrapping the unsigned subtraction.
    size_t declared = sig->numberOfArguments() >= 2 ? sig->numberOfArguments() - 2 : 0;
    size_t count = std::min(declared, objects.size());
    // Reached when the operation declares no arguments or the caller's first object was nil.
    if (count == 0) {
      Selector::performSelectorWithArgs_withObjectFormat_arguments(delegate, sel, nullptr, {});
    } else {
      std::vector<rt::Id> rest(objects.begin() + 1, objects.begin() + static_cast<ptrdiff_t>(count));
      Selector::performSelectorWithArgs_withObjectFormat_arguments(delegate, sel, objects.front(), rest);
    }
  }
}

}  // namespace HYObserver
