// The object model: objects held by std::shared_ptr, classes that are objects
// themselves, method tables with type encodings, properties, ivars, protocols,
// invocation by operation name, associated values and named exceptions.
//
// A class takes part by deriving (directly or not) from rt::Object, putting
// RT_CLASS(Name, Super) in its body and RT_DEFINE_CLASS(Name, builder) in one
// source file. The builder lambda registers operations and properties through
// templates that derive the type encodings from the C++ signatures.
//
// Nothing here knows a class of the system or of the value layer: the root
// class carries only the operations that need no other class.
#pragma once
//
// The model lives in one header per concern, all included here:
//   types.h          values, structures, type encodings and signatures
//   exception.h      named exceptions and the uncaught-exception path
//   object.h         objects and associated values
//   class.h          class records and the registry
//   messaging.h      sending by name and invocations
//   class_builder.h  type traits, the class builder and the class macros
#pragma once

#include "platform/runtime/class.h"
#include "platform/runtime/class_builder.h"
#include "platform/runtime/exception.h"
#include "platform/runtime/messaging.h"
#include "platform/runtime/object.h"
#include "platform/runtime/types.h"
