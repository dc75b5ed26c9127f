// Measurements of the updater on a large package; driven by run.sh, which
// compares them with b2sum, tar and the package size.
//
//   bench_updates verify FILE SIG_B64_FILE PUBKEY_B64_FILE VERSION [ROUNDS]
//   bench_updates extract FILE DIR
//   bench_updates download URL SIG_B64_FILE PUBKEY_B64_FILE VERSION
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "updates/download.hpp"
#include "updates/install.hpp"
#include "updates/signature.hpp"

using namespace varno::updates;
using Clock = std::chrono::steady_clock;

namespace {

// Loads the whole file into memory, so the timed sections in main leave out reading the input. A
// path that cannot be opened gives empty bytes.
Bytes read_bytes(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Strips line ends at the end only, so that a key or signature file saved with a final newline is
// passed on as bare text: "abc\r\n" becomes "abc".
std::string read_text(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string s = ss.str();
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// `field` has to carry its colon, since the number is parsed from what follows it: for "VmRSS:"
// and the line "VmRSS:   5120 kB", stol skips the blanks, stops at the unit and gives 5120. The
// result is -1 when no line starts with the field.
long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  }
  return -1;
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

}  // namespace

// Picks the mode by its name and argument count. Figures go to stdout and messages to stderr; the
// status is 1 when the measured operation fails and 2 when no mode matches.
int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "verify" && argc >= 6) {
    const Bytes data = read_bytes(argv[2]);
    const std::string sig = read_text(argv[3]), pub = read_text(argv[4]);
    const int rounds = argc > 6 ? std::stoi(argv[6]) : 5;
    double best = 1e9;
    for (int i = 0; i < rounds; ++i) {
      const auto t = Clock::now();
      auto r = verify_signature(data, sig, pub, argv[5], false);
      const double s = seconds_since(t);
      if (!r) {
        fmt::print(stderr, "verify: {}\n", r.error().text);
        return 1;
      }
      // The fastest round is the one least disturbed by other work on the machine.
      best = std::min(best, s);
    }
    fmt::print("{:.6f}\n", best);  // seconds, best of the rounds
    return 0;
  }
  if (mode == "extract" && argc == 4) {
    const Bytes data = read_bytes(argv[2]);
    const auto t = Clock::now();
    auto r = extract_package(data, argv[3]);
    const double s = seconds_since(t);
    if (!r) {
      fmt::print(stderr, "extract: {}\n", r.error().text);
      return 1;
    }
    fmt::print("{:.6f}\n", s);
    return 0;
  }
  if (mode == "download" && argc == 6) {
    UpdateDescription u;
    u.download_url = argv[2];
    u.signature = read_text(argv[3]);
    u.settings.pubkey = read_text(argv[4]);
    u.version = argv[5];
    // Taken before the download so that the peak can be set against it; the peak read afterwards
    // covers the whole life of the process.
    const long before = status_kib("VmRSS:");
    const auto t = Clock::now();
    auto r = download(u, nullptr, nullptr);
    const double s = seconds_since(t);
    if (!r) {
      fmt::print(stderr, "download: {}\n", r.error().text);
      return 1;
    }
    // size bytes, seconds, RSS before (KiB), peak RSS (KiB)
    fmt::print("{} {:.6f} {} {}\n", r->size(), s, before, status_kib("VmHWM:"));
    return 0;
  }
  fmt::print(stderr, "usage: see the head of bench_updates.cpp\n");
  return 2;
}
