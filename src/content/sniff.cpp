/*
 * Chooses the content type of a response from the bytes of its body, with the path's extension as
 * fallback. content_type_for sends .svg paths straight to the extension table and asks
 * detect_content_type about the others. The detector goes through the signature table first, then
 * the bitmap and executable checks, then HTML, XML and shell scripts. Nothing is stored between
 * calls, and the returned types are views of literals, valid for the whole run.
 */
#include "content/sniff.hpp"

#include <array>
#include <cstddef>

namespace varno::content {
namespace {

// The bytes must stand exactly at this offset from the body's start. The view carries its own
// length, so zero bytes inside a signature count.
struct Signature {
  size_t offset;
  std::string_view bytes;
  std::string_view type;
};

using namespace std::string_view_literals;

// First match wins, so longer or more specific signatures come before the ones
// they share a prefix with (WebP, WAVE and AVI all start with RIFF).
constexpr std::array kSignatures{
    // images
    Signature{0, "\x89PNG\r\n\x1A\n"sv, "image/png"},
    Signature{0, "\xFF\xD8\xFF"sv, "image/jpeg"},
    Signature{0, "GIF87a"sv, "image/gif"},
    Signature{0, "GIF89a"sv, "image/gif"},
    Signature{8, "WEBP"sv, "image/webp"},
    Signature{0, "\x00\x00\x01\x00"sv, "image/vnd.microsoft.icon"},
    Signature{0, "II*\x00"sv, "image/tiff"},
    Signature{0, "MM\x00*"sv, "image/tiff"},
    Signature{4, "ftypavif"sv, "image/avif"},
    Signature{4, "ftypheic"sv, "image/heic"},
    // fonts
    Signature{0, "wOFF"sv, "font/woff"},
    Signature{0, "wOF2"sv, "font/woff2"},
    Signature{0, "\x00\x01\x00\x00\x00"sv, "font/ttf"},
    Signature{0, "OTTO"sv, "font/otf"},
    // audio
    Signature{0, "ID3"sv, "audio/mpeg"},
    Signature{0, "\xFF\xFB"sv, "audio/mpeg"},
    Signature{0, "\xFF\xF3"sv, "audio/mpeg"},
    Signature{0, "\xFF\xF2"sv, "audio/mpeg"},
    Signature{0, "OggS"sv, "audio/ogg"},
    Signature{0, "fLaC"sv, "audio/x-flac"},
    Signature{8, "WAVE"sv, "audio/x-wav"},
    Signature{0, "MThd"sv, "audio/midi"},
    Signature{4, "ftypM4A"sv, "audio/mp4"},
    // video
    Signature{8, "AVI "sv, "video/x-msvideo"},
    Signature{0, "\x1A\x45\xDF\xA3"sv, "video/webm"},
    Signature{4, "ftypqt"sv, "video/quicktime"},
    Signature{4, "ftyp"sv, "video/mp4"},
    // archives and compressed data
    Signature{0, "PK\x03\x04"sv, "application/zip"},
    Signature{0, "\x1F\x8B"sv, "application/gzip"},
    Signature{0, "BZh"sv, "application/x-bzip2"},
    Signature{0, "\xFD" "7zXZ\x00"sv, "application/x-xz"},
    Signature{0, "7z\xBC\xAF\x27\x1C"sv, "application/x-7z-compressed"},
    Signature{0, "Rar!\x1A\x07"sv, "application/vnd.rar"},
    Signature{0, "\x28\xB5\x2F\xFD"sv, "application/zstd"},
    Signature{257, "ustar"sv, "application/x-tar"},
    // documents
    Signature{0, "%PDF-"sv, "application/pdf"},
    Signature{0, "{\\rtf"sv, "application/rtf"},
    // executables
    Signature{0, "\x7F" "ELF"sv, "application/x-executable"},
    Signature{0, "\x00" "asm"sv, "application/wasm"},
    Signature{0, "\xCF\xFA\xED\xFE"sv, "application/x-mach-binary"},
};

// In upper case because only the body's side is folded before comparing. Order does not matter, as
// looks_like_html also checks the character behind the tag.
constexpr std::array kHtmlTags{
    "<!DOCTYPE HTML"sv, "<HTML"sv, "<HEAD"sv, "<SCRIPT"sv, "<IFRAME"sv, "<H1"sv,
    "<DIV"sv,           "<FONT"sv, "<TABLE"sv, "<A"sv,     "<STYLE"sv,  "<TITLE"sv,
    "<B"sv,             "<BODY"sv, "<BR"sv,    "<P"sv,     "<!--"sv,
};

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool starts_with_ignoring_case(std::string_view text, std::string_view upper_prefix) {
  if (text.size() < upper_prefix.size()) return false;
  for (size_t i = 0; i < upper_prefix.size(); ++i) {
    if (ascii_upper(text[i]) != upper_prefix[i]) return false;
  }
  return true;
}

std::string_view skip_leading_space(std::string_view body) {
  const auto start = body.find_first_not_of("\t\n\f\r "sv);
  return start == std::string_view::npos ? std::string_view{} : body.substr(start);
}

// The bitmap signature is only two letters, which plenty of text starts with;
// the file header's reserved fields (always zero) make it specific enough.
bool looks_like_bmp(std::string_view body) {
  // The size test comes first so that substr cannot start past the end. The literal is given its
  // length because it would otherwise end at its first zero.
  return body.size() >= 14 && body.starts_with("BM"sv) &&
         body.substr(6, 4) == std::string_view("\0\0\0\0", 4);
}

// "MZ" alone is as weak; a real executable points at its "PE" header.
bool looks_like_pe(std::string_view body) {
  // With 64 bytes present, the four at 0x3C can be read and size() - 4 below cannot wrap around.
  if (body.size() < 64 || !body.starts_with("MZ"sv)) return false;
  size_t at = 0;
  // Puts the offset together from the lowest byte up: 80 00 00 00 in hex gives 128. The unsigned
  // cast keeps bytes above 0x7F from turning negative.
  for (size_t i = 0; i < 4; ++i) at |= size_t{static_cast<unsigned char>(body[0x3C + i])} << (8 * i);
  // An offset of 128 needs a body of at least 132 bytes. Subtracting from the size avoids the
  // overflow that at + 4 could have where size_t is 32 bits.
  return at <= body.size() - 4 && body.substr(at, 4) == std::string_view("PE\0\0", 4);
}

}  // namespace

bool looks_like_html(std::string_view body) {
  const std::string_view rest = skip_leading_space(body);
  for (const auto tag : kHtmlTags) {
    if (starts_with_ignoring_case(rest, tag) && rest.size() > tag.size()) {
      // BODY also passes the prefix test for B; the O that follows rejects it there, and the loop
      // goes on to the BODY entry.
      const char next = rest[tag.size()];
      if (next == ' ' || next == '>') return true;
    }
  }
  return false;
}

std::optional<std::string_view> detect_content_type(std::string_view body) {
  for (const auto& s : kSignatures) {
    // A body too short for the entry is passed over: "ustar" at 257 needs 262 bytes.
    if (body.size() >= s.offset + s.bytes.size() && body.substr(s.offset, s.bytes.size()) == s.bytes) {
      // RIFF containers carry their kind at offset 8.
      if (s.offset == 8 && !body.starts_with("RIFF"sv)) continue;
      return s.type;
    }
  }
  if (looks_like_bmp(body)) return "image/bmp"sv;
  if (looks_like_pe(body)) return "application/vnd.microsoft.portable-executable"sv;
  if (looks_like_html(body)) return "text/html"sv;
  const std::string_view rest = skip_leading_space(body);
  if (rest.starts_with("<?xml"sv)) return "text/xml"sv;
  if (body.starts_with("#!/"sv)) return "text/x-shellscript"sv;
  return std::nullopt;
}

std::string_view type_for_extension(std::string_view path) {
  const auto dot = path.rfind('.');
  // Only the last dot counts: "app.min.js" gives "js", while "v1.2/readme" gives "2/readme", which
  // is in no row and ends as text/html.
  const std::string_view ext = dot == std::string_view::npos ? path : path.substr(dot + 1);
  struct Row {
    std::string_view ext, type;
  };
  static constexpr std::array kTable{
      Row{"bin", "application/octet-stream"},
      Row{"css", "text/css"},
      Row{"less", "text/css"},
      Row{"sass", "text/css"},
      Row{"styl", "text/css"},
      Row{"csv", "text/csv"},
      Row{"html", "text/html"},
      Row{"ico", "image/vnd.microsoft.icon"},
      Row{"js", "text/javascript"},
      Row{"mjs", "text/javascript"},
      Row{"json", "application/json"},
      Row{"jsonld", "application/ld+json"},
      Row{"mp4", "video/mp4"},
      Row{"rtf", "application/rtf"},
      Row{"svg", "image/svg+xml"},
      Row{"txt", "text/plain"},
  };
  for (const auto& r : kTable) {
    if (r.ext == ext) return r.type;
  }
  return "text/html"sv;
}

std::string_view content_type_for(std::string_view path, std::string_view body) {
  if (path.ends_with(".svg"sv)) return type_for_extension(path);
  const auto detected = detect_content_type(body);
  // The bytes win over the name: a gzip body at data.json is sent as application/gzip. A style
  // sheet starting "body{}" matches no detector and gets its type from .css.
  if (detected && *detected != "text/plain"sv) return *detected;
  return type_for_extension(path);
}

}  // namespace varno::content
