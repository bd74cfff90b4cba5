#include "platform/web/duktape_internal.h"

#include <cstring>
#include <optional>

#include "platform/web/script_syntax.h"

namespace web {

using namespace duktape_detail;

namespace {

// Names that a plain path may not hold: the reserved words and literals, and
// the two names that a call would treat apart ("eval" is a direct eval in
// the script's own scope; "arguments" means something else in a function).
bool isReservedName(std::string_view name) {
  return web::syntax::isReservedWord(name) || name == "eval" || name == "arguments";
}

// "a", "a.b.c": ASCII names joined by dots, none of them reserved.
bool isPlainPath(std::string_view path) {
  if (path.empty() || path.size() > 256) return false;
  size_t start = 0;
  for (;;) {
    size_t dot = path.find('.', start);
    std::string_view name = path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!web::syntax::isIdentifierName(name) || isReservedName(name)) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// How an argument text can be handed to the engine's JSON reader.
enum class ArgumentText {
  AsIs,
  // Characters outside the BMP: the reader keeps one as a single character
  // where the script compiler makes a surrogate pair, so they are written as
  // \u escapes first (only strings can hold them in JSON).
  Escaped,
  // Not valid UTF-8, or a raw U+2028 or U+2029, which end a line in a script
  // but not in JSON: left to the script form, whose compiler decides.
  ScriptOnly,
};

ArgumentText classify(std::string_view text) {
  auto u = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  ArgumentText kind = ArgumentText::AsIs;
  size_t n = text.size();
  for (size_t i = 0; i < n;) {
    // Eight ASCII bytes at a time, the common case of JSON texts.
    if (i + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, text.data() + i, 8);
      if ((word & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    unsigned c = u(i);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (len == 0 || c > 0xF4 || i + len > n) return ArgumentText::ScriptOnly;
    for (size_t k = 1; k < len; ++k)
      if ((u(i + k) & 0xC0) != 0x80) return ArgumentText::ScriptOnly;
    unsigned c1 = u(i + 1);
    if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F) || (c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 > 0x8F))
      return ArgumentText::ScriptOnly;
    if (c == 0xE2 && c1 == 0x80 && (u(i + 2) == 0xA8 || u(i + 2) == 0xA9)) return ArgumentText::ScriptOnly;
    if (len == 4) kind = ArgumentText::Escaped;
    i += len;
  }
  return kind;
}

// Pushes the number of a JSON text that is a plain integer ("7", "-12", at
// most 15 digits, so exact as a double): what the JSON reader would give,
// without it. False, pushing nothing, for any other text.
bool pushPlainInteger(duk_context* ctx, std::string_view text) {
  bool negative = !text.empty() && text.front() == '-';
  std::string_view digits = negative ? text.substr(1) : text;
  if (digits.empty() || digits.size() > 15 || (digits.front() == '0' && digits.size() > 1)) return false;
  int64_t value = 0;
  for (char d : digits) {
    if (d < '0' || d > '9') return false;
    value = value * 10 + (d - '0');
  }
  double number = static_cast<double>(value);
  duk_push_number(ctx, negative ? -number : number);  // "-0" is -0, as JSON reads it
  return true;
}

// An argument text that a direct call places into its wrapper as it
// stands, where it means what it means in the script form: a name (not a
// reserved word, "eval" or "arguments", which a function body reads apart),
// "(null)" (the text of a missing value), or one single-quoted string
// literal, none of which JSON can read.
bool isSplicedAsItStands(std::string_view text) {
  if (text == "(null)") return true;
  if (web::syntax::isIdentifierName(text)) return !isReservedName(text);
  return !text.empty() && text.front() == '\'' && web::syntax::isStringLiteral(text);
}

// The text with every 4-byte character written as its surrogate escapes.
std::string escapeAstral(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  auto unit = [&](unsigned v) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xF];
  };
  for (size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0xF0) {
      out += text[i++];
      continue;
    }
    unsigned cp = ((c & 0x07u) << 18) | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 12) |
                  ((static_cast<unsigned char>(text[i + 2]) & 0x3Fu) << 6) |
                  (static_cast<unsigned char>(text[i + 3]) & 0x3Fu);
    cp -= 0x10000;
    unit(0xD800 + (cp >> 10));
    unit(0xDC00 + (cp & 0x3FF));
    i += 4;
  }
  return out;
}

}  // namespace

// The function of a direct call, "function (a0, a1) { return <path>(a0,
// a1); }": its body is the call of the script form, so the lookup of the
// path, `this`, the result and every error are the script's own. Arguments
// marked in `spliced` (bit i: argument i) stand in the body as their text
// (a name, "(null)", a string literal); the others are its parameters, in
// order. No parameter shares a name with the path's first name or a spliced
// name, so nothing of the page is shadowed.
bool DuktapeEngine::Page::pushCallWrapper(duk_context* c, std::string_view function,
                                          std::span<const std::string_view> arguments, uint64_t spliced) {
  // The bridge calls one function again and again: its wrapper is at hand.
  if (spliced == 0 && lastWrapper.entry && lastWrapper.argc == arguments.size() && lastWrapper.function == function) {
    lastWrapper.entry->used = ++scriptUses;
    duk_push_heapptr(c, lastWrapper.entry->function);
    ++gCounters.cacheHits;
    return true;
  }
  std::string_view head = function.substr(0, function.find('.'));
  auto isSpliced = [spliced](size_t i) { return i < 64 && (spliced >> i) & 1; };
  // A parameter name "<prefix><digits>" that nothing in the body names.
  std::string prefix = "a";
  auto taken = [&](std::string_view name) {
    return name.size() > prefix.size() && name.starts_with(prefix) &&
           name.find_first_not_of("0123456789", prefix.size()) == std::string_view::npos;
  };
  for (bool clash = true; clash;) {
    clash = taken(head);
    for (size_t i = 0; !clash && i < arguments.size(); ++i) clash = isSpliced(i) && taken(arguments[i]);
    if (clash) prefix += '_';
  }
  std::string params, args;
  size_t decoded = 0;
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (i) args += ", ";
    if (isSpliced(i)) {
      args += arguments[i];
      continue;
    }
    std::string name = prefix + std::to_string(decoded++);
    if (!params.empty()) params += ", ";
    params += name;
    args += name;
  }
  std::string source = "(function (" + params + ") { return " + std::string(function) + "(" + args + "); })";
  // Kept under a key that no evaluated text can have: it is the function
  // itself, not the program that makes it.
  std::string key = '\x01' + source;
  if (keepCompiled && pushCached(c, key)) {
    if (spliced == 0) lastWrapper = {std::string(function), arguments.size(), &scripts.find(key)->second};
    return true;
  }
  ++gCounters.compiles;
  if (duk_pcompile_lstring(c, DUK_COMPILE_EVAL, source.data(), source.size()) != DUK_EXEC_SUCCESS) return false;
  duk_push_global_object(c);
  if (duk_pcall_method(c, 0) != DUK_EXEC_SUCCESS || !duk_is_function(c, -1)) return false;
  if (!keepCompiled) return true;
  keep(c, key);
  auto kept = scripts.find(key);
  if (spliced == 0 && kept != scripts.end()) lastWrapper = {std::string(function), arguments.size(), &kept->second};
  return true;
}

// The result at idx as an evaluation answers it: a text as it is, a number
// or boolean as its script text, anything else "".
Evaluation DuktapeEngine::Page::resultAt(duk_context* c, duk_idx_t idx, size_t maxBytes) {
  Evaluation out;
  // A caller that takes no text at all (it ignores the result) needs no
  // number written out: a number or boolean always has one.
  if (maxBytes == 0 && (duk_is_number(c, idx) || duk_is_boolean(c, idx)))
    return {Evaluation::Status::TooLarge, "more than 0 bytes"};
  if (duk_is_string(c, idx)) {
    duk_size_t len = 0;
    duk_get_lstring(c, idx, &len);
    if (len > maxBytes) return {Evaluation::Status::TooLarge, std::to_string(len) + " bytes"};
    out.text = textAt(c, idx);
  } else if (duk_is_number(c, idx)) {
    duk_dup(c, idx);
    duk_to_string(c, -1);
    out.text = textAt(c, -1);
    duk_pop(c);
  } else if (duk_is_boolean(c, idx)) {
    out.text = duk_get_boolean(c, idx) ? "true" : "false";
  }
  return out;
}

std::string DuktapeEngine::evaluate(std::string_view script) { return evaluateIn(script, SIZE_MAX, true).resultText(); }

Evaluation DuktapeEngine::evaluateScript(std::string_view script, size_t maxResultBytes) {
  return evaluateIn(script, maxResultBytes, false);
}

Evaluation DuktapeEngine::evaluateIn(std::string_view script, size_t maxResultBytes, bool logFailure) {
  Page& page = currentPage();
  std::optional<Evaluation> out;  // none: the page could not run script
  auto failed = [&](duk_context* c) {
    out = Evaluation{Evaluation::Status::Failed,
                     logFailure ? page.logError(c, -1, "script error") : page.failureText(c, -1)};
  };
  page.enter(
      [&](duk_context* c) {
        if (!page.pushScript(c, script)) {
          failed(c);
        } else {
          duk_push_global_object(c);
          duk_call_method(c, 0);  // an error ends the entry: failed
          out = page.resultAt(c, -1, maxResultBytes);
        }
        duk_pop(c);
      },
      failed);
  if (!out) return {Evaluation::Status::Failed, "the page cannot run script"};
  return std::move(*out);
}

Evaluation DuktapeEngine::callFunction(const FunctionCall& call) {
  Page& page = currentPage();
  // The path of the last direct call is known to be plain.
  bool direct = (page.lastWrapper.entry && call.function == page.lastWrapper.function) || isPlainPath(call.function);
  // The argument texts: spliced into the wrapper as they stand (bit i of
  // `spliced`), or decoded by the engine's JSON reader, copied only when one
  // has characters outside the BMP to escape.
  const std::vector<std::string_view>* arguments = &call.arguments;
  std::vector<std::string_view> rewritten;
  std::vector<std::string> escaped;
  uint64_t spliced = 0;
  for (size_t i = 0; direct && i < call.arguments.size(); ++i) {
    if (i < 64 && isSplicedAsItStands(call.arguments[i])) {
      spliced |= uint64_t{1} << i;
      continue;
    }
    switch (classify(call.arguments[i])) {
      case ArgumentText::AsIs:
        break;
      case ArgumentText::Escaped:
        if (rewritten.empty()) {
          rewritten = call.arguments;
          escaped.reserve(call.arguments.size());  // the views below stay valid
          arguments = &rewritten;
        }
        rewritten[i] = escaped.emplace_back(escapeAstral(call.arguments[i]));
        break;
      case ArgumentText::ScriptOnly:
        direct = false;
        break;
    }
  }
  if (!direct) {
    ++gCounters.callFallbacks;
    return evaluateIn(call.script(), SIZE_MAX, true);
  }
  std::optional<Evaluation> out;  // none: the call is made as a script
  // The caller's argument texts may be freed once the page holds its copies
  // (all pushed), so that a large JSON text is not held twice while the
  // reader decodes it. Not when a text was rewritten: the script form needs
  // the caller's own.
  std::vector<std::string>* storage = call.argumentStorage;
  bool release = storage && storage->size() == call.arguments.size() && escaped.empty();
  bool released = false;
  std::vector<std::string_view> restored;  // the texts again, for a refused call
  // The arguments pushed as strings (outside the entry: the call's errors
  // unwind it without destructors).
  std::vector<size_t> strings;
  strings.reserve(call.arguments.size());
  // The engine's own JSON reader decodes the arguments that are not spliced;
  // what it refuses (not strict JSON, nesting beyond its limit) goes to the
  // script form, whose compiler decides as before. An error before the call
  // is that refusal; an error from the call is the call's.
  bool calling = false;
  page.enter(
      [&](duk_context* c) {
        duk_idx_t base = duk_get_top(c);
        if (!page.pushCallWrapper(c, call.function, *arguments, spliced)) {
          duk_set_top(c, base);
          return;
        }
        // The texts first, each as a number or a string, then their values
        // above them; the texts stay until every value is decoded.
        duk_idx_t texts = duk_get_top(c);
        duk_idx_t decoded = 0;
        for (size_t i = 0; i < arguments->size(); ++i) {
          if (i < 64 && (spliced >> i) & 1) continue;
          std::string_view text = (*arguments)[i];
          ++decoded;
          if (pushPlainInteger(c, text)) continue;
          duk_push_lstring(c, text.data(), text.size());
          strings.push_back(i);
        }
        if (release && !strings.empty()) {
          for (size_t i : strings) std::string().swap((*storage)[i]);
          released = true;
        }
        for (duk_idx_t k = 0; k < decoded; ++k) {
          if (!duk_is_string(c, texts + k)) {
            duk_dup(c, texts + k);
            continue;
          }
          duk_push_c_function(
              c,
              [](duk_context* ctx) -> duk_ret_t {
                duk_json_decode(ctx, 0);
                return 1;
              },
              1);
          duk_dup(c, texts + k);
          if (duk_pcall(c, 1) != DUK_EXEC_SUCCESS) {
            // Refused: the call goes to the script form, with the texts
            // taken back from the page's copies when the caller's are gone.
            if (released) {
              restored = call.arguments;
              duk_idx_t at = texts;
              for (size_t i = 0; i < call.arguments.size(); ++i) {
                if (i < 64 && (spliced >> i) & 1) continue;
                if (duk_is_string(c, at)) {
                  duk_size_t len = 0;
                  const char* bytes = duk_get_lstring(c, at, &len);
                  (*storage)[i].assign(bytes, len);
                  restored[i] = (*storage)[i];
                }
                ++at;
              }
              released = false;
            }
            duk_set_top(c, base);
            return;
          }
        }
        for (duk_idx_t k = 0; k < decoded; ++k) duk_remove(c, texts);
        ++gCounters.directCalls;
        calling = true;
        duk_call(c, decoded);
        out = page.resultAt(c, -1, SIZE_MAX);
        duk_set_top(c, base);
      },
      [&](duk_context* c) {
        if (calling) out = Evaluation{Evaluation::Status::Failed, page.logError(c, -1, "script error")};
      });
  if (out) return std::move(*out);
  if (page.dead || page.closed || page.stopped) return {Evaluation::Status::Failed, "the page cannot run script"};
  ++gCounters.callFallbacks;
  // The caller's texts gone and not taken back (the page failed between):
  // there is no script form left to make.
  if (released) return {Evaluation::Status::Failed, "the page cannot run script"};
  return evaluateIn(restored.empty() ? call.script() : FunctionCall{call.function, restored}.script(), SIZE_MAX, true);
}

}  // namespace web
