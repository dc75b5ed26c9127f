/*
 * Checks that a package carries a valid minisign signature from the given key and was signed for
 * the announced version. verify_signature works in a fixed order: decode key and signature,
 * compare key ids, verify the package bytes, verify the trusted comment, and only then read the
 * version out of that comment. Key and signature are base64 twice over, once around the whole file
 * and once per data line, so base64_decode serves both layers. The first failing step ends the
 * check.
 */
#include "updates/signature.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <array>
#include <cstring>
#include <optional>

#include "base/text.hpp"
#include "base/semver.hpp"

namespace varno::updates {
namespace {

constexpr std::string_view kTrustedPrefix = "trusted comment: ";

bool sodium_ready() {
  // The static runs sodium_init once, even with several threads calling, and remembers the
  // outcome. A result of 1 means the library was already initialised, so it counts as success.
  static const bool ok = sodium_init() >= 0;
  return ok;
}

// A base64 text that must decode to UTF-8 (a key or signature file).
Result<std::string> decode_file_text(std::string_view b64) {
  auto bytes = base64_decode(b64);
  if (!bytes) return std::unexpected(bytes.error());
  if (!text::is_valid_utf8(
          std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size())))
    return fail(fmt::format(
        "The signature {} could not be decoded, please check if it is a valid base64 string. The "
        "signature must be the contents of the `.minisig` file produced by the release tool, as a "
        "string.",
        b64));
  return std::string(bytes->begin(), bytes->end());
}

// The returned views point into `text`, so the caller has to keep that string alive. A final
// newline adds an empty last line ("a\nb\n" gives three entries), so callers test for a minimum
// count and not an exact one.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? nl : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

// A base64 line of a minisign file that must give exactly `size` bytes.
template <size_t N>
std::optional<std::array<unsigned char, N>> decode_fixed(std::string_view line) {
  auto bytes = base64_decode(line);
  if (!bytes || bytes->size() != N) return std::nullopt;
  std::array<unsigned char, N> out{};
  std::memcpy(out.data(), bytes->data(), N);
  return out;
}

// Takes the first tab-separated field that starts with `version:`; "timestamp:1\tversion:1.2.0"
// gives 1.2.0. Without such a field the package passes unless `required` is set, but a version
// that is there has to match in either case.
Result<> check_signed_version(std::string_view trusted_comment, std::string_view announced, bool required) {
  std::optional<std::string_view> signed_version;
  size_t start = 0;
  while (start <= trusted_comment.size()) {
    const size_t tab = trusted_comment.find('\t', start);
    const std::string_view field =
        trusted_comment.substr(start, tab == std::string_view::npos ? tab : tab - start);
    if (field.starts_with("version:")) {
      signed_version = field.substr(8);
      break;
    }
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  if (!signed_version) {
    if (!required) return {};
    return fail(
        "The update signature does not specify the version it was signed for, which "
        "`requireSignedVersion` requires. Re-sign and re-publish this release, or disable "
        "`requireSignedVersion`.");
  }
  const auto a = Version::parse(without_v_prefix(*signed_version));
  const auto b = Version::parse(without_v_prefix(announced));
  // Texts that are not versions can still be compared as written.
  const bool same = a && b ? *a == *b : *signed_version == announced;
  if (same) return {};
  return fail(fmt::format(
      "The update was signed for version {} but the update endpoint announced version {}. The "
      "endpoint response may have been tampered with to force installing a different release.",
      *signed_version, announced));
}

}  // namespace

Result<std::vector<unsigned char>> base64_decode(std::string_view text) {
  // The library reads every byte above 0x7f as '/' instead of refusing it, so
  // the alphabet is checked here first.
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const bool in_alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                             c == '+' || c == '/' || c == '=';
    if (!in_alphabet) return fail(fmt::format("Invalid base64: invalid symbol {}, offset {}", c, i));
  }
  // Four characters give three bytes, and the extra 3 cover an incomplete last group: 6 characters
  // can hold 4 bytes and get room for 6.
  std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
  size_t len = 0;
  const char* end = nullptr;
  const int rc = sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                                   sodium_base64_VARIANT_ORIGINAL);
  // Because `end` is passed, the library does not treat leftover text as an error, so the place
  // where it stopped has to be compared with the length. For "QUJD=" it stops at 4 of 5, and the
  // surplus '=' is refused by the last test.
  const size_t at = end ? static_cast<size_t>(end - text.data()) : text.size();
  if (at < text.size() && text[at] != '=')
    return fail(fmt::format("Invalid base64: invalid symbol {}, offset {}", static_cast<unsigned char>(text[at]), at));
  if (rc != 0 || at != text.size()) return fail("Invalid base64: the length or the padding is wrong");
  out.resize(len);
  return out;
}

Result<> verify_signature(std::span<const unsigned char> data, std::string_view signature,
                          std::string_view pubkey, std::string_view announced_version,
                          bool require_signed_version) {
  if (!sodium_ready()) return fail("the cryptography library could not be initialised");

  auto key_text = decode_file_text(pubkey);
  if (!key_text) return std::unexpected(key_text.error());
  const auto key_lines = split_lines(*key_text);
  if (key_lines.size() < 2) return fail(std::string(kInvalidEncoding));
  // The first line is not looked at. The 42 bytes are a 2-byte algorithm, an 8-byte key id and the
  // 32-byte Ed25519 key; the signature's 74 bytes start the same way and end in 64 bytes of
  // signature.
  const auto key = decode_fixed<42>(key_lines[1]);
  if (!key) return fail(std::string(kInvalidEncoding));
  if ((*key)[0] != 'E' || ((*key)[1] != 'd' && (*key)[1] != 'D')) return fail(std::string(kUnsupportedAlgorithm));

  auto sig_text = decode_file_text(signature);
  if (!sig_text) return std::unexpected(sig_text.error());
  const auto lines = split_lines(*sig_text);
  if (lines.size() < 4) return fail(std::string(kInvalidEncoding));
  const auto sig = decode_fixed<74>(lines[1]);
  if (!sig) return fail(std::string(kInvalidEncoding));
  if ((*sig)[0] != 'E' || ((*sig)[1] != 'd' && (*sig)[1] != 'D')) return fail(std::string(kUnsupportedAlgorithm));
  if (!lines[2].starts_with(kTrustedPrefix)) return fail(std::string(kInvalidEncoding));
  const std::string_view trusted = lines[2].substr(kTrustedPrefix.size());
  const auto global = decode_fixed<64>(lines[3]);
  if (!global) return fail(std::string(kInvalidEncoding));

  // The key id comes first, so a package signed by someone else costs no
  // Ed25519 work at all.
  if (std::memcmp(sig->data() + 2, key->data() + 2, 8) != 0) return fail(std::string(kDifferentKey));

  const unsigned char* pk = key->data() + 10;
  const unsigned char* sig_bytes = sig->data() + 10;
  // The signature's algorithm letter picks the mode, not the key's: 'D' signs the 64-byte digest
  // of the package, 'd' the package itself.
  if ((*sig)[1] == 'D') {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    static_assert(crypto_generichash_BYTES_MAX == 64);
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    if (crypto_sign_verify_detached(sig_bytes, digest.data(), digest.size(), pk) != 0)
      return fail(std::string(kVerificationFailed));
  } else if (crypto_sign_verify_detached(sig_bytes, data.data(), data.size(), pk) != 0) {
    return fail(std::string(kVerificationFailed));
  }
  // The global signature covers the 64 signature bytes followed by the comment without its prefix.
  // That ties the two together: a comment copied from another release's file does not verify here.
  std::vector<unsigned char> global_msg(sig_bytes, sig_bytes + 64);
  global_msg.insert(global_msg.end(), trusted.begin(), trusted.end());
  if (crypto_sign_verify_detached(global->data(), global_msg.data(), global_msg.size(), pk) != 0)
    return fail(std::string(kVerificationFailed));

  // Has to stay last: until the global signature has verified, the version in the comment is
  // unproven text.
  return check_signed_version(trusted, announced_version, require_signed_version);
}

}  // namespace varno::updates
