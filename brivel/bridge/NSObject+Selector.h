// Performing an operation named at run time on any object, its arguments read
// from a list by the types that the operation declares.
//
// The platform's variadic forms and their list-taking twins are one function
// each here: the argument list is an rt::ValueList with one value per
// declared argument (a structure travels whole as one value). Values past the
// declared ones, such as a trailing nil, are not read. A list that is too
// short, or a value that cannot stand for its declared type, refuses the call
// (a log line, nil or false) instead of reading what is not there.
//
// Used by the bridge's method entries and facade and by the delegate list;
// synchronous on the calling thread, no state.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/runtime.h"

namespace Selector {

// performSelectorSafetyWithArgs: / performSelectorSafetyWithArgs:arguments:
// nil and no call when the receiver does not answer the operation; otherwise
// performSelectorWithArgs.
rt::Id performSelectorSafetyWithArgs(const rt::Id& self, std::string_view sel, const rt::ValueList& args = {});

// performSelectorWithArgs: / performSelectorWithArgs:arguments:
// Performs and hands back the result as an object: an object as it is, a
// scalar boxed as ns::Number, a structure as ns::ValueBox, nil for none.
rt::Id performSelectorWithArgs(const rt::Id& self, std::string_view sel, const rt::ValueList& args = {});

// performSelector:withReturnValue:andArguments: /
// performSelector:withReturnValueAndArguments:
// False when no invocation can be built (invocationWithSelector). Otherwise
// performs, stores the result in *returnValue when one is given and the
// operation returns a value, and answers true.
bool performSelector(const rt::Id& self, std::string_view sel, rt::Value* returnValue,
                     const rt::ValueList& args = {});

// invocationWithSelector:andArguments: / invocationWithSelectorAndArguments:
// nil when the receiver does not answer the operation or has no signature for
// it, or the list cannot supply every declared argument; else an invocation
// with target, operation and every declared argument.
std::shared_ptr<rt::Invocation> invocationWithSelector(const rt::Id& self, std::string_view sel,
                                                       const rt::ValueList& args = {});

// returnTypeForSelector: -- the return type code; nullopt when the receiver
// has no signature for the operation.
std::optional<std::string> returnTypeForSelector(const rt::Id& self, std::string_view sel);

// performSelectorWithArgs:withObject: -- the first object, then the further
// objects up to the first nil in `further`.
rt::Id performSelectorWithArgs(const rt::Id& self, std::string_view sel, const rt::Id& first,
                               const std::vector<rt::Id>& further);

// performSelectorWithArgs:withObjectFormat:arguments:
// nil when the receiver has no signature for the operation. A nil first
// object sets no argument at all; otherwise the first object is the first
// argument and each further object up to the first nil the next one. More
// objects than the operation declares raise NSRangeException (a programming
// error of the caller). The result comes back as in performSelectorWithArgs;
// nil for an operation that returns nothing.
rt::Id performSelectorWithArgs_withObjectFormat_arguments(const rt::Id& self, std::string_view sel,
                                                          const rt::Id& first, const std::vector<rt::Id>& further);

}  // namespace Selector
