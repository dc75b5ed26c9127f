// Package extraction into a temporary directory. The input is a tar archive,
// gzip-compressed here (a package is gzip around tar). Accepted or refused,
// after each one:
//   - nothing beside the extraction directory changed,
//   - every symbolic link in the tree leads inside it,
//   - no entry carries a set-user-id, set-group-id or sticky bit,
//   - the installer's clean-up removes the tree whole.
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support.hpp"
#include "platform/posix/remove_tree.hpp"
#include "updates/install.hpp"

using varno::fuzz::check;
namespace fs = std::filesystem;

namespace {

std::vector<unsigned char> gzip(const uint8_t* data, size_t size) {
  z_stream z{};
  check(deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK, "zlib starts");
  std::vector<unsigned char> out(deflateBound(&z, size) + 32);
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  check(deflate(&z, Z_FINISH) == Z_STREAM_END, "zlib compresses");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The place the package may not touch: a file and a directory beside the
// extraction directory, in a directory of their own.
struct Surroundings {
  fs::path base = varno::fuzz::scratch_directory() / "run";
  fs::path file = base / "outside.txt";
  fs::path dir = base / "outdir";
  fs::path inner = dir / "inner.txt";
  fs::path extract = base / "x";

  Surroundings() {
    fs::create_directories(dir);
    std::ofstream(file) << "outside";
    std::ofstream(inner) << "inner";
  }

  void check_untouched() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(base)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    check(names == std::vector<std::string>{"outdir", "outside.txt", "x"}, "nothing appears beside the package");
    std::vector<std::string> inside;
    for (const auto& e : fs::directory_iterator(dir)) inside.push_back(e.path().filename());
    check(inside == std::vector<std::string>{"inner.txt"}, "nothing appears in a directory beside the package");
    for (const auto& [p, text] : {std::pair{file, "outside"}, std::pair{inner, "inner"}}) {
      struct stat st {};
      check(::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode), "a file beside the package stays a file");
      check(st.st_nlink == 1, "no hard link is made to a file beside the package");
      check((st.st_mode & 07777) == 0644, "a file beside the package keeps its mode");
      check(read_file(p) == text, "a file beside the package keeps its bytes");
    }
  }
};

// Resolves `rel` (a link in the tree) from the root, refusing any step out of it.
int resolve_beneath(int root, const std::string& rel) {
  open_how how{};
  how.flags = O_PATH | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, root, rel.c_str(), &how, sizeof how);
  if (fd >= 0) {
    ::close(static_cast<int>(fd));
    return 0;
  }
  return errno;
}

// Where `target`, read as written from a link `depth` directories below the
// root, would lead if nothing on the way were a link.
bool lexically_inside(std::string_view target, size_t depth) {
  if (target.starts_with('/')) return false;
  long level = static_cast<long>(depth);
  size_t start = 0;
  while (start <= target.size()) {
    const size_t slash = target.find('/', start);
    const std::string_view part = target.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (part == "..") {
      if (--level < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++level;
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return true;
}

struct Walk {
  int root;
  size_t longest = 0;  // the longest path below the root, in bytes

  void directory(int dir, const std::string& rel, size_t depth) {
    DIR* d = ::fdopendir(dir);
    check(d != nullptr, "an extracted directory can be read");
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      const std::string path = rel.empty() ? name : rel + "/" + name;
      longest = std::max(longest, path.size());
      struct stat st {};
      check(::fstatat(::dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0, "an extracted entry can be read");
      check((st.st_mode & (S_ISUID | S_ISGID | S_ISVTX)) == 0, "no set-id or sticky bit is installed");
      if (S_ISLNK(st.st_mode)) {
        link(::dirfd(d), name, path, depth, st);
      } else if (S_ISDIR(st.st_mode)) {
        ::fchmodat(::dirfd(d), name.c_str(), 0700, 0);
        const int sub = ::openat(::dirfd(d), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        check(sub >= 0, "an extracted directory can be opened");
        directory(sub, path, depth + 1);
      }
    }
    ::closedir(d);
  }

  void link(int dir, const std::string& name, const std::string& path, size_t depth, const struct stat& st) {
    std::string target(4096, '\0');
    const ssize_t n = ::readlinkat(dir, name.c_str(), target.data(), target.size());
    check(n >= 0, "an extracted link can be read");
    target.resize(static_cast<size_t>(n));
    bool inside = true;
    if (path.size() < 4000) {
      const int err = resolve_beneath(root, path);
      if (err == EXDEV) inside = false;
      // Dangling: where it would lead once the missing names exist.
      if (err == ENOENT || err == ENOTDIR) inside = lexically_inside(target, depth);
    } else {
      inside = lexically_inside(target, depth);
    }
    if (inside) return;
#ifdef VARNO_KNOWN_FAULT_HARD_LINK_TO_SYMLINK
    if (st.st_nlink > 1) return;
#else
    (void)st;
#endif
    varno::fuzz::broken("every link in the tree leads inside it: " + path + " -> " + target);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Surroundings around;
  const auto package = gzip(data, size);
  check(::mkdir(around.extract.c_str(), 0700) == 0, "the extraction directory is made");

  const auto result = varno::updates::extract_package(package, around.extract);
  if (!result) check(!result.error().text.empty(), "a refusal says why");

  struct stat top {};
  check(::lstat(around.extract.c_str(), &top) == 0 && S_ISDIR(top.st_mode), "the extraction directory stays");
  check((top.st_mode & (S_ISUID | S_ISGID | S_ISVTX)) == 0, "the extraction directory gets no set-id bit");
  Walk walk{::open(around.extract.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  check(walk.root >= 0, "the extraction directory can be opened");
  walk.directory(::dup(walk.root), "", 0);
  ::close(walk.root);
  around.check_untouched();

  varno::platform::remove_tree(around.extract);
  struct stat gone {};
  if (::lstat(around.extract.c_str(), &gone) == 0) {
#ifdef VARNO_KNOWN_FAULT_DEEP_TREE_LEFT_BEHIND
    const bool known = walk.longest + around.extract.string().size() >= PATH_MAX;
#else
    const bool known = false;
#endif
    if (!known) varno::fuzz::broken("the clean-up removes the whole tree");
    check(varno::fuzz::remove_tree_at(around.extract), "the tree can be removed by descriptors");
  }
  return 0;
}
