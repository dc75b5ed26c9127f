#include "navigation/downloads.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>

#include "base/text.hpp"
#include "base/url.hpp"
#include "navigation/policy.hpp"
#include "platform/api/entropy.hpp"
#include "shell/e2e_hooks.hpp"
#include "shell/forward.hpp"

namespace varno::navigation {
namespace {

std::string scheme_of(std::string_view address) {
  const auto u = url::parse(address);
  return u ? u->scheme : std::string();
}

// Code points a file name never shows as what they are: C0 and C1 controls,
// the bidirectional embeddings, overrides and isolates (which make
// "factura\u202Efdp.exe" read as a PDF) and the line and paragraph separators.
bool is_hidden_in_a_name(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) ||
         c == 0x2028 || c == 0x2029;
}

// `utf8` (valid UTF-8) without the code points `drop` picks.
std::string without_code_points(std::string_view utf8, bool (*drop)(char32_t)) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = len == 1 ? lead : lead & (0x7F >> len);
    for (size_t k = 1; k < len && i + k < utf8.size(); ++k)
      c = c << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    if (!drop(c)) out.append(utf8.substr(i, len));
    i += len;
  }
  return out;
}

// A blob address belongs to the origin that made it, which it names.
bool blob_of_service(std::string_view address, std::string_view service_host) {
  const auto u = url::parse(address);
  return u && u->scheme == "blob" && is_trusted_origin(u->origin(), service_host);
}

bool is_hex(std::string_view s) {
  return std::ranges::all_of(s, [](unsigned char c) { return std::isxdigit(c) != 0; });
}

}  // namespace

bool is_pdf_viewer_blob(std::string_view url) {
  // The viewer's origin is opaque to the URL standard, so the address is
  // judged as the engine writes it: its fixed prefix and one UUID, nothing more.
  constexpr std::string_view prefix = "blob:webkit-pdfjs-viewer://pdfjs/";
  if (!url.starts_with(prefix)) return false;
  const auto id = url.substr(prefix.size());
  if (id.size() != 36) return false;
  for (size_t i = 0, start = 0; i < 5; ++i) {
    constexpr size_t lengths[] = {8, 4, 4, 4, 12};
    if (!is_hex(id.substr(start, lengths[i]))) return false;
    start += lengths[i];
    if (i < 4 && id[start++] != '-') return false;
  }
  return true;
}

bool is_attachment(std::string_view content_disposition) {
  const auto type = text::trim(content_disposition.substr(0, content_disposition.find(';')));
  return text::ascii_lower(type) == "attachment";
}

platform::ResponseAnswer response_decision(const platform::ResponseInfo& r) {
  using A = platform::ResponseAnswer;
  if (is_attachment(r.content_disposition)) return A::Download;
  if (!r.displayable) return r.main_resource ? A::Download : A::Refuse;
  const auto scheme = scheme_of(r.url);
  if (scheme == "blob" || scheme == "data") return A::Refuse;
  return A::Show;
}

bool page_made_address(std::string_view url, std::string_view page_url, std::string_view service_host) {
  if (!is_trusted_origin(page_url, service_host)) return false;
  return scheme_of(url) == "data" || blob_of_service(url, service_host) || is_pdf_viewer_blob(url);
}

bool may_download(const platform::DownloadInfo& d, std::string_view service_host) {
  if (!is_trusted_origin(d.page_url, service_host)) return false;
  return is_trusted_origin(d.url, service_host) || page_made_address(d.url, d.page_url, service_host);
}

std::string proposed_name(const platform::DownloadInfo& info) {
  if (!is_pdf_viewer_blob(info.url) || info.document_name.empty()) return info.suggested_name;
  std::string name = info.document_name;
  constexpr std::string_view extension = ".pdf";
  const bool has_it = name.size() > extension.size() &&
                      text::ascii_iequals(std::string_view(name).substr(name.size() - extension.size()), extension);
  if (!has_it) name += extension;
  return name;
}

std::string safe_file_name(std::string_view suggested, std::string_view unnamed) {
  std::string name = text::utf8_lossy(suggested);
  // Only the last part of a path: a name never leads out of the chosen folder.
  if (const auto slash = name.find_last_of("/\\"); slash != std::string::npos) name.erase(0, slash + 1);
  // Dropped here, whatever the engine already masks: the name reaches the
  // save dialog, the file system and the done notification.
  name = without_code_points(name, is_hidden_in_a_name);
  // Leading dots would hide the file (or make it "." or ".."); trailing dots
  // and spaces are what a careless server leaves.
  const auto first = name.find_first_not_of(" .");
  if (first == std::string::npos) return std::string(unnamed);
  name.erase(0, first);
  name.erase(name.find_last_not_of(" .") + 1);
  if (name.size() <= kMaxFileName) return name;
  std::string_view extension;
  if (const auto dot = name.rfind('.'); dot != std::string::npos && name.size() - dot <= 16)
    extension = std::string_view(name).substr(dot);
  std::string out(text::utf8_prefix(name, kMaxFileName - extension.size()));
  out.erase(out.find_last_not_of(" .") + 1);
  return out + std::string(extension);
}

std::filesystem::path partial_file(const std::filesystem::path& final_file, std::string_view token) {
  const std::string suffix = "." + std::string(token) + ".part";
  const std::string name = final_file.filename().string();
  const size_t room = kMaxPartialName - 1 - std::min<size_t>(suffix.size(), kMaxPartialName - 1);
  return final_file.parent_path() / ("." + std::string(text::utf8_prefix(name, room)) + suffix);
}

std::string folder_address(const std::filesystem::path& folder) {
  std::string path = folder.string();
  if (path.empty() || path.back() != '/') path += '/';
  // A "%" in a folder's name is text, never the start of an escape, and a
  // "\" is a letter of the name, which a file address would read as a "/".
  std::string escaped;
  for (const char c : path) escaped += c == '%' ? std::string("%25") : c == '\\' ? std::string("%5C") : std::string(1, c);
  return "file://" + url::percent_encode(escaped, url::EncodeSet::path);
}

platform::ResponseHandler response_handler() { return response_decision; }

namespace {

struct Running {
  std::string name;
  std::optional<int> percent;  // none while the size is unknown
};

struct State {
  State(shell::App& a, Language l) : app(a), language(l) {}
  shell::App& app;
  Language language;
  // Main thread.
  std::map<uint64_t, Running> running;
  uint64_t next = 0;
  std::deque<std::shared_ptr<platform::DownloadRequest>> waiting;  // for their save dialog
  bool dialog_open = false;
  std::mutex mu;
  std::map<uint32_t, std::string> folders;  // notification id -> the folder's address

  void show_progress() {
    auto main = app.window(shell::kMainWindowLabel);
    if (!main) return;
    if (running.empty()) {
      (void)main->set_title(app.config().product_name);
      return;
    }
    const auto& last = running.rbegin()->second;
    (void)main->set_title(
        download_progress_title(language, app.config().product_name, last.name, last.percent, running.size()));
  }
};

void completed(const std::shared_ptr<State>& state, const std::filesystem::path& file) {
  platform::DesktopNotification n;
  n.summary = download_completed(state->language, file.filename().string());
  n.body = file.parent_path().string();
  const std::string folder = folder_address(file.parent_path());
  // The server may take its time: never on the main thread.
  (void)state->app.workers().spawn([state, n = std::move(n), folder] {
    auto shown = state->app.platform().notifications().show(n);
    if (!shown) return;  // dropped: the file is there all the same
    std::lock_guard lock(state->mu);
    state->folders[*shown] = folder;
  });
}

void place(const std::shared_ptr<State>& state, const std::shared_ptr<platform::DownloadRequest>& request,
           const std::optional<std::filesystem::path>& chosen);

// One save dialog at a time, in the order the downloads came: a page that
// starts many never buries the window under dialogs.
void ask_next(const std::shared_ptr<State>& state) {
  if (state->dialog_open || state->waiting.empty()) return;
  auto request = std::move(state->waiting.front());
  state->waiting.pop_front();
  state->dialog_open = true;
  const auto& texts = download_texts(state->language);
  platform::SaveFileDialog dialog{.title = std::string(texts.save_title),
                                  .name = safe_file_name(proposed_name(request->info()), texts.unnamed),
                                  .folder = std::nullopt,
                                  .accept_label = std::string(texts.save),
                                  .cancel_label = std::string(texts.cancel),
                                  .parent_window = std::string(shell::kMainWindowLabel)};
  state->app.platform().dialogs().save_file(dialog, [state, request](std::optional<std::filesystem::path> chosen) {
    state->dialog_open = false;
    place(state, request, chosen);
    ask_next(state);
  });
}

Result<std::string> fresh_token(platform::Entropy& entropy) {
  return platform::random_text(entropy, 8, "0123456789abcdefghijklmnopqrstuvwxyz");
}

void on_event(const std::shared_ptr<State>& state, uint64_t id, const std::filesystem::path& partial,
              const std::filesystem::path& final_file, const platform::DownloadEvent& e) {
  using K = platform::DownloadEventKind;
  auto it = state->running.find(id);
  if (it == state->running.end()) return;
  if (e.kind == K::Progress) {
    // Without a length the engine's estimate stays at nothing.
    std::optional<int> percent;
    if (e.fraction > 0) percent = static_cast<int>(std::clamp(e.fraction, 0.0, 1.0) * 100);
    if (percent == it->second.percent) return;
    it->second.percent = percent;
    state->show_progress();
    return;
  }
  state->running.erase(it);
  state->show_progress();
  shell::e2e::trace(e.kind == K::Finished ? "download-finished" : "download-failed");
  std::error_code ec;
  if (e.kind == K::Finished) {
    // The whole file takes the chosen name at once; the user agreed in the
    // dialog to replace a file that had it.
    std::filesystem::rename(partial, final_file, ec);
    if (!ec) {
      completed(state, final_file);
      return;
    }
  }
  std::filesystem::remove(partial, ec);
}

void place(const std::shared_ptr<State>& state, const std::shared_ptr<platform::DownloadRequest>& request,
           const std::optional<std::filesystem::path>& chosen) {
  shell::e2e::trace(chosen ? "download-placed" : "download-not-placed");
  if (!chosen || chosen->filename().empty()) {
    request->answer(std::nullopt);  // cancelled: so is the download
    return;
  }
  const std::filesystem::path final_file = *chosen;
  auto token = fresh_token(state->app.entropy());
  if (!token) {
    // No name of our own for the partial file: nothing is written at all.
    std::fprintf(stderr, "%s: download not started: %s\n", state->app.config().product_name.c_str(),
                 token.error().text.c_str());
    request->answer(std::nullopt);
    return;
  }
  const std::filesystem::path partial = partial_file(final_file, *token);
  const uint64_t id = state->next++;
  state->running[id] = {final_file.filename().string(), std::nullopt};
  state->show_progress();
  request->answer(platform::DownloadDestination{
      partial, [state, id, partial, final_file](const platform::DownloadEvent& e) {
        on_event(state, id, partial, final_file, e);
      }});
}

}  // namespace

platform::DownloadHandler download_handler(shell::App& app, Language language) {
  auto state = std::make_shared<State>(app, language);
  app.platform().notifications().add_action_handler([state](const platform::NotificationActivation& a) {
    if (a.action != platform::kDefaultNotificationAction) return;
    std::string folder;
    {
      std::lock_guard lock(state->mu);
      const auto it = state->folders.find(a.id);
      if (it == state->folders.end()) return;  // not one of ours
      folder = it->second;
    }
    (void)state->app.platform().opener().open(folder, std::nullopt);
  });
  return [state](std::shared_ptr<platform::DownloadRequest> request) {
    if (!may_download(request->info(), state->app.config().service_host)) return;  // dropped: cancelled
    state->waiting.push_back(std::move(request));
    ask_next(state);
  };
}

shell::Feature downloads_feature(Language language) {
  shell::Feature f;
  f.name = "downloads";
  f.decisions.response = [](shell::App&) { return response_handler(); };
  f.decisions.download = [language](shell::App& app) { return download_handler(app, language); };
  return f;
}

}  // namespace varno::navigation
