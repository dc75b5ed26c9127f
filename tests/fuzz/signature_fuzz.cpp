// Minisign keys and signatures, and their verification. The target holds a key
// of its own and signs one package with it, in both formats; whatever the input
// does to the texts, the package bytes and the announced version:
//   - nothing but that package ever verifies under that key (no forgery),
//   - with a signed version required, only the version it was signed for passes,
//   - base64 is read only in its one canonical form.
#include <sodium.h>

#include <array>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "support.hpp"
#include "base/semver.hpp"
#include "updates/signature.hpp"

using varno::fuzz::check;
namespace updates = varno::updates;

namespace {

constexpr std::string_view kSignedVersion = "1.2.3";

std::string base64(std::span<const unsigned char> bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}
std::string base64(std::string_view text) {
  return base64(std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
}

struct Signer {
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
  std::array<unsigned char, 8> key_id{1, 2, 3, 4, 5, 6, 7, 8};
  std::string package;
  std::string pubkey;       // base64 of the .pub file
  std::string prehashed;    // the .minisig file texts (not base64)
  std::string legacy;

  Signer() {
    check(sodium_init() >= 0, "the cryptography library starts");
    // A fixed seed: a crash found with this key reproduces with it.
    std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
    seed.fill(7);
    crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
    for (int i = 0; i < 3000; ++i) package.push_back(static_cast<char>(i * 31 % 251));

    std::vector<unsigned char> key{'E', 'd'};
    key.insert(key.end(), key_id.begin(), key_id.end());
    key.insert(key.end(), pk.begin(), pk.end());
    pubkey = base64("untrusted comment: minisign public key 0807060504030201\n" + base64(key) + "\n");
    prehashed = sign(true);
    legacy = sign(false);
  }

  std::string sign(bool hashed) const {
    const auto* bytes = reinterpret_cast<const unsigned char*>(package.data());
    std::array<unsigned char, 64> signature{};
    if (hashed) {
      std::array<unsigned char, 64> digest{};
      crypto_generichash(digest.data(), digest.size(), bytes, package.size(), nullptr, 0);
      crypto_sign_detached(signature.data(), nullptr, digest.data(), digest.size(), sk.data());
    } else {
      crypto_sign_detached(signature.data(), nullptr, bytes, package.size(), sk.data());
    }
    const std::string trusted = "timestamp:1700000000\tfile:varno.tar.gz\tversion:" + std::string(kSignedVersion);
    std::vector<unsigned char> line{'E', static_cast<unsigned char>(hashed ? 'D' : 'd')};
    line.insert(line.end(), key_id.begin(), key_id.end());
    line.insert(line.end(), signature.begin(), signature.end());
    std::vector<unsigned char> global_message(signature.begin(), signature.end());
    global_message.insert(global_message.end(), trusted.begin(), trusted.end());
    std::array<unsigned char, 64> global{};
    crypto_sign_detached(global.data(), nullptr, global_message.data(), global_message.size(), sk.data());
    return "untrusted comment: signature from minisign secret key\n" + base64(line) + "\ntrusted comment: " +
           trusted + "\n" + base64(global) + "\n";
  }
};

const Signer& signer() {
  static const Signer s = [] {
    Signer made;
    for (const auto* sig : {&made.prehashed, &made.legacy}) {
      const auto ok = updates::verify_signature(std::span(reinterpret_cast<const unsigned char*>(made.package.data()),
                                                          made.package.size()),
                                                base64(*sig), made.pubkey, kSignedVersion, true);
      check(ok.has_value(), "the genuine package verifies");
    }
    return made;
  }();
  return s;
}

bool is_signed_version(std::string_view announced) {
  const auto a = varno::Version::parse(varno::without_v_prefix(announced));
  return announced == kSignedVersion || (a && *a == *varno::Version::parse(kSignedVersion));
}

// What a success under our key may mean.
void check_success(const Signer& s, std::string_view data, std::string_view announced, bool required) {
  check(data == s.package, "only the signed package verifies under the key");
  if (required) check(is_signed_version(announced), "only the signed version passes when it is required");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const Signer& s = signer();
  FuzzedDataProvider in(bytes, size);
  const int mode = in.ConsumeIntegralInRange(0, 2);
  const bool required = in.ConsumeBool();
  const std::string announced = in.ConsumeRandomLengthString(24);

  if (mode == 0) {
    // Texts of the input's own; the key may be ours.
    const bool our_key = in.ConsumeBool();
    const std::string signature = in.ConsumeRandomLengthString(600);
    const std::string key = our_key ? s.pubkey : in.ConsumeRandomLengthString(300);
    const std::string data = in.ConsumeRemainingBytesAsString();
    const auto r = updates::verify_signature(std::span(reinterpret_cast<const unsigned char*>(data.data()), data.size()),
                                             signature, key, announced, required);
    if (!r) check(!r.error().text.empty(), "a failure says why");
    if (r && our_key) check_success(s, data, announced, required);
  } else if (mode == 1) {
    // A genuine signature and package, edited here and there.
    std::string signature = in.ConsumeBool() ? s.prehashed : s.legacy;
    std::string data = s.package;
    const int edits = in.ConsumeIntegralInRange(0, 4);
    for (int i = 0; i < edits; ++i) {
      std::string& target = in.ConsumeBool() ? signature : data;
      const size_t at = in.ConsumeIntegralInRange<size_t>(0, target.size());
      const uint8_t byte = in.ConsumeIntegral<uint8_t>();
      switch (in.ConsumeIntegralInRange(0, 2)) {
        case 0: if (at < target.size()) target[at] = static_cast<char>(byte); break;
        case 1: target.insert(at, 1, static_cast<char>(byte)); break;
        default: target.erase(at, 1); break;
      }
    }
    const auto r = updates::verify_signature(std::span(reinterpret_cast<const unsigned char*>(data.data()), data.size()),
                                             base64(signature), s.pubkey, announced, required);
    if (r) check_success(s, data, announced, required);
    else check(!r.error().text.empty(), "a failure says why");
  } else {
    // Base64 in its canonical form only: what decodes encodes back to the same text.
    const std::string text = in.ConsumeRemainingBytesAsString();
    if (const auto decoded = updates::base64_decode(text)) check(base64(*decoded) == text, "base64 is read only in canonical form");
    const auto round = updates::base64_decode(base64(text));
    check(round && std::string(round->begin(), round->end()) == text, "base64 round-trips");
  }
  return 0;
}
