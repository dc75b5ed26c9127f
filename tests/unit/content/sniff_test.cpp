#include "content/sniff.hpp"

#include <gtest/gtest.h>

namespace varno::content {
namespace {

using namespace std::string_literals;

TEST(Sniff, HtmlRule) {
  struct Row {
    std::string body;
    bool html;
  } rows[] = {
      {"<!DOCTYPE html>", true},
      {"<!doctype HTML >", true},
      {"<html lang=\"es\">", true},
      {"<HtMl>", true},
      {" \t\n\r\f<p>hola</p>", true},
      {"\n\n<!-- nota -->", true},
      {"<a href=\"x\">", true},
      {"<b>", true},
      {"<br>", true},
      {"<body>", true},
      {"<h1>", true},
      {"<table>", true},
      // The character after the tag must be a space or ">".
      {"<html\n>", false},
      {"<htmlx>", false},
      {"<ab>", false},
      {"<p", false},
      {"<h2>", false},
      {"<!DOCTYPE svg>", false},
      // Only the five white-space characters are skipped.
      {"\v<html>", false},
      {"x<html>", false},
      {"", false},
  };
  for (const auto& r : rows) EXPECT_EQ(looks_like_html(r.body), r.html) << r.body;
}

TEST(Sniff, SignaturesAndTheExtensionFallback) {
  const std::string png = "\x89PNG\r\n\x1A\n\0\0\0\rIHDR"s;
  struct Row {
    std::string path, body, type;
  } rows[] = {
      {"aguila.png", png, "image/png"},
      {"sin-extension", png, "image/png"},   // the body decides, not the name
      {"logo.css", png, "image/png"},
      {"logo.svg", png, "image/svg+xml"},    // .svg paths are never inspected
      {"foto.jpg", "\xFF\xD8\xFF\xE0"s, "image/jpeg"},
      {"a.gif", "GIF89a..", "image/gif"},
      {"a.webp", "RIFF\x10\0\0\0WEBPVP8 "s, "image/webp"},
      {"a.wav", "RIFF\x10\0\0\0WAVEfmt "s, "audio/x-wav"},
      {"a.woff2", "wOF2\0\1\0\0"s, "font/woff2"},
      {"a.mp4", "\0\0\0\x18" "ftypisom"s, "video/mp4"},
      {"a.zip", "PK\x03\x04\x14\0"s, "application/zip"},
      {"a.gz", "\x1F\x8B\x08\0"s, "application/gzip"},
      {"a.pdf", "%PDF-1.7", "application/pdf"},
      {"a.wasm", "\0asm\1\0\0\0"s, "application/wasm"},
      {"x.xml", "  <?xml version=\"1.0\"?><a/>", "text/xml"},
      {"run", "#!/bin/sh\necho", "text/x-shellscript"},
      // Text the detector does not know: the extension table, case-sensitively.
      {"arranque.js", "(function () {})();", "text/javascript"},
      {"m.mjs", "export {}", "text/javascript"},
      {"arranque.css", ":root { --bg: #FAF8F3; }", "text/css"},
      {"a.json", "{}", "application/json"},
      {"a.jsonld", "{}", "application/ld+json"},
      {"a.txt", "hola", "text/plain"},
      {"a.csv", "a,b", "text/csv"},
      {"A.JS", "x", "text/html"},
      {"nada", "texto", "text/html"},
      {"carpeta.d/archivo", "texto", "text/html"},
      // Two letters of text are not a bitmap or an executable.
      {"b.txt", "BMW y otros", "text/plain"},
      {"m.txt", "MZ es una sigla que no basta", "text/plain"},
  };
  for (const auto& r : rows) EXPECT_EQ(content_type_for(r.path, r.body), r.type) << r.path;
}

}  // namespace
}  // namespace varno::content
