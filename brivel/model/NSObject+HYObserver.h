// A list of delegates attached to any object, each called by operation name
// when it answers that operation.
//
// The list is an array associated with the object under the address of
// kDelegatesKey (retained, non-atomic). It holds its delegates strongly, in
// registration order, each at most once (by the delegates' own equality),
// and exists from the first registration until the last delegate is removed.
//
// A broadcast walks a snapshot of the list taken when it starts, so a
// delegate may register or remove delegates (itself included) while it is
// being called: everyone listed at the start is called once, later
// registrations hear the next broadcast.
//
// Threads: nothing is locked; one object's list is used on one thread at a
// time.
#pragma once

#include <string_view>
#include <vector>

#include "platform/foundation/value.h"
#include "platform/runtime/runtime.h"

namespace HYObserver {

inline constexpr const char kDelegatesKey[] = "com.tamlor.Delegates";

// Attaches the list (nil detaches it).
void setDelegates(const rt::Id& self, const rt::Ref<ns::Array>& delegates);
rt::Ref<ns::Array> getDelegates(const rt::Id& self);
// False for nil or for a delegate already listed; otherwise appends it
// (creating the list when there is none).
bool registerDelegate(const rt::Id& self, const rt::Id& delegate);
// Removes the delegate; the list is detached once it is empty. Nothing for
// nil or a delegate that is not listed.
void removeDelegate(const rt::Id& self, const rt::Id& delegate);

// performDelegates: / performDelegates:arguments: -- every listed delegate
// that answers the operation performs it with the same arguments (one value
// per declared argument, read from the start of the list); results are
// dropped. Delegates that do not answer are skipped silently.
void performDelegates(const rt::Id& self, std::string_view sel, const rt::ValueList& arguments = {});

// performDelegates:withObject: / performDelegates:withObjectFormat:arguments:
// -- every listed delegate that answers the operation performs it with the
// first object as its first argument and the further objects (up to the
// first nil) as the next ones, as many as the operation declares; objects
// past that are not passed. Results are dropped.
void performDelegates_withObject(const rt::Id& self, std::string_view sel, const rt::Id& first,
                                 const std::vector<rt::Id>& further = {});

}  // namespace HYObserver
