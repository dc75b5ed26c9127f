// Downloads: a response the web view will not show, or a link that asks to be
// saved, becomes a download that the program places, or refuses, before the
// engine writes a byte of it; then what the engine tells of its progress.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/api/decision.hpp"

namespace varno::platform {

// A response about to be shown in the view, frames included.
struct ResponseInfo {
  std::string url;
  std::string page_url;             // the top page's address
  bool main_resource = false;       // the top frame's own document
  std::string content_disposition;  // the header as sent; empty when absent
  bool displayable = true;          // the view can show its type
};
enum class ResponseAnswer { Show, Download, Refuse };
// Main thread; answers before it returns.
using ResponseHandler = std::function<ResponseAnswer(const ResponseInfo&)>;

struct DownloadInfo {
  std::string url;
  std::string page_url;        // the top page of the view that started it; empty: none
  std::string suggested_name;  // as the engine proposes it: may be empty, or anything
  // The name of the document the view shows, as its response or else its
  // address gives it: may be empty, or anything.
  std::string document_name;
};

enum class DownloadEventKind { Progress, Finished, Failed };
struct DownloadEvent {
  DownloadEventKind kind = DownloadEventKind::Progress;
  uint64_t received = 0;   // bytes so far
  double fraction = 0;     // the engine's estimate, 0 to 1
  bool cancelled = false;  // Failed: cancelled rather than broken
  std::string error;       // Failed: the engine's reason
};
using DownloadEventHandler = std::function<void(const DownloadEvent&)>;

// The file the engine writes (one that does not exist yet), and where its
// events go, on the main thread. Finished or Failed comes once, last.
struct DownloadDestination {
  std::filesystem::path file;
  DownloadEventHandler on_event;
};

// Answered with a destination, or with none: cancelled, nothing written.
// Unanswered: cancelled.
class DownloadRequest : public Decision<std::optional<DownloadDestination>> {
 public:
  DownloadRequest(DownloadInfo info, Deliver deliver)
      : Decision(std::nullopt, std::move(deliver)), info_(std::move(info)) {}
  const DownloadInfo& info() const { return info_; }

 private:
  DownloadInfo info_;
};

// Main thread; may keep the request and answer it later (after a dialog).
using DownloadHandler = std::function<void(std::shared_ptr<DownloadRequest>)>;

}  // namespace varno::platform
