// One page call as native code works with it: the JS object name ("clz"),
// the JS method name ("method") and the named arguments ("args") of one
// message record, with the argument "callbackId" wrapped as an HYJSCallback.
//
// Argument values are the JSON reader's values (ns::JSON): objects are
// ns::Dictionary, arrays ns::Array, texts ns::String, numbers ns::Number, a
// boolean an ns::Number boolean (1 or 0), null the null object.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "brivel/bridge/HYJSType.h"
#include "platform/runtime/runtime.h"

// One named argument.
class HYArg : public rt::Object {
  RT_CLASS(HYArg, rt::Object)
 public:
  // initWithObject:name: -- keeps the value and its class (none for nil).
  HYArg(rt::Id value, std::string name);
  // newArgWithObject:name:
  static rt::Ref<HYArg> newArgWithObject(rt::Id value, std::string name);

  const std::string& getArgName() const { return m_name; }
  const rt::Id& getValue() const { return m_Object; }
  rt::Class* getType() const { return m_type; }

  // "<name>:<value's text form>"
  std::string description() const override;
  std::string toString() const { return description(); }

 private:
  std::string m_name;
  rt::Id m_Object;
  rt::Class* m_type = nullptr;
};

// The arguments of one call: one per name, kept in the order in which their
// names first arrived.
class HYArgList : public rt::Object {
  RT_CLASS(HYArgList, rt::Object)
 public:
  static constexpr const char* kCallbackIdKey = "callbackId";

  HYArgList() = default;
  static rt::Ref<HYArgList> make() { return std::make_shared<HYArgList>(); }

  // Stores the argument under its name, replacing an argument of that name
  // (which keeps its place); false for nil.
  bool addArg(const rt::Ref<HYArg>& arg);

  // The value, or nil when no argument has the name. For "callbackId" the
  // value is the HYJSCallback.
  rt::Id getObject(std::string_view name) const;
  rt::Id getArgValule(std::string_view name) const { return getObject(name); }
  bool has(std::string_view name) const { return getObject(name) != nullptr; }
  // The value's text form (textForm below); nullopt when there is no value.
  std::optional<std::string> getString(std::string_view name) const;
  // getObject("callbackId") as a callback; nil when absent.
  rt::Ref<HYJSCallback> getCallback() const;
  // A number: not zero. A text: the platform's text-to-boolean reading
  // (after leading blanks and an optional sign with leading zeros it begins
  // with Y, y, T, t or 1-9). Anything else, and a missing argument: false.
  bool getBoolean(std::string_view name) const;
  // "name:value;" for every argument in order; nullopt when there is none.
  std::optional<std::string> toString() const;
  int64_t count() const { return static_cast<int64_t>(m_order.size()); }
  // The arguments in order.
  const std::vector<rt::Ref<HYArg>>& args() const { return m_order; }

  std::string description() const override;

  // The text form of an argument value: a text as it is, a number in its
  // shortest decimal form (a boolean 1 or 0), a callback as its id's text,
  // the null object as "<null>", a collection as its descriptive text (not
  // JSON); "(null)" for nil.
  static std::string textForm(const rt::Id& value);

 private:
  // A call has a few arguments, found by going through them; from
  // kIndexFrom on, the names get an index (views into the arguments' names).
  static constexpr size_t kIndexFrom = 9;
  int64_t find(std::string_view name) const;
  std::vector<rt::Ref<HYArg>> m_order;
  std::unordered_map<std::string_view, size_t> m_Args;
};

class HYClassParser : public rt::Object {
  RT_CLASS(HYClassParser, rt::Object)
 public:
  HYClassParser() = default;

  // The parts of one record that dispatch needs.
  struct Record {
    std::optional<std::string> jsName;
    std::optional<std::string> method;
    rt::Ref<HYArgList> args;  // nil: the record has no "args"
  };
  // A batch of one record as the page script writes it,
  // [{"clz":"..","method":"..","args":{..}}] without blanks, read straight
  // into its parts: the names and argument values that reading the batch
  // with ns::JSON and then createParser: give (argument values that are
  // collections, or texts and numbers of unusual forms, are read by ns::JSON
  // itself). Nullopt for every other text, the caller then reading it the
  // general way, so that a batch's errors stay the reader's.
  static std::optional<Record> readSingleRecordBatch(std::string_view text);

  // createParser: -- reads "clz" and "method" (nullopt when absent or not a
  // text) and "args" (no list when absent or null). Nil, with a log line,
  // for a record that is not an object or whose "args" is not an object:
  // such a record breaks the page contract and is skipped.
  static rt::Ref<HYClassParser> createParser(const rt::Id& record);
  // convertToArgList: -- one argument per key in the object's order, the
  // value of "callbackId" wrapped as an HYJSCallback. Nil for a value that is
  // not a dictionary.
  static rt::Ref<HYArgList> convertToArgList(const rt::Id& arguments);

  const std::optional<std::string>& getJSClzName() const { return m_clsName; }
  const std::optional<std::string>& getJSMethodName() const { return m_methodName; }
  // Nil when the record has no "args".
  const rt::Ref<HYArgList>& getArgList() const { return m_argList; }

 private:
  std::optional<std::string> m_clsName;
  std::optional<std::string> m_methodName;
  rt::Ref<HYArgList> m_argList;
};
