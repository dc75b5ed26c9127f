// Downloads of the main window: which responses and links become downloads,
// which downloads start (only the service's own, and what its pages made),
// where they are written (a temporary name beside the file the user chose,
// renamed only once whole), and the notification that says one is done.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "navigation/texts.hpp"
#include "platform/api/download.hpp"
#include "shell/app.hpp"

namespace varno::navigation {

// Content-Disposition says "attachment" (any case, any parameters).
bool is_attachment(std::string_view content_disposition);

// A response is shown, downloaded, or refused. An address the service's page
// made (blob:, data:) is let through the navigation only to become a
// download: shown, it is refused.
platform::ResponseAnswer response_decision(const platform::ResponseInfo& response);

// What the engine's own PDF viewer saves through: the document it shows, as a
// blob of the viewer's origin ("blob:webkit-pdfjs-viewer://pdfjs/<uuid>").
bool is_pdf_viewer_blob(std::string_view url);

// A navigation to an address a service page made (a blob: of the service's
// origin, or a data: address) from a service page: it may be a download, so
// it is not refused before its response says. The PDF viewer's save of a
// service page's document counts as such an address.
bool page_made_address(std::string_view url, std::string_view page_url, std::string_view service_host);

// Whether a download starts: a service page started it, from the service
// itself or from an address such a page made.
bool may_download(const platform::DownloadInfo& download, std::string_view service_host);

// The name a save proposes before it is made safe: the engine's, but for the
// PDF viewer's own save, which calls every document "document.pdf": there the
// shown document's name, with a PDF's extension where it has none.
std::string proposed_name(const platform::DownloadInfo& info);

// The engine's proposed name as a plain file name of this folder: no folder
// part, no control characters, not hidden, not "." or "..", at most
// kMaxFileName bytes (the extension kept), `unnamed` when nothing is left.
inline constexpr size_t kMaxFileName = 240;
std::string safe_file_name(std::string_view suggested, std::string_view unnamed);

// Where a download to `final_file` is written until it is whole: a hidden
// name in the same folder (so the rename cannot cross file systems), marked
// with `token`, at most kMaxPartialName bytes: the engine keeps its own
// working file beside it under the same name with a suffix (".wkdownload"),
// which must still fit the file system's 255 bytes.
inline constexpr size_t kMaxPartialName = 255 - 16;
std::filesystem::path partial_file(const std::filesystem::path& final_file, std::string_view token);

// A folder as the file address the desktop's file manager opens.
std::string folder_address(const std::filesystem::path& folder);

platform::ResponseHandler response_handler();

// Asks where to save with the system's dialog, shows progress in the main
// window's title and notifies when a download is done; a click on that
// notification opens the file's folder. Main thread.
platform::DownloadHandler download_handler(shell::App& app, Language language);

}  // namespace varno::navigation
