#include <gtest/gtest.h>

#include <clocale>

#include "base/text.hpp"

namespace varno::text {
namespace {

TEST(AsciiCase, OnlyAsciiLettersChangeWhateverTheLocale) {
  // A locale whose own rules fold letters differently must not change ours.
  const bool turkish = std::setlocale(LC_ALL, "tr_TR.UTF-8") != nullptr;
  struct Row {
    std::string in, lower;
  } rows[] = {
      {"Content-TYPE", "content-type"},
      {"IDN", "idn"},                        // no dotless i, whatever the locale
      {"\xC3\x80Z\xFF", "\xC3\x80z\xFF"},    // bytes beyond ASCII stay as they are
      {"", ""},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(ascii_lower(r.in), r.lower) << r.in << (turkish ? " (tr_TR)" : "");
    EXPECT_TRUE(ascii_iequals(r.in, r.lower)) << r.in;
  }
  EXPECT_FALSE(ascii_iequals("abc", "abcd"));
  EXPECT_FALSE(ascii_iequals("\xC3\x80", "\xC3\xA0")) << "À and à are not ASCII letters";
  std::setlocale(LC_ALL, "C");
}

}  // namespace
}  // namespace varno::text
