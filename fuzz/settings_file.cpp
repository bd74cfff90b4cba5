// A settings file with outside text (the user edits it; a hostile one may be
// put in place). The text goes into a private file (mode 0600) that is read
// the way the app reads its settings file: it gives a dictionary exactly when
// the text is one JSON object, and every key in it reads through the
// settings' accessors (text, number, boolean, list) without raising.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "fuzz/fuzz_check.h"
#include "platform/dispatch/log_output.h"
#include "platform/foundation/json.h"
#include "platform/foundation/settings.h"

namespace {

std::string g_dir;
std::string g_path;

void removeInputFile() {
  ::unlink(g_path.c_str());
  ::rmdir(g_dir.c_str());
}

bool writeFile(const std::string& path, std::string_view text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
  ::close(fd);
  return left == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A refused file and every value read as the wrong kind log a line.
  dispatch::setLogOutputForTesting([](std::string_view) {});
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz-settings-XXXXXX";
  if (!::mkdtemp(dir.data())) std::abort();
  g_dir = dir;
  g_path = dir + "/settings.json";
  std::atexit(removeInputFile);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = fuzz::text(data, size);
  FUZZ_CHECK(writeFile(g_path, input), "the input file can be written");

  ns::Ref<ns::Dictionary> read = ns::Settings::readProtectedFile(g_path, false);
  bool isObject = ns::as<ns::Dictionary>(ns::JSON::parse(input)) != nullptr;
  FUZZ_CHECK((read != nullptr) == isObject, "the file reads exactly when it holds one JSON object");
  if (!read) return 0;

  ns::Settings& settings = ns::Settings::shared();
  settings.useSettingsFile(g_path);
  size_t looked = 0;
  for (const auto& key : read->allKeys()) {
    if (++looked > 64) break;
    auto text = ns::as<ns::String>(key);
    FUZZ_CHECK(text, "the keys of a settings file are texts");
    const std::string& name = text->utf8();
    FUZZ_CHECK(settings.has(name), "every key of the file has a value");
    (void)settings.text(name);
    (void)settings.number(name, 7);
    (void)settings.boolean(name, true);
    (void)settings.list(name);
  }
  (void)settings.describe();
  return 0;
}
