/*
 * Runs checks before launch, each returning a message that can be shown to the user, or nullopt
 * when the check passes. They cover the sandbox home, the settings file, the --events source, the
 * --ca-file bundle, the API base URL and the web app's scheme. apiBase, webAppScheme and warnings
 * read the shared settings, so they only see the file that settingsFile selects when they run
 * after it. warnings collects problems that are reported but do not stop the run.
 */
#include "app/startup/StartupCheck.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>

#include "app/startup/EventChannel.h"
#include "app/startup/QuotedText.h"
#include "app/startup/ViewController.h"
#include "platform/foundation/sandbox.h"
#include "platform/foundation/settings.h"
#include "platform/net/url.h"

namespace startup_check {

namespace {

// A CA bundle is small; anything this large is not one.
constexpr size_t kMaxCertificateFileBytes = size_t{4} << 20;

std::string errnoText() { return std::strerror(errno); }

// "localhost" or an address of the loopback networks (127.0.0.0/8, ::1).
bool isLoopback(const std::string& host) {
  std::string name = host;
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The name is lower-cased first, so "LOCALHOST" and "app.Localhost" both match. The length test
  // stops the suffix compare from running on names shorter than ".localhost".
  if (name == "localhost" || (name.size() > 10 && name.compare(name.size() - 10, 10, ".localhost") == 0)) return true;
  // Every form of an IPv4 address that inet_aton takes, as URLs do: "127.1",
  // "0x7f.0.0.1", "2130706433".
  in_addr v4{};
  // inet_aton turns "127.1" into 0x7F000001, whose top byte is 127.
  if (inet_aton(name.c_str(), &v4) != 0) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, name.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

}  // namespace

std::optional<std::string> home() {
  if (auto why = ns::Sandbox::prepare()) return "home " + ns::Sandbox::location() + ": " + *why;
  return std::nullopt;
}

std::optional<std::string> settingsFile(const std::optional<std::string>& path) {
  ns::Settings& settings = ns::Settings::shared();
  if (auto why = settings.useSettingsFile(path)) return "settings file " + settings.filePath() + ": " + *why;
  return std::nullopt;
}

std::optional<std::string> eventsSource(const std::string& source, int* fd) {
  *fd = -1;
  int opened = EventChannel::openSource(source);
  // The reason is taken from errno right after the failed open.
  if (opened < 0) return "--events " + source + ": cannot open it: " + errnoText();
  // Standard input is handed over as it is, without fstat.
  if (source == "-") {
    *fd = opened;
    return std::nullopt;
  }
  struct stat st {};
  std::optional<std::string> why;
  if (::fstat(opened, &st) != 0)
    why = "cannot inspect it: " + errnoText();
  else if (S_ISDIR(st.st_mode))
    why = "a directory, not a file of events";
  // Only directories are refused, so FIFOs and sockets pass. The descriptor is closed before the
  // error is returned.
  if (why) {
    ::close(opened);
    return "--events " + source + ": " + *why;
  }
  *fd = opened;
  return std::nullopt;
}

std::optional<std::string> certificateFile(const std::string& path) {
  auto refuse = [&path](const std::string& why) { return "--ca-file " + path + ": " + why; };
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; such a file is then
  // refused as not regular.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return refuse("cannot open it: " + errnoText());
  struct stat st {};
  std::string bytes;
  std::optional<std::string> why;
  if (::fstat(fd, &st) != 0) {
    why = "cannot inspect it: " + errnoText();
  } else if (!S_ISREG(st.st_mode)) {
    why = "not a regular file";
  } else if (static_cast<uint64_t>(st.st_size) > kMaxCertificateFileBytes) {
    why = "larger than 4 MiB";
  } else {
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    // Reads until st_size bytes have arrived or end of file. If the file shrinks meanwhile,
    // resize(got) drops the unread tail.
    while (got < bytes.size()) {
      ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) why = "cannot read it: " + errnoText();
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    bytes.resize(got);
  }
  ::close(fd);
  if (why) return refuse(*why);

  // Every PEM block must be a certificate that parses; at least one.
  std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())),
                                               &BIO_free);
  if (!in) return refuse("cannot be read into memory");
  int certificates = 0;
  for (;;) {
    X509* certificate = PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr);
    if (!certificate) break;
    X509_free(certificate);
    ++certificates;
  }
  // Reading stops at the first failure. A PEM "no start line" error means the input simply ran
  // out, while any other error means a block that did not parse. The error queue is cleared so
  // that later OpenSSL calls start clean.
  unsigned long error = ERR_peek_last_error();
  bool atEnd = ERR_GET_LIB(error) == ERR_LIB_PEM && ERR_GET_REASON(error) == PEM_R_NO_START_LINE;
  ERR_clear_error();
  if (!atEnd) return refuse("holds a PEM block that is not a readable certificate");
  // An empty file stops with "no start line" at once, so it passes the check above and is refused
  // here.
  if (certificates == 0) return refuse("holds no PEM certificate");
  return std::nullopt;
}

std::optional<std::string> apiBase() {
  ns::Settings& settings = ns::Settings::shared();
  std::string base = settings.text("api.base");
  auto url = net::URL::URLWithString(base);
  if (url && url->scheme() == "https" && url->host() && !url->host()->empty()) return std::nullopt;
  std::string origin = settings.originOf("api.base");
  // The origin, when known, names where the value came from.
  return "api.base" + (origin.empty() ? std::string() : " from " + origin) +
         " is not an https URL with a host; the API's credential and the user's token must not travel in the clear";
}

std::optional<std::string> webAppScheme() {
  if (ViewController::webAppScheme()) return std::nullopt;
  std::string origin = ns::Settings::shared().originOf("webapp.scheme");
  return "webapp.scheme" + (origin.empty() ? std::string() : " from " + origin) + " is neither http nor https";
}

std::vector<std::string> warnings() {
  ns::Settings& settings = ns::Settings::shared();
  std::vector<std::string> out;
  // Named as event errors quote text, and only the first few: the file is
  // outside text.
  constexpr size_t kMaxNamedKeys = 20;
  std::vector<std::string> unknown = settings.unknownFileKeys();
  // With 25 unknown keys, 20 are named and one more line reports "... and 5 more".
  for (size_t i = 0; i < unknown.size() && i < kMaxNamedKeys; ++i)
    out.push_back("settings file " + settings.filePath() + ": " + startup_text::quoted(unknown[i]) +
                  " is no setting; it is ignored");
  if (unknown.size() > kMaxNamedKeys)
    out.push_back("settings file " + settings.filePath() + ": ... and " + std::to_string(unknown.size() - kMaxNamedKeys) +
                  " more keys that are no settings; they are ignored");
  // Plain http only draws a warning when the host is not loopback.
  if (ViewController::webAppScheme() == "http" && !isLoopback(ViewController::webAppHostName()))
    out.push_back("warning: the web app is loaded over plain http from a host that is not loopback (webapp.host); "
                  "the page that receives the shell profile and the user's token can be read and changed on the "
                  "way: set webapp.scheme to https");
  return out;
}

}  // namespace startup_check
