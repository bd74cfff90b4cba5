// The web view's default resource loader: HTTP and HTTPS GET requests on
// libcurl's multi interface, driven by one worker thread. Redirects are
// followed here (at most kMaxRedirects, only to http and https URLs) so that
// every hop reads and writes the shared cookie store for its own URL.
#pragma once

#include <memory>

#include "platform/web/engine.h"

namespace web {

class CurlResourceLoader final : public ResourceLoader {
 public:
  static constexpr int kMaxRedirects = 10;
  // Larger bodies fail with kURLErrorDataLengthExceedsMaximum.
  static constexpr size_t kMaxBodyBytes = size_t{64} << 20;

  // The process's loader, made on first use and never destroyed.
  static std::shared_ptr<CurlResourceLoader> shared();

  CurlResourceLoader();
  // Loads still running complete as cancelled.
  ~CurlResourceLoader() override;

  uint64_t load(ns::Ref<net::URLRequest> request, Completion done) override;
  void cancel(uint64_t ticket) override;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace web
