// JSON reading of outside text (bridge messages, API answers, stored
// settings), with and without bare top-level values, and the writer's
// round trip: what was read writes, and the written text reads back to a
// value that writes the same text again.
#include "fuzz/fuzz_check.h"
#include "platform/foundation/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = fuzz::text(data, size);
  for (bool fragments : {false, true}) {
    ns::JSON::ReadOptions read;
    read.allowFragments = fragments;
    ns::Ref<ns::Error> error;
    rt::Id value = ns::JSON::parse(input, read, &error);
    if (!value) {
      FUZZ_CHECK(error, "a refused text comes with an error");
      continue;
    }
    (void)ns::describe(value);

    ns::JSON::WriteOptions write;
    write.allowFragments = fragments;
    std::optional<std::string> written = ns::JSON::write(value, write);
    FUZZ_CHECK(written, "every value read can be written");
    rt::Id again = ns::JSON::parse(*written, read);
    FUZZ_CHECK(again, "the written text reads back");
    FUZZ_CHECK(again->isEqual(value.get()), "the value read back equals the first");
    std::optional<std::string> rewritten = ns::JSON::write(again, write);
    FUZZ_CHECK(rewritten && *rewritten == *written, "writing the value read back gives the same text");

    // The form placed into scripts reads back to the same value.
    write.escapeLineSeparators = true;
    std::optional<std::string> forScript = ns::JSON::write(value, write);
    FUZZ_CHECK(forScript, "the script form can be written");
    FUZZ_CHECK(forScript->find("\xE2\x80\xA8") == std::string::npos &&
                   forScript->find("\xE2\x80\xA9") == std::string::npos,
               "the script form has no raw line separators");
    rt::Id fromScript = ns::JSON::parse(*forScript, read);
    FUZZ_CHECK(fromScript && fromScript->isEqual(value.get()), "the script form reads back to the same value");
  }
  return 0;
}
