/*
 * Fetches an update package into memory and hands it out only once its signature has been
 * verified. The head callback refuses statuses other than 2xx and reserves room, the chunk
 * callback appends and reports progress, and both leave their findings in locals that download
 * inspects after the transfer.
 */
#include "updates/download.hpp"

#include <fmt/format.h>

#include <charconv>
#include <new>

#include "updates/signature.hpp"

namespace varno::updates {
namespace {

// Reserving the announced size up front keeps the buffer from being copied
// while it grows; beyond this a lying header could only make us reserve what
// we would never fill.
constexpr uint64_t kMaxReserve = uint64_t{4} << 30;

}  // namespace

std::optional<uint64_t> parse_content_length(std::string_view value) {
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (!(c == '\t' || (c >= 0x20 && c < 0x7F))) return std::nullopt;
  }
  // Header values arrive without their surrounding white space.
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  // One plus sign is accepted here because from_chars takes none: +42 reads as 42, while ++42
  // fails.
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  uint64_t n = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  // The whole text must be digits that fit 64 bits: 12abc stops early, -1 is not read for an
  // unsigned type, and a larger number gives an error code.
  if (ec != std::errc{} || end != value.data() + value.size()) return std::nullopt;
  return n;
}

// The announced version goes along with the bytes, and the key and the version rule come from the
// settings copied at the check.
Result<> verify_package(std::span<const unsigned char> bytes, const UpdateDescription& update) {
  return verify_signature(bytes, update.signature, update.settings.pubkey, update.version,
                          update.settings.require_signed_version);
}

Result<Bytes> download(const UpdateDescription& update, const ProgressFn& on_progress, const FinishFn& on_finish) {
  Headers headers = update.http.headers;
  bool has_accept = false;
  for (const auto& [k, v] : headers) has_accept = has_accept || header_name_equals(k, "accept");
  if (!has_accept) headers.emplace_back("Accept", "application/octet-stream");

  auto client = HttpClient::make(update.http, user_agent(), process_environment());
  if (!client) return std::unexpected(client.error());

  Bytes bytes;
  std::optional<uint64_t> total;
  std::optional<Error> status_error;
  const auto response = client->get(
      update.download_url, headers,
      [&](const ResponseHead& head) {
        if (head.status < 200 || head.status > 299) {
          const std::string_view phrase = reason_phrase(head.status);
          status_error = Error(fmt::format("`Download request failed with status: {} {}`", head.status,
                                           phrase.empty() ? "<unknown status code>" : phrase));
          return false;
        }
        if (auto len = head.header("Content-Length")) total = parse_content_length(*len);
        // A length above 4 GiB (4294967296 bytes) is still reported to on_progress; it just gets
        // no room reserved.
        if (total && *total <= kMaxReserve) {
          try {
            bytes.reserve(static_cast<size_t>(*total));
          } catch (const std::bad_alloc&) {
            // Growing as it comes is still possible.
          }
        }
        return true;
      },
      [&](std::span<const char> chunk) -> Result<> {
        try {
          bytes.insert(bytes.end(), chunk.begin(), chunk.end());
        } catch (const std::bad_alloc&) {
          return fail("out of memory while receiving the update package");
        }
        if (on_progress) on_progress(chunk.size(), total);
        return {};
      });
  // Looked at before the transfer's result, so that a refused status is reported by its number and
  // not as a stopped transfer.
  if (status_error) return std::unexpected(*status_error);
  if (!response.result) return std::unexpected(response.result.error());
  // This marks the end of the transfer, not acceptance: the signature can still fail afterwards.
  if (on_finish) on_finish();

  if (auto v = verify_package(bytes, update); !v) return std::unexpected(v.error());
  return bytes;
}

}  // namespace varno::updates
