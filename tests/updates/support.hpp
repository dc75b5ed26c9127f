// Shared pieces of the updater's integration tests: temporary directories,
// real programs (minisign, tar, openssl, python servers) and file helpers.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/posix/remove_tree.hpp"

namespace varno::updates::testing {

namespace fs = std::filesystem;
using platform::remove_tree;

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// Runs a program (no shell) and returns its standard output; fails the test on
// a non-zero status.
std::string run(const std::vector<std::string>& argv);
// The same, without judging the status.
int run_status(const std::vector<std::string>& argv, std::string* out = nullptr);

std::string read_file(const fs::path& p);
void write_file(const fs::path& p, const std::string& content);
std::string base64(const std::string& bytes);

struct MinisignKey {
  fs::path secret;
  std::string pubkey;  // base64 of the public key file, as the settings hold it
};

// Key pairs without a password, and signatures made by the real minisign tool.
MinisignKey make_minisign_key(const fs::path& dir, const std::string& name);
// The base64 text of the .minisig file, as a manifest carries it.
std::string minisign_sign(const MinisignKey& key, const fs::path& file, const std::string& trusted_comment,
                          bool legacy = false);

// A self-signed certificate for 127.0.0.1 and localhost.
struct Certificate {
  fs::path cert;
  fs::path key;
};
Certificate make_certificate(const fs::path& dir, const std::string& san = "IP:127.0.0.1,DNS:localhost");

// One of the python helper programs, serving until destroyed. Its first
// output line is its port.
class Server {
 public:
  // `script` is fake_server.py or fake_proxy.py; `args` follow it.
  Server(const std::string& script, const std::vector<std::string>& args);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  int port() const { return port_; }

 private:
  int pid_ = -1;
  int port_ = 0;
};

// The scripted HTTP(S) endpoint: responses per path, read again for every
// request, and a log line per request.
class FakeEndpoint {
 public:
  explicit FakeEndpoint(bool tls = true, const std::string& san = "IP:127.0.0.1,DNS:localhost");
  // Each request to `path` takes the next response; the last one repeats.
  void route(const std::string& path, std::vector<nlohmann::json> responses);
  std::string url(const std::string& path) const;
  int port() const { return server_->port(); }
  // The requests seen so far: {"path":..., "headers":{lower-case name: value}}.
  std::vector<nlohmann::json> requests() const;
  std::vector<std::string> paths() const;
  const Certificate& certificate() const { return cert_; }

 private:
  void save();
  TempDir dir_;
  Certificate cert_;
  bool tls_;
  nlohmann::json routes_ = nlohmann::json::object();
  std::optional<Server> server_;
};

// A loopback port that refuses connections: bound, never listening.
int refused_port();

}  // namespace varno::updates::testing
