// Package signatures: minisign (Ed25519 over the bytes or over their BLAKE2b-512
// digest, plus a signed trusted comment), and on top of it the check that the
// package was signed for the version the endpoint announced.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace varno::updates {

inline constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";
inline constexpr std::string_view kVerificationFailed = "The signature verification failed";
inline constexpr std::string_view kDifferentKey =
    "The signature was created with a different key than the one provided";
inline constexpr std::string_view kUnsupportedAlgorithm =
    "This signature algorithm is not supported by this implementation";

// `signature` and `pubkey` are the base64 forms of a .minisig file and of a
// public key file. Pure; any thread.
Result<> verify_signature(std::span<const unsigned char> data, std::string_view signature,
                          std::string_view pubkey, std::string_view announced_version,
                          bool require_signed_version);

// Standard alphabet, canonical padding, nothing else allowed.
Result<std::vector<unsigned char>> base64_decode(std::string_view text);

}  // namespace varno::updates
