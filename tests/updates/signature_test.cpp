// Package signatures made by the real minisign tool, in both of its formats.
#include "updates/signature.hpp"

#include <gtest/gtest.h>

#include "support.hpp"

namespace varno::updates {
namespace {

using namespace testing;

class Signatures : public ::testing::Test {
 protected:
  void SetUp() override {
    key = make_minisign_key(dir.path(), "a");
    other = make_minisign_key(dir.path(), "b");
    package = "\x1f\x8b package bytes \x00\xff with binary";
    package += std::string(100000, 'x');
    write_file(dir / "pkg.tar.gz", package);
  }

  std::string sign(const std::string& comment, bool legacy = false, const MinisignKey* k = nullptr) {
    return minisign_sign(k ? *k : key, dir / "pkg.tar.gz", comment, legacy);
  }

  Result<> verify(const std::string& data, const std::string& sig, const std::string& announced = "1.2.0",
                  bool require = false) {
    return verify_signature(std::span(reinterpret_cast<const unsigned char*>(data.data()), data.size()), sig,
                            key.pubkey, announced, require);
  }

  static std::string decoded(const std::string& b64) {
    auto b = base64_decode(b64);
    return std::string(b->begin(), b->end());
  }

  // The signature file with line `n` (0-based) replaced by `edit(line)`.
  static std::string edit_line(const std::string& sig_b64, size_t n, const std::function<std::string(std::string)>& edit) {
    std::string text = decoded(sig_b64);
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
      lines.push_back(text.substr(start, nl - start));
    lines.push_back(text.substr(start));
    lines[n] = edit(lines[n]);
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
    return base64(out);
  }

  // One base64 character changed to another, so the line still decodes.
  static std::string flip_char(std::string line, size_t at) {
    line[at] = line[at] == 'A' ? 'B' : 'A';
    return line;
  }

  TempDir dir;
  MinisignKey key, other;
  std::string package;
};

TEST_F(Signatures, ValidInBothFormats) {
  for (const bool legacy : {false, true}) {
    const auto sig = sign("timestamp:1\tfile:pkg.tar.gz\tversion:1.2.0", legacy);
    // "ED" covers the BLAKE2b-512 digest, "Ed" the bytes themselves.
    EXPECT_EQ(decoded(sig).find(legacy ? "\nRW" : "\nRU") != std::string::npos, true);
    auto r = verify(package, sig);
    EXPECT_TRUE(r) << (r ? "" : r.error().text);
  }
}

TEST_F(Signatures, TamperingIsCaught) {
  for (const bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    const auto sig = sign("timestamp:1\tversion:1.2.0", legacy);
    std::string changed = package;
    changed[5] ^= 1;
    EXPECT_EQ(verify(changed, sig).error().text, kVerificationFailed);

    // Line 1 is an untrusted comment: changing it changes nothing.
    EXPECT_TRUE(verify(package, edit_line(sig, 0, [](std::string l) { return l + " edited"; })));
    // Line 2: a byte of the Ed25519 signature (past algorithm and key id).
    EXPECT_EQ(verify(package, edit_line(sig, 1, [](std::string l) { return flip_char(l, 40); })).error().text,
              kVerificationFailed);
    // Line 2: a byte of the key id.
    EXPECT_EQ(verify(package, edit_line(sig, 1, [](std::string l) { return flip_char(l, 5); })).error().text,
              kDifferentKey);
    // Line 3: one byte of the trusted comment.
    EXPECT_EQ(verify(package, edit_line(sig, 2, [](std::string l) { return l.replace(l.size() - 1, 1, "1"); })).error().text,
              kVerificationFailed);
    // Line 4: the global signature.
    EXPECT_EQ(verify(package, edit_line(sig, 3, [](std::string l) { return flip_char(l, 10); })).error().text,
              kVerificationFailed);
    // Line 3 without its prefix.
    EXPECT_EQ(verify(package, edit_line(sig, 2, [](std::string l) { return l.substr(17); })).error().text,
              kInvalidEncoding);
  }
}

TEST_F(Signatures, AnotherKeyIsRefusedBeforeAnyCheck) {
  const auto sig = sign("version:1.2.0", false, &other);
  EXPECT_EQ(verify(package, sig).error().text, kDifferentKey);
  // Even on bytes that the other key did sign.
  EXPECT_EQ(verify(std::string("x"), sig).error().text, kDifferentKey);
}

TEST_F(Signatures, SignedVersionAgainstAnnouncedVersion) {
  const std::string mismatch =
      "The update was signed for version {} but the update endpoint announced version {}. The endpoint response may "
      "have been tampered with to force installing a different release.";
  auto mismatch_of = [&](const std::string& a, const std::string& b) {
    std::string t = mismatch;
    t.replace(t.find("{}"), 2, a);
    t.replace(t.find("{}"), 2, b);
    return t;
  };
  const std::string missing =
      "The update signature does not specify the version it was signed for, which `requireSignedVersion` requires. "
      "Re-sign and re-publish this release, or disable `requireSignedVersion`.";
  struct Case {
    std::string comment, announced;
    bool require;
    std::string error;  // empty: accepted
  } cases[] = {
      {"timestamp:1700000000\tfile:varno.tar.gz\tversion:1.2.0", "1.2.0", false, ""},
      {"timestamp:1700000000\tfile:varno.tar.gz\tversion:1.2.0", "1.3.0", false, mismatch_of("1.2.0", "1.3.0")},
      {"version:v1.2.0", "1.2.0", false, ""},
      {"version:vv1.2.0", "v1.2.0", false, ""},
      {"version:1.2.0+b1", "1.2.0+b2", false, mismatch_of("1.2.0+b1", "1.2.0+b2")},
      {"version:next", "1.2.0", false, mismatch_of("next", "1.2.0")},
      {"version:next", "next", false, ""},
      {"version:1.2", "v1.2", false, mismatch_of("1.2", "v1.2")},  // not versions: compared as written
      {"version:1.2.0\tversion:9.9.9", "1.2.0", false, ""},         // the first field counts
      {"timestamp:1\tfile:x", "1.2.0", false, ""},
      {"timestamp:1\tfile:x", "1.2.0", true, missing},
      {"timestamp:1\tmy version:1.2.0", "1.2.0", true, missing},
      {"", "1.2.0", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comment + " / " + c.announced);
    const auto sig = sign(c.comment);
    auto r = verify(package, sig, c.announced, c.require);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << (r ? "" : r.error().text);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text, c.error);
    }
  }
}

TEST_F(Signatures, EmptyPackage) {
  write_file(dir / "empty", "");
  for (const bool legacy : {false, true}) {
    const auto sig = minisign_sign(key, dir / "empty", "version:1.2.0", legacy);
    EXPECT_TRUE(verify("", sig));
    EXPECT_EQ(verify("x", sig).error().text, kVerificationFailed);
  }
}

TEST_F(Signatures, MalformedTexts) {
  const auto sig = sign("version:1.2.0");
  const std::string text = decoded(sig);
  // Not base64 at all, or base64 of something that is not text.
  EXPECT_TRUE(verify(package, "not base64!").error().text.starts_with("Invalid base64"));
  EXPECT_TRUE(verify(package, sig.substr(0, sig.size() - 1)).error().text.starts_with("Invalid base64"));
  const std::string binary = base64("\xff\xfe\x00garbage");
  EXPECT_EQ(verify(package, binary).error().text,
            "The signature " + binary +
                " could not be decoded, please check if it is a valid base64 string. The signature must be the "
                "contents of the `.minisig` file produced by the release tool, as a string.");
  // Too few lines; a line of the wrong length; an unknown algorithm.
  EXPECT_EQ(verify(package, base64(text.substr(0, text.find("trusted")))).error().text, kInvalidEncoding);
  EXPECT_EQ(verify(package, edit_line(sig, 3, [](std::string l) { return l.substr(4); })).error().text,
            kInvalidEncoding);
  EXPECT_EQ(verify(package, edit_line(sig, 1, [](std::string l) { return "RX" + l.substr(2); })).error().text,
            kUnsupportedAlgorithm);
  // Lines ending in CR LF read the same.
  std::string crlf;
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_TRUE(verify(package, base64(crlf)));
  // A public key that is not one.
  EXPECT_EQ(verify_signature({}, sig, base64("untrusted comment: x\nAAAA\n"), "1.2.0", false).error().text,
            kInvalidEncoding);
}

// The base64 library takes every byte above 0x7f for '/': such a text must be
// refused, not read as another one.
TEST_F(Signatures, Base64BytesOutsideTheAlphabetAreRefused) {
  auto refusal = [](std::string_view text) {
    const auto r = base64_decode(text);
    return r ? std::string("accepted") : r.error().text;
  };
  EXPECT_EQ(refusal("QUJD\xc8\xc8\xc8\xc8"), "Invalid base64: invalid symbol 200, offset 4");
  EXPECT_EQ(refusal("QUJ\x80"), "Invalid base64: invalid symbol 128, offset 3");
  EXPECT_EQ(refusal("QU\nJD"), "Invalid base64: invalid symbol 10, offset 2");
  EXPECT_EQ(decoded(base64("ABC\xff\xff\xff")), "ABC\xff\xff\xff");

  std::string sig = sign("version:1.2.0");
  std::string pub = key.pubkey;
  for (std::string* text : {&sig, &pub}) {
    // Every '/' written as 0xff; a text without one has its first character replaced.
    std::string high = *text;
    size_t slashes = 0;
    for (char& c : high) {
      if (c == '/') {
        c = '\xff';
        ++slashes;
      }
    }
    if (slashes == 0) high[0] = '\xff';
    const auto r = verify_signature(std::span(reinterpret_cast<const unsigned char*>(package.data()), package.size()),
                                    text == &sig ? high : sig, text == &pub ? high : pub, "1.2.0", false);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text.starts_with("Invalid base64: invalid symbol 255")) << r.error().text;
  }
}

}  // namespace
}  // namespace varno::updates
