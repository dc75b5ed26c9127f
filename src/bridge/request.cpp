/*
 * Turns the two forms a page's call can take, a scheme request and a posted message, into the same
 * Call. Each form is read in two steps, first a head with command, key, caller and callback
 * identifiers, then the payload, so a caller can judge the head before any argument is parsed. A
 * posted message's text is therefore parsed twice: HeadReader streams through it for the head, and
 * posted_payload builds only the payload from it. Arguments of both forms pass through
 * parse_bounded, which limits their nesting. Malformed input comes back as a failed Result with a
 * text, and the first check that fails decides which.
 */
#include "bridge/request.hpp"

#include <charconv>
#include <map>
#include <variant>

#include "bridge/names.hpp"
#include "bridge/url_pattern.hpp"
#include "base/text.hpp"
#include "base/url.hpp"

namespace varno::bridge {
namespace {

// What a header value must consist of to be read as text at all.
bool visible_ascii(std::string_view v) {
  for (const char c : v) {
    const auto b = static_cast<unsigned char>(c);
    // Tab and 0x20 to 0x7E pass; DEL and bytes from 0x80 up do not, so non-ASCII UTF-8 is refused.
    // An empty value passes.
    if (!(b == '\t' || (b >= 0x20 && b < 0x7F))) return false;
  }
  return true;
}

std::string command_from_url(std::string_view url) {
  std::string_view path = url;
  if (const size_t scheme = url.find("://"); scheme != std::string_view::npos) {
    const size_t slash = url.find('/', scheme + 3);
    // A host with no path after it yields an empty command, not the host's name.
    path = slash == std::string_view::npos ? std::string_view{} : url.substr(slash);
  } else if (const size_t colon = url.find(':'); colon != std::string_view::npos) {
    path = url.substr(colon + 1);
  }
  // The cut comes before decoding, so an escaped "%3F" or "%23" stays part of the command name
  // instead of ending it.
  path = path.substr(0, path.find_first_of("?#"));
  if (path.starts_with('/')) path.remove_prefix(1);
  return text::utf8_lossy(url::percent_decode(path));
}

bool tchar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool token(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    if (!tchar(c)) return false;
  }
  return true;
}

// The media type's essence in lower case ("application/json"), or nullopt if
// the text is not a media type (type "/" subtype, then "; name=value"
// parameters whose value is a token or a quoted string).
std::optional<std::string> media_type(std::string_view value) {
  const size_t semi = value.find(';');
  const auto essence = text::trim(value.substr(0, semi));
  const size_t slash = essence.find('/');
  if (slash == std::string_view::npos || !token(essence.substr(0, slash)) || !token(essence.substr(slash + 1))) {
    return std::nullopt;
  }
  const auto blank = [&value](size_t i) { return i < value.size() && (value[i] == ' ' || value[i] == '\t'); };
  // Without a semicolon the scan starts at the end and the loop is skipped. For "application/json;
  // charset=utf-8" it starts at 17, skips the blank, reads the name "charset" and the token
  // "utf-8", and reaches the end.
  size_t i = semi == std::string_view::npos ? value.size() : semi + 1;
  while (i < value.size()) {
    while (blank(i)) ++i;
    if (i == value.size()) break;
    // Empty parameters are tolerated, so "a/b;; c=d" and a trailing ";" are accepted.
    if (value[i] == ';') {
      ++i;
      continue;
    }
    const size_t name = i;
    while (i < value.size() && tchar(value[i])) ++i;
    if (i == name || i == value.size() || value[i] != '=') return std::nullopt;
    ++i;
    if (i < value.size() && value[i] == '"') {
      for (++i; i < value.size() && value[i] != '"'; ++i) {
        // Steps over the escaped character, so \" does not close the string. After a final
        // backslash this can carry i past the end, which is why the test below is >= and not ==.
        if (value[i] == '\\') ++i;
      }
      if (i >= value.size()) return std::nullopt;
      ++i;
    } else {
      const size_t v = i;
      while (i < value.size() && tchar(value[i])) ++i;
      if (i == v) return std::nullopt;
    }
    while (blank(i)) ++i;
    if (i < value.size() && value[i] != ';') return std::nullopt;
  }
  return text::ascii_lower(essence);
}

std::string product(std::string_view rest) { return std::string(names::product_word) + " " + std::string(rest); }

std::string missing(std::string_view header) { return "missing " + std::string(header) + " header"; }

// Reads a header as a decimal uint32_t. "7" and "+7" both give 7, while "", "-7", "12a" and
// "4294967296" (one above the maximum) are refused.
Result<uint32_t> identifier(const Headers& headers, std::string_view name, std::string_view word) {
  const auto v = find_header(headers, name);
  if (!v) return fail(missing(name));
  if (!visible_ascii(*v)) return fail(product(std::string(word) + " header value must be a string"));
  std::string_view digits = *v;
  // std::from_chars does not accept a plus sign, so one is removed by hand.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  uint32_t out = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  // The empty test must stay ahead of front(), which is undefined on an empty view. Comparing
  // `end` refuses trailing characters, where from_chars alone would stop and report success.
  if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size() || digits.front() == '-') {
    return fail(product(std::string(word) + " header value must be a numeric string"));
  }
  return out;
}

using Event = nlohmann::json::parse_event_t;

// Parses `text`, leaving out what `keep` refuses (depth counts the containers
// around the event, as the parser's callback does); the parser itself keeps
// its own stack, so no input reaches the end of ours.
template <typename Keep>
Result<nlohmann::json> parse_json(std::string_view text, Keep keep) {
  // The library reports malformed text by throwing; the exception ends here, and callers see only
  // a Result.
  try {
    return nlohmann::json::parse(text, [&keep](int depth, Event event, nlohmann::json& value) {
      return keep(depth, event, value);
    });
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  }
}

bool opens(Event event) { return event == Event::object_start || event == Event::array_start; }

// Without making a JSON value of the name for each key the parser meets.
bool is_payload_key(const nlohmann::json& key) {
  return key.is_string() && key.get_ref<const std::string&>() == "payload";
}

std::string too_deep_text() {
  return product("the argument is nested more than " + std::to_string(kMaxArgumentDepth) + " levels deep");
}

// An argument whose outermost container sits at `base`.
Result<nlohmann::json> parse_bounded(std::string_view text, int base, bool skip_other_members) {
  // Refusing an event only drops that value and parsing goes on, so the flag is needed to tell a
  // cut argument from a complete one. A syntax error is reported ahead of excessive depth.
  bool too_deep = false;
  auto parsed = parse_json(text, [&](int depth, Event event, const nlohmann::json& value) {
    // Keys of the outermost object arrive at depth 1. Refusing one discards its value, so of the
    // message's members only the payload ends up in the result.
    if (skip_other_members && depth == 1 && event == Event::key) return is_payload_key(value);
    // Depth counts the containers already open. If the limit were 2 and base 0, "[[1]]" would open
    // at depths 0 and 1 and pass, while the third bracket of "[[[1]]]" would open at depth 2 and
    // fail.
    if (opens(event) && depth - base >= kMaxArgumentDepth) {
      too_deep = true;
      return false;
    }
    return true;
  });
  if (!parsed) return parsed;
  if (too_deep) return fail(too_deep_text());
  return parsed;
}


}  // namespace

// Names compare without regard to ASCII case and the first match wins. The view points into
// `headers`, so it must not outlive them.
std::optional<std::string_view> find_header(const Headers& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (text::ascii_iequals(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

Result<nlohmann::json> parse_argument(std::string_view text) { return parse_bounded(text, 0, false); }

Result<SchemeHead> parse_scheme_head(const SchemeRequest& request) {
  SchemeHead head;
  Call& call = head.call;
  call.command = command_from_url(request.url);
  call.sender = request.sender;

  // Only a missing header falls back to this type; one that is present but unreadable is an error.
  head.type = "application/octet-stream";
  if (const auto ct = find_header(request.headers, "Content-Type")) {
    auto m = visible_ascii(*ct) ? media_type(*ct) : std::nullopt;
    if (!m) return fail("unknown content type");
    head.type = std::move(*m);
  }

  const auto key = find_header(request.headers, names::invoke_key_header);
  if (!key) return fail(missing(names::invoke_key_header));
  if (!visible_ascii(*key)) return fail(product("invoke key header value must be a string"));
  call.key = *key;

  const auto origin = find_header(request.headers, "Origin");
  if (!origin) return fail("missing Origin header");
  if (!visible_ascii(*origin)) return fail("Origin header value must be a string");
  if (!url_parts(*origin)) return fail("Origin header is not a valid URL");
  // The address checked later is the Origin header as sent, kept only once url_parts can read it.
  call.caller_address = *origin;

  auto callback = identifier(request.headers, names::callback_header, "callback");
  if (!callback) return fail(callback.error().text);
  auto error = identifier(request.headers, names::error_header, "error");
  if (!error) return fail(error.error().text);
  call.callback = *callback;
  call.error = *error;
  call.headers = request.headers;
  return head;
}

// Expects `type` as parse_scheme_head leaves it, in lower case and without parameters, since the
// comparisons are exact. An empty body is accepted under whatever type, because that test comes
// first.
Result<Payload> read_body(std::string_view type, std::string body) {
  Payload payload;
  if (body.empty()) {
    // an empty argument: features find none of the members they read
  } else if (type == "application/octet-stream") {
    payload.bytes = std::move(body);
  } else if (type == "application/json") {
    auto json = parse_argument(body);
    if (!json) return fail(json.error().text);
    payload.json = std::move(*json);
  } else {
    return fail("content type " + std::string(type) + " is not implemented");
  }
  return payload;
}

Result<Call> parse_scheme_request(const SchemeRequest& request) {
  auto head = parse_scheme_head(request);
  if (!head) return fail(head.error().text);
  auto payload = read_body(head->type, request.body);
  if (!payload) return fail(payload.error().text);
  head->call.payload = std::move(*payload);
  // The explicit move is needed: a member of a local is not moved implicitly on return, so the
  // payload would be copied.
  return std::move(head->call);
}

namespace {

// The posted message's head read as the parser goes, keeping nothing of the
// payload or of any member it does not read: one pass, no value built.
class HeadReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  // `absent` also covers an explicit null for options and headers, while `invalid` means present
  // with an unusable value. Keeping them apart lets parse_posted_head accept a message without
  // options and still refuse one whose options are, say, a number.
  enum class State { absent, valid, invalid };
  template <typename T>
  struct Member {
    State state = State::absent;
    T value{};
    void set(std::optional<T> v) {
      // The latest occurrence of a repeated member decides: a good "cmd" followed by "cmd": 5 ends
      // as invalid. The old value then stays in place, so test ok() before reading it.
      state = v ? State::valid : State::invalid;
      if (v) value = std::move(*v);
    }
    bool ok() const { return state == State::valid; }
  };

  Member<std::string> cmd, invoke_key;
  Member<uint32_t> callback, error;
  State options = State::absent;  // valid: an object
  State headers = State::absent;
  std::map<std::string, std::string> header_values;  // as a parsed object orders them
  bool top_object = false;
  std::string parse_failure;

  bool null() override { return scalar(nullptr); }
  bool boolean(bool v) override { return scalar(v); }
  bool number_integer(number_integer_t v) override { return scalar(v); }
  bool number_unsigned(number_unsigned_t v) override { return scalar(v); }
  bool number_float(number_float_t v, const string_t&) override { return scalar(v); }
  bool string(string_t& v) override { return scalar(std::move(v)); }
  // JSON text cannot produce this event; the interface requires it for the library's binary
  // formats.
  bool binary(binary_t&) override { return scalar(nullptr); }
  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    // A key is remembered only at the three levels whose values are read: the message, its options
    // and their headers. It stays current until the next key at that level, since nested
    // containers do not overwrite it.
    if (depth_ == 1) member_ = std::move(k);
    else if (depth_ == 2 && kind_[1] == Kind::options) option_ = std::move(k);
    else if (depth_ == 3 && kind_[2] == Kind::headers) header_ = std::move(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    parse_failure = e.what();
    // Returning false stops the parser; sax_parse then returns false and parse_posted_head reports
    // the saved text.
    return false;
  }

 private:
  enum class Kind { top, options, headers, other };

  // Records what the new container is under its depth, then goes one level down. For
  // {"options":{"headers":{"A":"1"}}} kind_ becomes top, options, headers, and the string "1"
  // arrives at depth 3, where scalar files it under "A".
  bool open(bool object) {
    Kind kind = Kind::other;
    if (depth_ == 0) {
      top_object = object;
      kind = Kind::top;
    } else if (depth_ == 1 && kind_[0] == Kind::top) {
      if (member_ == "options") {
        options = object ? State::valid : State::invalid;
        // A repeated options member replaces the earlier one entirely, so headers collected from
        // the first must not survive.
        headers = State::absent;
        header_values.clear();
        if (object) kind = Kind::options;
      } else {
        // An object or array can be neither a string nor an identifier, so a member that is read
        // becomes invalid; value ignores the others.
        value(std::nullopt);
      }
    } else if (depth_ == 2 && kind_[1] == Kind::options && option_ == "headers") {
      headers = object ? State::valid : State::invalid;
      header_values.clear();
      if (object) kind = Kind::headers;
    } else if (depth_ == 3 && kind_[2] == Kind::headers) {
      // One header whose value is a container spoils the whole set, not just that entry.
      headers = State::invalid;
    }
    // Deeper containers are only counted, as no test looks at a kind beyond index 2. The slot is
    // rewritten on each opening, so a sibling never inherits the kind of the container before it.
    if (depth_ < kinds) kind_[depth_] = kind;
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  using Scalar = std::variant<std::nullptr_t, bool, number_integer_t, number_unsigned_t, number_float_t, string_t>;
  bool scalar(Scalar v) {
    if (depth_ == 1 && kind_[0] == Kind::top) {
      if (member_ == "options") {
        // A null counts as leaving options out; other scalars are errors. Either way, headers from
        // an earlier options member are dropped.
        options = std::holds_alternative<std::nullptr_t>(v) ? State::absent : State::invalid;
        headers = State::absent;
        header_values.clear();
      } else {
        value(std::move(v));
      }
    } else if (depth_ == 2 && kind_[1] == Kind::options && option_ == "headers") {
      headers = std::holds_alternative<std::nullptr_t>(v) ? State::absent : State::invalid;
      header_values.clear();
    } else if (depth_ == 3 && kind_[2] == Kind::headers) {
      // Header values must be strings, so a number or null makes the set invalid. A name given
      // twice keeps its last value.
      if (auto* text = std::get_if<string_t>(&v)) header_values[header_] = std::move(*text);
      else headers = State::invalid;
    }
    return true;
  }
  // A member of the message itself (nullopt: a container).
  void value(std::optional<Scalar> v) {
    const auto text = [&]() -> std::optional<std::string> {
      if (auto* t = v ? std::get_if<string_t>(&*v) : nullptr) return std::move(*t);
      return std::nullopt;
    };
    // Accepts whole numbers from 0 to 4294967295. A value such as 7.0 arrives as a float and is
    // refused, as are -1 and 4294967296, so the casts never truncate.
    const auto id = [&]() -> std::optional<uint32_t> {
      if (!v) return std::nullopt;
      if (auto* u = std::get_if<number_unsigned_t>(&*v); u && *u <= UINT32_MAX) return static_cast<uint32_t>(*u);
      if (auto* i = std::get_if<number_integer_t>(&*v); i && *i >= 0 && *i <= UINT32_MAX) return static_cast<uint32_t>(*i);
      return std::nullopt;
    };
    if (member_ == "cmd") cmd.set(text());
    else if (member_ == names::key_field) invoke_key.set(text());
    else if (member_ == "callback") callback.set(id());
    else if (member_ == "error") error.set(id());
  }

  // One slot each for the message, its options and their headers.
  static constexpr int kinds = 3;
  Kind kind_[kinds] = {Kind::other, Kind::other, Kind::other};
  int depth_ = 0;
  std::string member_, option_, header_;
};

}  // namespace

Result<Call> parse_posted_head(const PostedMessage& message) {
  HeadReader head;
  if (!nlohmann::json::sax_parse(message.text, &head)) return fail(product("posted call: " + head.parse_failure));
  // Needed because valid JSON such as "[]" or "5" parses without error yet holds no members.
  if (!head.top_object) return fail(product("posted call: not an object"));
  auto bad = [](std::string_view member) { return fail(product("posted call: missing or invalid " + std::string(member))); };

  Call call;
  // Sender and address come from the host's fields beside the text, so nothing written in the
  // message can set them.
  call.sender = message.sender;
  call.caller_address = message.page_url;
  if (!head.cmd.ok()) return bad("cmd");
  call.command = text::utf8_lossy(head.cmd.value);
  if (!head.callback.ok()) return bad("callback");
  if (!head.error.ok()) return bad("error");
  call.callback = head.callback.value;
  call.error = head.error.value;
  if (!head.invoke_key.ok()) return bad(names::key_field);
  call.key = std::move(head.invoke_key.value);
  // Only `invalid` fails here: options and headers may be left out, unlike the members checked
  // above.
  if (head.options == HeadReader::State::invalid) return bad("options");
  if (head.headers == HeadReader::State::invalid) return bad("options.headers");
  for (auto& [name, value] : head.header_values) call.headers.push_back({name, std::move(value)});
  return call;
}

Result<Payload> posted_payload(std::string_view text) {
  // The base is 1 because the payload's outermost container sits inside the message object; the
  // payload thus gets the same number of levels as an argument sent in a scheme request's body.
  auto parsed = parse_bounded(text, 1, true);
  if (!parsed) return fail(parsed.error().text);
  Payload payload;
  // On a value that is not an object, find returns end(), so calling it before the is_object test
  // is harmless. Without a payload member the default Payload is returned, not an error.
  if (const auto it = parsed->find("payload"); parsed->is_object() && it != parsed->end()) {
    payload.json = std::move(*it);
  }
  return payload;
}

Result<Call> parse_posted_message(const PostedMessage& message) {
  auto call = parse_posted_head(message);
  // The head is settled first, so a message with a bad head fails before a payload is built for
  // it.
  if (!call) return call;
  auto payload = posted_payload(message.text);
  if (!payload) return fail(payload.error().text);
  call->payload = std::move(*payload);
  return call;
}

}  // namespace varno::bridge
