/*
 * Runs real programs for the tests and gives them temporary directories to work in. Programs start
 * through one spawn function: run_status reads a child's output to its end and then takes its
 * status, while Server reads one line, the port, and lets the child run until the destructor stops
 * it. FakeEndpoint and its server talk through files in one directory: routes are written there
 * for the server, and its log is read back as the list of requests.
 */
#include "support.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/posix/remove_tree.hpp"

extern char** environ;

namespace varno::updates::testing {

TempDir::TempDir() {
  std::string templ = (fs::temp_directory_path() / "varno-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the X characters in place, so it needs the string's own
  // buffer, and path_ is set only afterwards.
  if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

// Tests make read-only trees and trees deeper than any path; the installer's
// own removal copes with both.
TempDir::~TempDir() { remove_tree(path_); }

namespace {

// Returns -1 when the program cannot be started. argv needs at least the program's name; a
// negative out_fd leaves standard output as the parent's.
pid_t spawn(const std::vector<std::string>& argv, int out_fd) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The duplicate does not inherit close-on-exec, so the child keeps its standard output while
  // both ends of the callers' O_CLOEXEC pipe close at exec.
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&fa, out_fd, STDOUT_FILENO);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

}  // namespace

// Gives the exit status, or -1 when the pipe or the start fails or a signal ends the child; out is
// left alone if nothing was started.
int run_status(const std::vector<std::string>& argv, std::string* out) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  const pid_t pid = spawn(argv, fds[1]);
  ::close(fds[1]);
  std::string text;
  char buf[4096];
  // Read to the end before waitpid: a child that fills the pipe waits for a reader and would never
  // exit. The end comes only because the parent has closed its own write end.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  if (pid < 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (out) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string run(const std::vector<std::string>& argv) {
  std::string out;
  const int status = run_status(argv, &out);
  std::string joined;
  for (const auto& a : argv) joined += a + " ";
  EXPECT_EQ(status, 0) << joined;
  return out;
}

// A file that cannot be opened reads as empty, so requests() gives an empty list while there is no
// log.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const fs::path& p, const std::string& content) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string base64(const std::string& bytes) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // The casts through uint8_t keep a negative char, such as 0xff, from spreading its sign into
    // the other bytes. "ABC" is 0x414243, cut into 16, 20, 9 and 3: "QUJD".
    const uint32_t n = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8) | uint8_t(bytes[i + 2]);
    out += a[n >> 18], out += a[(n >> 12) & 63], out += a[(n >> 6) & 63], out += a[n & 63];
  }
  // One byte left gives two characters and two pads, "A" to "QQ=="; two give three and one, "AB"
  // to "QUI=".
  if (i + 1 == bytes.size()) {
    const uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
    out += a[n >> 18], out += a[(n >> 12) & 63], out += "==";
  } else if (i + 2 == bytes.size()) {
    const uint32_t n = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8);
    out += a[n >> 18], out += a[(n >> 12) & 63], out += a[(n >> 6) & 63], out += '=';
  }
  return out;
}

MinisignKey make_minisign_key(const fs::path& dir, const std::string& name) {
  MinisignKey k;
  k.secret = dir / (name + ".key");
  const fs::path pub = dir / (name + ".pub");
  // -W makes a key without a password, so neither this call nor a later signing stops at a prompt.
  run({"minisign", "-G", "-f", "-W", "-p", pub.string(), "-s", k.secret.string()});
  k.pubkey = base64(read_file(pub));
  return k;
}

std::string minisign_sign(const MinisignKey& key, const fs::path& file, const std::string& trusted_comment,
                          bool legacy) {
  const fs::path sig = file.string() + (legacy ? ".legacy.minisig" : ".minisig");
  std::vector<std::string> argv{"minisign", "-S", "-s", key.secret.string(), "-m", file.string(), "-x",
                                sig.string(), "-t", trusted_comment};
  if (legacy) argv.insert(argv.begin() + 2, "-l");
  run(argv);
  return base64(read_file(sig));
}

Certificate make_certificate(const fs::path& dir, const std::string& san) {
  Certificate c{dir / "cert.pem", dir / "key.pem"};
  run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
       c.key.string(), "-out", c.cert.string(), "-days", "2", "-subj", "/CN=varno test", "-addext",
       "subjectAltName=" + san});
  return c;
}

Server::Server(const std::string& script, const std::vector<std::string>& args) {
  std::vector<std::string> argv{"/usr/bin/python3", std::string(VARNO_UPDATES_TEST_DIR) + "/" + script};
  argv.insert(argv.end(), args.begin(), args.end());
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_ = spawn(argv, fds[1]);
  ::close(fds[1]);
  std::string line;
  // Read byte by byte to stop at the newline: the child stays alive, so waiting for the end of the
  // pipe could block for good.
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(fds[0]);
  port_ = std::atoi(line.c_str());
  // atoi gives 0 for an empty line, so a script that ends before printing its port is caught here
  // too.
  if (pid_ < 0 || port_ <= 0) throw std::runtime_error("server did not start: " + script);
}

Server::~Server() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

FakeEndpoint::FakeEndpoint(bool tls, const std::string& san) : tls_(tls) {
  if (tls_) cert_ = make_certificate(dir_.path(), san);
  save();
  std::vector<std::string> args{"--routes", (dir_ / "routes.json").string(), "--log", (dir_ / "log.jsonl").string()};
  if (tls_) args.insert(args.end(), {"--cert", cert_.cert.string(), "--key", cert_.key.string()});
  // server_ is the last member and so is destroyed first: its process has ended before dir_ is
  // removed.
  server_.emplace("fake_server.py", args);
}

void FakeEndpoint::route(const std::string& path, std::vector<nlohmann::json> responses) {
  routes_[path] = responses;
  save();
}

void FakeEndpoint::save() {
  // Written whole, then renamed, so the server never reads half a file.
  write_file(dir_ / "routes.tmp", routes_.dump());
  fs::rename(dir_ / "routes.tmp", dir_ / "routes.json");
}

std::string FakeEndpoint::url(const std::string& path) const {
  return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(server_->port()) + path;
}

std::vector<nlohmann::json> FakeEndpoint::requests() const {
  std::vector<nlohmann::json> out;
  std::istringstream in(read_file(dir_ / "log.jsonl"));
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  return out;
}

std::vector<std::string> FakeEndpoint::paths() const {
  std::vector<std::string> out;
  for (const auto& r : requests()) out.push_back(r["path"].get<std::string>());
  return out;
}

int refused_port() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0 in addr, which lets the kernel pick a free one; getsockname then tells which.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  // Kept bound but never listening for the rest of the test process: the port
  // refuses connections, and no parallel test can be given it meanwhile.
  return ntohs(addr.sin_port);
}

}  // namespace varno::updates::testing
