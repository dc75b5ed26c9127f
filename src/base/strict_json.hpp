// JSON read strictly and in one pass: a reader answers the parser's events as
// they come, builds no value, and can refuse a key given twice in one object
// (a generic value would silently keep the last of the two).
#pragma once

#include <cstddef>
#include <exception>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace varno::strict_json {

// Accepts every event; a reader answers those it reads. The parser's own
// complaint, when the text is no JSON, is kept as parse_failure().
class Reader : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool key(string_t&) override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    parse_failure_ = e.what();
    return false;
  }

  const std::string& parse_failure() const { return parse_failure_; }

 private:
  std::string parse_failure_;
};

// The keys met so far in each object a reader has opened here, innermost last.
class UniqueKeys {
 public:
  void open() { objects_.emplace_back(); }
  void close() {
    if (!objects_.empty()) objects_.pop_back();
  }
  // False when the innermost open object has had `key` already.
  bool first(const std::string& key) { return objects_.empty() || objects_.back().insert(key).second; }

 private:
  std::vector<std::set<std::string>> objects_;
};

// Runs `reader` over the whole of `text`: false when the text is no JSON (or
// has more after its value) or the reader refused an event.
inline bool read(std::string_view text, Reader& reader) {
  try {
    return nlohmann::json::sax_parse(text, &reader);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace varno::strict_json
