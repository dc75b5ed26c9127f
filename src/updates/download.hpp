// Fetching an update package into memory and checking its signature.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "updates/checker.hpp"

namespace varno::updates {

using Bytes = std::vector<unsigned char>;

// Length of the chunk just received, and the expected total when the response
// gave a usable Content-Length.
using ProgressFn = std::function<void(size_t chunk, std::optional<uint64_t> total)>;
using FinishFn = std::function<void()>;

// The package bytes, already checked against the description's signature.
Result<Bytes> download(const UpdateDescription& update, const ProgressFn& on_progress, const FinishFn& on_finish);

// The package against the description's signature, the settings' public key
// and the announced version.
Result<> verify_package(std::span<const unsigned char> bytes, const UpdateDescription& update);

// A Content-Length value as the download trusts it: visible ASCII or tabs, an
// unsigned decimal number with an optional leading "+".
std::optional<uint64_t> parse_content_length(std::string_view value);

}  // namespace varno::updates
