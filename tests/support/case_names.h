// Names for the cases of parameterized suites, so that a test's name says
// which case it runs (CTest lists them without the parameter's value):
//
//   INSTANTIATE_TEST_SUITE_P(Cases, Suite, testing::Values(...), zolvan_test::ByName());
//       a case is named after its `name` field: "CR in the token" -> CR_in_the_token
//   INSTANTIATE_TEST_SUITE_P(Cases, Suite, testing::Values(...), zolvan_test::ByField<&Case::input>());
//       cases without a name: their number, then the text of one field
//       ("3_http_a_b"), which stays unique when two inputs differ only in
//       characters that a name cannot hold.
//
// Each case type also gets a PrintTo beside it (in its own namespace) that
// prints the case readably, so that a failure shows the case rather than
// its bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace zolvan_test {

// `text` as a test name: ASCII letters and digits kept, each run of other
// bytes one "_", at most 60 characters; "empty" for a text with none.
inline std::string identifierOf(std::string_view text) {
  std::string out;
  bool gap = false;
  for (unsigned char c : text) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!keep) {
      gap = true;
      continue;
    }
    if (gap && !out.empty()) out.push_back('_');
    gap = false;
    out.push_back(static_cast<char>(c));
    if (out.size() >= 60) break;
  }
  return out.empty() ? "empty" : out;
}

namespace detail {
inline std::string_view textOf(const char* text) { return text ? std::string_view(text) : std::string_view("null"); }
inline std::string_view textOf(std::string_view text) { return text; }
inline std::string_view textOf(const std::string& text) { return text; }
inline std::string_view textOf(const std::optional<std::string>& text) {
  return text ? std::string_view(*text) : std::string_view("absent");
}
}  // namespace detail

// Names a case after its `name` field.
struct ByName {
  template <class Case>
  std::string operator()(const testing::TestParamInfo<Case>& info) const {
    return identifierOf(detail::textOf(info.param.name));
  }
};

// Names a case by its number and the text of `Field`.
template <auto Field>
struct ByField {
  template <class Case>
  std::string operator()(const testing::TestParamInfo<Case>& info) const {
    return std::to_string(info.index) + "_" + identifierOf(detail::textOf(info.param.*Field));
  }
};

// Names a case by its number and the text that `describe` gives for it.
template <class Describe>
struct ByText {
  Describe describe;
  template <class Case>
  std::string operator()(const testing::TestParamInfo<Case>& info) const {
    return std::to_string(info.index) + "_" + identifierOf(describe(info.param));
  }
};
template <class Describe>
ByText(Describe) -> ByText<Describe>;

}  // namespace zolvan_test
