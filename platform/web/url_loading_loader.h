// The web view's default resource loader: every load goes through the
// URL-loading system (net/url_connection.h), so a registered URL protocol
// sees each request the page makes before the network does. The loader is
// the connection's delegate: it gathers the answer and completes on the main
// run loop.
#pragma once

#include <memory>
#include <unordered_map>

#include "platform/web/engine.h"

namespace web {

class URLLoadingResourceLoader final : public ResourceLoader {
 public:
  // Larger bodies fail with kURLErrorDataLengthExceedsMaximum.
  static constexpr size_t kMaxBodyBytes = size_t{64} << 20;

  // The process's loader, made on first use and never destroyed.
  static std::shared_ptr<URLLoadingResourceLoader> shared();

  URLLoadingResourceLoader();
  ~URLLoadingResourceLoader() override;

  // Main thread only, like the web view.
  uint64_t load(ns::Ref<net::URLRequest> request, Completion done) override;
  void cancel(uint64_t ticket) override;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace web
