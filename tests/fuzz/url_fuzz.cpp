// Web addresses, read as browsers read them: every text parses or fails with a
// reason, what is written back reads back the same, and each component agrees
// with node's URL object (another implementation of the same standard), asked
// through one node process that lives as long as the run.
//
// The first byte picks a base address (or none); the rest is the address.
//
// Where node 20's parser is older than the standard, the comparison allows
// for exactly that and nothing more:
// - "^" in paths: the standard now percent-encodes it; node leaves it raw.
// - Hosts that UTS #46 refuses by rules node does not have yet (the Bidi rule
//   for labels with right-to-left characters, "xn--" labels that decode to
//   ASCII) or by a different Unicode version's tables: a failure of ours for
//   such a host counts as agreement.
// - Dot segments: node 20 removes some wrongly (it keeps a "./" after a segment
//   that ends in "..", keeps "p::&" before a "..", empties the path "/.." of a
//   non-special URL). Where the address has a segment that starts with a dot,
//   its path is held to the standard's invariants instead (no dot segment
//   left, written back unchanged); the unit tests hold the standard's examples.
// Opaque bases are left out: node resolves some relative texts against them
// where the standard refuses.
#include <spawn.h>
#include <sys/wait.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "base/url.hpp"
#include "support.hpp"

extern char** environ;

using nlohmann::json;
using varno::fuzz::broken;
using varno::fuzz::check;

namespace {

constexpr std::array<const char*, 8> kBases = {
    nullptr,
    "http://example.org/foo/bar",
    "https://u:p@h:8/a/b?q#f",
    "file:///C:/a/b",
    "file://host/dir/",
    "sc://h/p/q",
    "sc:/p/q",
    "https://varno.test/app/?q=a|b",
};

constexpr const char* kOracle = R"js(
const rl = require("readline").createInterface({input: process.stdin});
rl.on("line", (line) => {
  const j = JSON.parse(line);
  let out = null;
  try {
    const u = j.b == null ? new URL(j.i) : new URL(j.i, j.b);
    out = {href: u.href, origin: u.origin, protocol: u.protocol, username: u.username, password: u.password,
           hostname: u.hostname, port: u.port, pathname: u.pathname, search: u.search, hash: u.hash};
  } catch (e) {}
  process.stdout.write(JSON.stringify(out) + "\n");
});
)js";

struct Oracle {
  FILE* to = nullptr;
  FILE* from = nullptr;
  pid_t pid = 0;

  void start() {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) broken("no pipes for node");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    for (const int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&actions, fd);
    std::string program = "node", flag = "-e", script = kOracle;
    char* argv[] = {program.data(), flag.data(), script.data(), nullptr};
    const int spawned = posix_spawnp(&pid, "node", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    if (spawned != 0) broken("node is needed to compare with (scripts/install-deps installs it)");
    to = fdopen(in[1], "w");
    from = fdopen(out[0], "r");
  }

  // None when node is gone; its own complaint is on the standard error.
  std::optional<json> ask_once(const std::string& input, const char* base) {
    json q = {{"i", input}, {"b", base ? json(base) : json(nullptr)}};
    const std::string line = q.dump() + "\n";
    if (fwrite(line.data(), 1, line.size(), to) != line.size() || fflush(to) != 0) return std::nullopt;
    std::string answer;
    for (int c = fgetc(from); c != '\n'; c = fgetc(from)) {
      if (c == EOF) return std::nullopt;
      answer += static_cast<char>(c);
    }
    return json::parse(answer);
  }

  // A node that has gone away is started again once, so that only an input
  // that ends node each time counts against it.
  json ask(const std::string& input, const char* base) {
    if (auto a = ask_once(input, base)) return *a;
    stop();
    start();
    if (auto a = ask_once(input, base)) return *a;
    broken("node stops at " + json(input).dump());
  }

  void stop() {
    if (to) fclose(to);
    if (from) fclose(from);
    to = from = nullptr;
    if (pid > 0) waitpid(pid, nullptr, 0);
    pid = 0;
  }
};

Oracle& oracle() {
  static Oracle o;
  return o;
}

// Code points whose IDNA verdict depends on rules or tables node's parser
// predates: right-to-left ones (the Bidi rule) and ones this ICU has no
// properties for.
bool idna_rules_differ(std::string_view input, std::string_view host) {
  const std::string decoded = varno::text::utf8_lossy(varno::url::percent_decode(input));
  for (size_t i = 0; i < decoded.size();) {
    const auto b = static_cast<unsigned char>(decoded[i]);
    const size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    UChar32 cp = n == 1 ? b : b & (0xFF >> (n + 1));
    for (size_t k = 1; k < n && i + k < decoded.size(); ++k) cp = (cp << 6) | (decoded[i + k] & 0x3F);
    i += n;
    const auto dir = u_charDirection(cp);
    if (dir == U_RIGHT_TO_LEFT || dir == U_RIGHT_TO_LEFT_ARABIC || dir == U_ARABIC_NUMBER) return true;
    if (u_charType(cp) == U_UNASSIGNED && cp >= 0x80) return true;
  }
  // A Punycode label in node's answer: ICU decodes it and checks what it holds.
  return host.find("xn--") != std::string_view::npos;
}

bool dot_segment(std::string_view s) {
  std::string lower(s);
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == "." || lower == ".." || lower == "%2e" || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

bool has_dot_segment(std::string_view pathname) {
  for (size_t at = 0; at < pathname.size();) {
    const size_t slash = std::min(pathname.find('/', at + 1), pathname.size());
    if (pathname[at] == '/' && dot_segment(pathname.substr(at + 1, slash - at - 1))) return true;
    at = slash;
  }
  return false;
}

// A segment that starts with "." or "%2e" anywhere in the address.
bool has_dot_segment_start(std::string_view input) {
  std::string lower(input);
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const std::string_view start : {".", "%2e"}) {
    if (lower.starts_with(start)) return true;
    for (const char slash : {'/', '\\'}) {
      if (lower.find(std::string(1, slash) + std::string(start)) != std::string::npos) return true;
    }
  }
  return false;
}

std::string caret_encoded(std::string path) {
  for (size_t at = path.find('^'); at != std::string::npos; at = path.find('^', at)) path.replace(at, 1, "%5E");
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A node that has gone away shows as a failed write, not as the end of the run.
  std::signal(SIGPIPE, SIG_IGN);
  oracle().start();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const char* base_text = kBases[data[0] % kBases.size()];
  // Both sides get the same scalar values: bytes that are not UTF-8 become U+FFFD.
  const std::string input = varno::text::utf8_lossy(varno::fuzz::as_text(data + 1, size - 1));

  std::optional<varno::url::Url> base;
  if (base_text) base = *varno::url::parse(base_text);
  const auto ours = varno::url::parse(input, base ? &*base : nullptr);
  if (ours) {
    const std::string href = ours->href();
    const auto again = varno::url::parse(href);
    check(again && again->href() == href, "what is written back reads back the same");
    check(again->origin() == ours->origin(), "the origin survives writing back");
    check(ours->has_opaque_path() || !has_dot_segment(ours->pathname()), "no dot segment is left in a path");
  } else {
    check(!ours.error().text.empty(), "a refusal says why");
  }

  const json theirs = oracle().ask(input, base_text);
  if (!ours) {
    if (theirs.is_null()) return 0;
    if (ours.error().text == "invalid international domain name" && idna_rules_differ(input, theirs.value("hostname", ""))) return 0;
    broken("refused what node reads: " + json(input).dump() + " -> " + theirs.dump());
  }
  if (theirs.is_null()) broken("read what node refuses: " + json(input).dump() + " -> " + ours->href());
  const std::string node_path = theirs["pathname"];
  const json mine = {{"href", ours->href()},          {"origin", ours->origin()},   {"protocol", ours->protocol()},
                     {"username", ours->username},    {"password", ours->password}, {"hostname", ours->hostname()},
                     {"port", ours->port_text()},     {"pathname", ours->pathname()},
                     {"search", ours->search()},      {"hash", ours->hash()}};
  json expected = theirs;
  if (!ours->has_opaque_path() && node_path.find('^') != std::string::npos) {
    // node's href can't be fixed up exactly: its components are compared instead.
    expected["pathname"] = caret_encoded(node_path);
    expected["href"] = mine["href"];
  }
  if (!ours->has_opaque_path() && expected["pathname"] != mine["pathname"] && has_dot_segment_start(input)) {
    expected["pathname"] = mine["pathname"];
    expected["href"] = mine["href"];
  }
  // A blob address's origin is its inner address's, whose host may be one of those.
  if (ours->scheme == "blob" && mine["origin"] == "null" && idna_rules_differ(input, theirs.value("origin", "")))
    expected["origin"] = "null";
  if (mine != expected)
    broken("differs from node: " + json(input).dump() + (base_text ? std::string(" against ") + base_text : "") +
           "\n  ours: " + mine.dump() + "\n  node: " + theirs.dump());
  return 0;
}
