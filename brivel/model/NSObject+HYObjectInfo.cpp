/*
 * Provides runtime introspection helpers: listing a class's methods, properties, instance
 * variables and protocols, walking its superclass chain, printing a declaration-like dump, and
 * replacing or exchanging implementations. The per-object chain queries run one list function over
 * every class from the object's class up to the root and key each result by class name.
 * hasProperty and hasIvar then search all those lists. typeForString turns type codes into
 * readable declarations for dump and dumpMethod.
 */
#include "brivel/model/NSObject+HYObjectInfo.h"

#include <set>
#include <unordered_map>

#include "brivel/log/HYLogger.h"
#include "platform/foundation/format.h"

namespace HYObjectInfo {

namespace {

std::vector<std::string> methodNames(const std::vector<rt::MethodRef>& methods) {
  std::vector<std::string> names;
  names.reserve(methods.size());
  for (auto& m : methods) names.push_back(m->name());
  return names;
}

ChainLists chain(const rt::Object& obj, std::vector<std::string> (*list)(const rt::Class&)) {
  ChainLists out;
  // Produces one entry per class in the chain, the object's own class included, each holding that
  // class's list.
  for (rt::Class* c : superclasses(obj.getClass())) out[c->name()] = list(*c);
  return out;
}

// Searches every list linearly, so a name found at any level of the chain counts.
bool inChain(const ChainLists& lists, std::string_view name) {
  for (auto& [cls, names] : lists)
    for (auto& n : names)
      if (n == name) return true;
  return false;
}

// "open:argList:" -> "open", "argList".
std::vector<std::string> nameParts(const std::string& sel) {
  std::vector<std::string> parts;
  size_t start = 0;
  // Each colon ends one part, and text after the last colon is dropped; a name without colons,
  // such as "count", gives no parts.
  for (size_t colon = sel.find(':'); colon != std::string::npos; colon = sel.find(':', start)) {
    parts.push_back(sel.substr(start, colon - start));
    start = colon + 1;
  }
  return parts;
}

void dumpMethod(std::string& out, const char* sign, const rt::Method& m) {
  const auto& sig = m.signature();
  out += ns::format("%s %@ ", sign, typeForString(sig ? sig->methodReturnType() : std::string()));
  // Arguments 0 and 1 are the receiver and the operation, so only those past index 1 are printed.
  size_t argc = sig && sig->numberOfArguments() > 2 ? sig->numberOfArguments() - 2 : 0;
  if (argc == 0) {
    out += ns::format("%@\n", m.name());
    return;
  }
  std::vector<std::string> parts = nameParts(m.name());
  for (size_t i = 0; i < argc; ++i) {
    // When the name has fewer parts than there are arguments, the extra arguments are printed with
    // an empty label.
    std::string part = i < parts.size() ? parts[i] : std::string();
    // E.g. "open:" with an int argument prints "open:(int)argument ".
    out += ns::format("%@:%@%@ ", part, typeForString(sig->argumentTypes()[i + 2]), "argument");
  }
  out += "\n";
}

}  // namespace

std::vector<rt::Class*> superclasses(const rt::Class& cls) {
  std::vector<rt::Class*> out;
  // Walks superclass() until it gives null, so the list starts with cls itself and ends at the
  // root.
  for (const rt::Class* c = &cls; c; c = c->superclass()) out.push_back(const_cast<rt::Class*>(c));
  return out;
}

std::string typeForString(std::string_view type) {
  // An object code naming its class, e.g. @"Item", prints as (Item *). Without a closing quote,
  // the rest of the text is taken as the name.
  if (type.size() >= 2 && type[0] == '@' && type[1] == '"') {
    size_t end = type.find('"', 2);
    std::string_view name = type.substr(2, end == std::string_view::npos ? std::string_view::npos : end - 2);
    return ns::format("(%@ *)", name);
  }
  // The table is allocated once and never freed, so it is never destroyed while static destructors
  // run; static local initialisation is thread-safe.
  static const auto* names = new std::unordered_map<std::string_view, const char*>{
      {"v", "(void)"},
      {"@", "(id)"},
      {"^v", "(void *)"},
      {"c", "(BOOL)"},
      {"i", "(int)"},
      {"s", "(short)"},
      {"l", "(long)"},
      {"q", "(long long)"},
      {"I", "(unsigned int)"},
      {"L", "(unsigned long)"},
      {"Q", "(unsigned long long)"},
      {"f", "(float)"},
      {"d", "(double)"},
      {"B", "(bool)"},
      {"*", "(char *)"},
      {"#", "(Class)"},
      {":", "(SEL)"},
      {"{CGPoint=dd}", "(CGPoint)"},
      {"{CGSize=dd}", "(CGSize)"},
      {"{CGRect={CGPoint=dd}{CGSize=dd}}", "(CGRect)"},
      {"{CGAffineTransform=dddddd}", "(CGAffineTransform)"},
      {"{UIEdgeInsets=dddd}", "(UIEdgeInsets)"},
      {"{_NSRange=QQ}", "(NSRange)"},
      {"^{__CFString=}", "(CFStringRef)"},
      {"^{_NSZone=}", "(NSZone *)"},
  };
  auto it = names->find(type);
  if (it != names->end()) return it->second;
  // A code missing from the table is printed raw in parentheses, e.g. ^i -> (^i).
  return ns::format("(%@)", type);
}

std::string dump(const rt::Class& cls) {
  std::string out;
  std::vector<rt::Class*> classes = superclasses(cls);
  std::string chainText;
  // Prints the chain from the class to the root, e.g. "Child : Base : Object".
  for (size_t i = 0; i < classes.size(); ++i) chainText += (i ? " : " : "") + classes[i]->name();
  out += ns::format("%@ ", chainText);

  // A std::set merges protocols that are adopted at several levels and sorts them by name.
  std::set<std::string> protocolNames;
  for (rt::Class* c : classes)
    for (auto& p : c->protocols()) protocolNames.insert(p.name);
  std::string protocolText;
  for (auto& p : protocolNames) protocolText += (protocolText.empty() ? "" : ", ") + p;
  out += ns::format("<%@>\n", protocolText);

  out += "{\n";
  for (auto& iv : cls.ivars()) out += ns::format("    %@ %s\n", typeForString(iv.typeEncoding), iv.name);
  out += "}\n\n";

  auto props = cls.properties();
  for (auto& p : props) {
    std::vector<std::string> words;
    if (p.hasAttribute('N')) words.push_back("nonatomic");
    // Reads attributes by letter: N is nonatomic, & is strong (otherwise assign), R is readonly
    // and C is copy.
    words.push_back(p.hasAttribute('&') ? "strong" : "assign");
    words.push_back(p.hasAttribute('R') ? "readonly" : "readwrite");
    if (p.hasAttribute('C')) words.push_back("copy");
    std::string wordText;
    for (auto& w : words) wordText += (wordText.empty() ? "" : ", ") + w;
    out += "    @property ";
    out += ns::format("(%@) ", wordText);
    out += ns::format("%@ ", typeForString(p.typeEncoding()));
    bool hasSetter = p.hasAttribute('S'), hasGetter = p.hasAttribute('G');
    if (hasSetter || hasGetter) {
      std::string setter = p.attributeValue('S'), getter = p.attributeValue('G');
      // When only one of setter and getter is custom, the other is passed to the format as a null
      // text pointer.
      out += ns::format("(setter=%s, getter=%s)", hasSetter ? setter.c_str() : nullptr,
                        hasGetter ? getter.c_str() : nullptr);
    }
    out += ns::format(" %@\n", p.name);
  }
  if (!props.empty()) out += "\n";

  auto classMethods = cls.classMethods();
  for (auto& m : classMethods) dumpMethod(out, "+", *m);
  if (!classMethods.empty()) out += "\n";
  for (auto& m : cls.instanceMethods()) dumpMethod(out, "-", *m);
  return out;
}

std::vector<std::string> getSelectorListForClass(const rt::Class& cls) { return methodNames(cls.instanceMethods()); }
std::vector<std::string> getMetaSelectorListForClass(const rt::Class& cls) { return methodNames(cls.classMethods()); }

std::vector<std::string> getPropertyListForClass(const rt::Class& cls) {
  std::vector<std::string> names;
  for (auto& p : cls.properties()) names.push_back(p.name);
  return names;
}

std::vector<std::string> getIvarListForClass(const rt::Class& cls) {
  std::vector<std::string> names;
  for (auto& iv : cls.ivars()) names.push_back(iv.name);
  return names;
}

std::vector<std::string> getProtocolListForClass(const rt::Class& cls) {
  std::vector<std::string> names;
  for (auto& p : cls.protocols()) names.push_back(p.name);
  return names;
}

ChainLists selectors(const rt::Object& obj) { return chain(obj, getSelectorListForClass); }
ChainLists properties(const rt::Object& obj) { return chain(obj, getPropertyListForClass); }
ChainLists ivars(const rt::Object& obj) { return chain(obj, getIvarListForClass); }
ChainLists protocols(const rt::Object& obj) { return chain(obj, getProtocolListForClass); }

bool hasProperty(const rt::Object& obj, std::string_view name) { return inChain(properties(obj), name); }
bool hasIvar(const rt::Object& obj, std::string_view name) { return inChain(ivars(obj), name); }

bool classExists(std::string_view name) { return rt::classNamed(name) != nullptr; }

rt::Id instanceOfClassNamed(std::string_view name) {
  rt::Class* cls = rt::classNamed(name);
  // Gives null for an unknown name; otherwise the result is whatever createInstance returns.
  return cls ? cls->createInstance() : nullptr;
}

void swizzleMethod(rt::Class& cls, std::string_view a, std::string_view b) {
  // Exchanges only methods the class itself defines; when that fails, the only effect is a log
  // line.
  if (!cls.exchangeOwnInstanceMethods(a, b)) HYLogF("method not exists.");
}

bool swizzle(rt::Class& cls, std::string_view sel, rt::Imp imp, rt::Imp* store) {
  rt::MethodRef m = cls.instanceMethod(sel);
  // Returns false without changing anything when instanceMethod finds no operation.
  if (!m) return false;
  // The replacement keeps the existing method's type encoding, and the previous implementation
  // goes to store when one is given.
  rt::Imp old = cls.replaceInstanceMethod(sel, std::move(imp), m->typeEncoding());
  if (store) *store = std::move(old);
  return true;
}

void exchangeMethond(rt::Class& cls, std::string_view a, std::string_view b) {
  // Unlike swizzleMethod, this neither checks nor logs the lookups.
  rt::exchangeImplementations(cls.instanceMethod(a), cls.instanceMethod(b));
}

rt::Imp replaceMethod(rt::Class& cls, std::string_view sel, rt::Imp imp) {
  // An entry of the class's own for an inherited operation keeps the
  // inherited encoding, so its arguments are still narrowed to their types.
  rt::MethodRef current = cls.instanceMethod(sel);
  // An operation that is not found gets an empty type encoding.
  return cls.replaceInstanceMethod(sel, std::move(imp), current ? current->typeEncoding() : std::string());
}

}  // namespace HYObjectInfo
