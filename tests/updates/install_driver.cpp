// The installer in a process of its own, for tests that must run it as another
// user, in a mount namespace of its own, or kill it half-way:
//
//   install_driver [options] BUNDLE PACKAGE
//     --mount-tmpfs DIR    (as root) a private mount namespace with a tmpfs on DIR
//     --as-user UID:GID    then go on as that user, through setpriv
//     --tmpdir DIR --home DIR --more-staging DIR (repeatable; none: --no-more-staging)
//     --privilege PROGRAM --swap-helper PATH --no-escalate
//     --no-exchange        exchanges fail as on a file system without them
//     --kill-at N          SIGKILL at the N-th boundary of a rename or exchange
//                          (1: before the first, 2: after it, 3: before the second...)
//     --op-pause-us N      a pause at each boundary, to widen them for random kills
//     --list DIR           print what DIR holds afterwards ("left: NAME")
//
// Prints "ok" or "error: TEXT", then the listing.
#include <dirent.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "updates/install.hpp"

namespace fs = std::filesystem;
using namespace varno::updates;

namespace {

class HookedFiles final : public FileOps {
 public:
  bool no_exchange = false;
  long kill_at = 0;
  long pause_us = 0;

  int rename(const fs::path& from, const fs::path& to) override {
    boundary();
    const int r = system_file_ops().rename(from, to);
    boundary();
    return r;
  }
  int exchange(const fs::path& a, const fs::path& b) override {
    boundary();
    const int r = no_exchange ? EINVAL : system_file_ops().exchange(a, b);
    boundary();
    return r;
  }

 private:
  void boundary() {
    if (pause_us > 0) ::usleep(static_cast<useconds_t>(pause_us));
    if (++count_ == kill_at) ::raise(SIGKILL);
  }
  long count_ = 0;
};

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "install_driver: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  // The first stage's own options, then everything the second stage reads.
  std::optional<std::string> mount_tmpfs, as_user;
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if ((a == "--mount-tmpfs" || a == "--as-user") && i + 1 < argc) {
      (a == "--mount-tmpfs" ? mount_tmpfs : as_user) = argv[++i];
    } else {
      rest.push_back(a);
    }
  }

  std::optional<std::string> tmpdir, home, privilege, swap_helper, list;
  std::optional<std::vector<fs::path>> more;
  HookedFiles files;
  bool escalate = true;
  std::vector<std::string> positional;
  for (size_t i = 0; i < rest.size(); ++i) {
    const std::string& a = rest[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= rest.size()) die("missing value for " + a);
      return rest[++i];
    };
    if (a == "--tmpdir") tmpdir = value();
    else if (a == "--home") home = value();
    else if (a == "--more-staging") {
      if (!more) more.emplace();
      more->push_back(value());
    } else if (a == "--no-more-staging") more.emplace();
    else if (a == "--privilege") privilege = value();
    else if (a == "--swap-helper") swap_helper = value();
    else if (a == "--no-escalate") escalate = false;
    else if (a == "--no-exchange") files.no_exchange = true;
    else if (a == "--kill-at") files.kill_at = std::stol(value());
    else if (a == "--op-pause-us") files.pause_us = std::stol(value());
    else if (a == "--list") list = value();
    else positional.push_back(a);
  }
  if (positional.size() != 2) die("usage: install_driver [options] BUNDLE PACKAGE");

  if (mount_tmpfs) {
    if (::unshare(CLONE_NEWNS) != 0) die("unshare");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) die("mount --make-rprivate /");
    if (::mount("tmpfs", mount_tmpfs->c_str(), "tmpfs", 0, "mode=1777") != 0) die("mount tmpfs");
  }
  if (as_user) {
    // The rest runs as that user, with none of our groups, as a login would.
    const auto colon = as_user->find(':');
    std::vector<std::string> cmd{"/usr/bin/setpriv", "--reuid=" + as_user->substr(0, colon),
                                 "--regid=" + as_user->substr(colon + 1), "--clear-groups", "--", argv[0]};
    cmd.insert(cmd.end(), rest.begin(), rest.end());
    std::vector<char*> cargv;
    for (auto& c : cmd) cargv.push_back(c.data());
    cargv.push_back(nullptr);
    ::execv(cargv[0], cargv.data());
    die("exec setpriv");
  }

  UpdateDescription update;
  update.bundle_path = positional[0];
  std::string bytes;
  {
    FILE* f = std::fopen(positional[1].c_str(), "rb");
    if (f == nullptr) die("cannot read " + positional[1]);
    char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
    std::fclose(f);
  }

  InstallEnvironment env;
  env.files = &files;
  env.may_escalate = escalate;
  env.more_staging = more;
  if (privilege) env.privilege_program = *privilege;
  if (swap_helper) env.swap_helper = *swap_helper;
  env.env = [&](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "TMPDIR") return tmpdir;
    if (std::string_view(name) == "HOME") return home;
    return std::nullopt;
  };
  auto r = install(update, std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()), env);
  std::printf("%s\n", r ? "ok" : ("error: " + r.error().text).c_str());
  if (list) {
    if (DIR* d = ::opendir(list->c_str())) {
      while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") std::printf("left: %s\n", name.c_str());
      }
      ::closedir(d);
    }
  }
  return 0;
}
