// Custom URL schemes served by the program to its web views.
//
// Threads: the handler runs on the main thread; a Responder may answer from any
// thread, and the backend takes the answer back to the main thread itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace varno::platform {

struct SchemeRequest {
  std::string url;
  std::string method;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string webview_label;
};

struct SchemeResponse {
  uint16_t status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // in sending order
  std::string body;                                            // bytes
};

// The backend's side of one open request.
class PendingSchemeRequest {
 public:
  virtual ~PendingSchemeRequest() = default;
  // The first answer counts; later ones are ignored.
  virtual void respond(SchemeResponse response) = 0;
  // Leaves the request open, unanswered, until its page goes away; then the
  // backend releases it without an answer. A page keeps at most
  // `per_page_at_most` requests held: beyond that, its oldest held one is
  // ended as a failed connection.
  virtual void hold(size_t per_page_at_most) = 0;
};

// A cheap, copyable handle. When the last copy goes away with the request
// neither answered nor held, the backend answers 500: a page never waits for
// an answer that nobody will give.
class Responder {
 public:
  Responder() = default;
  explicit Responder(std::shared_ptr<PendingSchemeRequest> pending) : pending_(std::move(pending)) {}
  void operator()(SchemeResponse response) const {
    if (pending_) pending_->respond(std::move(response));
  }
  void hold(size_t per_page_at_most) const {
    if (pending_) pending_->hold(per_page_at_most);
  }

  // A responder that hands the answer to `receive` (tests, benchmarks and
  // callers that answer in-process); an unanswered one receives nothing.
  static Responder calling(std::function<void(SchemeResponse)> receive) {
    struct Calling final : PendingSchemeRequest {
      explicit Calling(std::function<void(SchemeResponse)> r) : receive(std::move(r)) {}
      void respond(SchemeResponse response) override {
        if (auto r = std::exchange(receive, nullptr)) r(std::move(response));
      }
      void hold(size_t) override { receive = nullptr; }
      std::function<void(SchemeResponse)> receive;
    };
    return Responder(std::make_shared<Calling>(std::move(receive)));
  }

 private:
  std::shared_ptr<PendingSchemeRequest> pending_;
};

using SchemeHandler = std::function<void(SchemeRequest, Responder)>;

struct SchemeOptions {
  bool secure = false;        // treated like https for mixed-content rules
  bool cors_enabled = false;  // may be fetched cross-origin
};

}  // namespace varno::platform
