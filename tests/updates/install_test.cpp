// Installs on real directories: archives made by GNU tar and hostile ones made
// by a script, the atomic exchange, the move-by-move fallback, the privileged
// command and the recovery check, with renames made to fail through the seam.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <deque>
#include <regex>

#include "platform/posix/system.hpp"
#include "support.hpp"
#include "updates/install.hpp"

namespace varno::updates {
namespace {

using namespace testing;

// The whole st_mode goes in as octal, file type bits included, so a regular file with 0644 gives "
// 100644" and a directory with 0755 gives " 040755". The leading space parts it from the path in
// snapshot().
std::string fmt_mode(mode_t m) {
  char buf[16];
  std::snprintf(buf, sizeof buf, " %06o", static_cast<unsigned>(m));
  return buf;
}

// A listing of a tree with types, modes, link targets and contents, to tell
// whether anything changed.
std::string snapshot(const fs::path& root) {
  // Times, owners and link counts are not recorded, nor is the root itself, so two equal snapshots
  // say nothing about those. A test that cares checks them with stat on its own.
  std::vector<std::string> lines;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const auto& p = it->path();
    // lstat describes a symbolic link as itself. With stat a link would show its target's type and
    // mode, and a dangling one would fail.
    struct stat st {};
    ::lstat(p.c_str(), &st);
    std::string line = fs::relative(p, root).string() + fmt_mode(st.st_mode);
    if (S_ISLNK(st.st_mode)) line += " -> " + fs::read_symlink(p).string();
    if (S_ISREG(st.st_mode)) line += " = " + read_file(p);
    lines.push_back(line);
  }
  // Directory iteration has no defined order, so without the sort two snapshots of an unchanged
  // tree could differ.
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Renames that succeed for real unless a scripted errno is queued.
class ScriptedFiles final : public FileOps {
 public:
  // Each call takes one entry from the front, and an empty queue means the real operation. With
  // rename_results {0, EXDEV} the first rename happens, the second only reports EXDEV, and the
  // third is real again.
  std::deque<int> exchange_results, rename_results;  // 0: do it for real
  // Calls are recorded before their result is decided, so attempts made to fail are counted too.
  // The lists grow over several installs in one test unless the test clears them.
  std::vector<std::pair<fs::path, fs::path>> exchanges, renames;

  int rename(const fs::path& from, const fs::path& to) override {
    renames.emplace_back(from, to);
    return next(rename_results, [&] { return system_file_ops().rename(from, to); });
  }
  int exchange(const fs::path& a, const fs::path& b) override {
    exchanges.emplace_back(a, b);
    return next(exchange_results, [&] { return system_file_ops().exchange(a, b); });
  }

 private:
  template <class F>
  static int next(std::deque<int>& q, F real) {
    if (q.empty()) return real();
    const int r = q.front();
    q.pop_front();
    // A queued errno is returned without calling the real operation, so the disk stays as it was,
    // just as after a refusal by the system.
    return r == 0 ? real() : r;
  }
};

// Records every program run. The privileged runner is replaced: by default
// its command is run by /bin/sh directly (we are root already).
class ScriptedProcesses final : public platform::Processes {
 public:
  // Each entry is the program followed by its arguments, so argument i of a run is at index i + 1
  // here.
  std::vector<std::vector<std::string>> calls;
  // Receives only the shell command, without the pkexec and sh in front of it. Tests replace it to
  // play a declined prompt or a script that fails half-way.
  std::function<Result<platform::ProcessResult>(const std::string& command)> privileged =
      [](const std::string& command) { return platform::system_processes().run("/bin/sh", {"-c", command}); };

  Result<> spawn_detached(const fs::path&, const std::vector<std::string>&) override { return {}; }
  Result<platform::ProcessResult> run(const fs::path& program, const std::vector<std::string>& args) override {
    std::vector<std::string> call{program.string()};
    call.insert(call.end(), args.begin(), args.end());
    calls.push_back(call);
    // The arguments of pkexec are "/bin/sh", "-c" and the command, hence index 2; at() throws if
    // fewer are passed. Other programs, such as touch, are recorded but not run, and report exit
    // status 0 with no output.
    if (program == "/usr/bin/pkexec") return privileged(args.at(2));
    return platform::ProcessResult{0, ""};
  }
  std::optional<fs::path> current_executable() const override { return std::nullopt; }
};

class Install : public ::testing::Test {
 protected:
  // The old bundle holds old/file, which the package lacks, so a test can tell a replaced bundle
  // from one that was merged with the new content. The home directory is only named here; a test
  // that needs it creates it.
  void SetUp() override {
    bundle = root / "VARNO";
    fs::create_directories(bundle / "old");
    write_file(bundle / "varno", "old program");
    write_file(bundle / "old" / "file", "old data");
    // Without a varno-swap inside, the installer refuses to treat the directory as a bundle, and
    // the tests would fail before reaching what they are about.
    write_file(bundle / "varno-swap", "helper");
    fs::create_directories(staging);
    env.files = &files;
    env.processes = &processes;
    env.swap_helper = VARNO_SWAP_HELPER;
    // The lambda holds the fixture and reads tmpdir and home when it is called, so a test can
    // still change them after SetUp.
    env.env = [this](const char* name) -> std::optional<std::string> {
      if (std::string(name) == "TMPDIR") return tmpdir.string();
      if (std::string(name) == "HOME") return home.string();
      return std::nullopt;
    };
    update.bundle_path = bundle;
    // A small package made by GNU tar.
    fs::create_directories(src / "varno-2.0.0" / "bin");
    write_file(src / "varno-2.0.0" / "varno", "new program");
    write_file(src / "varno-2.0.0" / "bin" / "tool", "new tool");
    package = tar_gz(src, "varno-2.0.0");
  }

  // With -C the names in the archive start at `top`, the single directory that the installer
  // strips: varno-2.0.0/varno ends up as varno in the bundle. The archive is written outside
  // `root`, so snapshots of `root` do not see it.
  std::string tar_gz(const fs::path& dir, const std::string& top) {
    const fs::path out = work / (top + ".tar.gz");
    run({"tar", "-czf", out.string(), "-C", dir.string(), top});
    return read_file(out);
  }

  Result<> install_package(const std::string& bytes) {
    // The span only borrows the bytes, so the string must live until install returns; the caller's
    // reference sees to that.
    return install(update, std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()), env);
  }

  // Nothing of ours left behind in the staging root.
  void expect_staging_clean(const fs::path& where) {
    // Only the two prefixes the installer uses for its own directories count, so this also works
    // on a directory that holds other things, such as the bundle's parent.
    for (const auto& e : fs::directory_iterator(where)) {
      const auto name = e.path().filename().string();
      EXPECT_FALSE(name.starts_with("varno-current-") || name.starts_with("varno-update-")) << name;
    }
  }

  // Must stay the first member: the paths below are initialized from it in declaration order, and
  // it is destroyed after them.
  TempDir temp;
  fs::path root = temp / "apps";
  fs::path staging = temp / "staging";
  fs::path tmpdir = staging;
  fs::path home = temp / "home";
  fs::path src = temp / "src";
  fs::path work = temp.path();
  fs::path bundle;
  ScriptedFiles files;
  ScriptedProcesses processes;
  InstallEnvironment env;
  UpdateDescription update;
  std::string package;
};

TEST_F(Install, GnuTarPackageReplacesTheBundleAtomically) {
  // Everything a bundle may hold: long names, UTF-8 names, links, modes, times.
  const fs::path top = src / "big";
  write_file(src / "hello", "hello");
  // The directory part is 192 characters and the file name below 124, more than the 100 bytes of a
  // tar header's name field, so GNU tar has to store the name in its long form.
  const std::string long_dir = std::string(60, 'd') + "/" + std::string(60, 'e') + "/" + std::string(70, 'f');
  fs::create_directories(top / long_dir);
  fs::create_directories(top / "lib");
  fs::create_directories(top / "private");
  write_file(top / long_dir / (std::string(120, 'n') + ".txt"), "long");
  write_file(top / "varno", "#!/bin/sh\necho new\n");
  write_file(top / "lib" / "libx.so.1", "library");
  write_file(top / "datos-ñandú.txt", "utf-8 name");
  fs::create_symlink("libx.so.1", top / "lib" / "libx.so");
  // The link climbs one level from private and comes down in lib, so it uses ".." and still stays
  // inside the bundle, which must be accepted.
  fs::create_symlink("../lib/libx.so.1", top / "private" / "uplink");
  fs::create_hard_link(top / "lib" / "libx.so.1", top / "lib" / "hard");
  ::chmod((top / "varno").c_str(), 04755);  // the set-user-ID bit must not survive
  ::chmod((top / "lib" / "libx.so.1").c_str(), 0640);
  run({"touch", "-h", "-d", "@1600000000", (top / "lib" / "libx.so").string()});
  run({"touch", "-d", "@1500000000", (top / "varno").string()});
  // This has to follow the creation of uplink, since adding an entry to a directory changes its
  // modification time. The chmod after it leaves that time alone.
  run({"touch", "-d", "@1400000000", (top / "private").string()});
  ::chmod((top / "private").c_str(), 0500);  // read-only, yet its content arrives
  // A sparse file: data in the middle, holes around it, one at the end.
  std::string sparse(3 << 20, '\0');
  // This string is the expected content: 3 MiB of zeros with "hello" at offset 1048576. The file
  // itself is built apart from it, by truncate and dd.
  sparse.replace(1 << 20, 5, "hello");
  write_file(top / "sparse.bin", "");
  run({"truncate", "-s", std::to_string(sparse.size()), (top / "sparse.bin").string()});
  // With bs=1 the seek counts in bytes, and conv=notrunc keeps the 3 MiB length, so the hole after
  // the five bytes remains.
  run({"dd", "of=" + (top / "sparse.bin").string(), "bs=1", "seek=" + std::to_string(1 << 20), "conv=notrunc",
       "status=none", "if=" + (src / "hello").string()});
  // The S option makes tar record the holes instead of storing zeros, so the installer has to
  // rebuild them from the sparse entry.
  run({"tar", "-czSf", (work / "big.tar.gz").string(), "-C", src.string(), "big"});
  const std::string pkg = read_file(work / "big.tar.gz");
  EXPECT_NE(run({"tar", "-tvzf", (work / "big.tar.gz").string()}).find("big/sparse.bin"), std::string::npos);

  auto r = install_package(pkg);
  ASSERT_TRUE(r) << r.error().text;

  struct stat st {};
  ASSERT_EQ(::stat(bundle.c_str(), &st), 0);
  // The extraction directory itself becomes the bundle, so its own mode matters as much as that of
  // its content.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_FALSE(fs::exists(bundle / "old"));
  EXPECT_EQ(read_file(bundle / long_dir / (std::string(120, 'n') + ".txt")), "long");
  EXPECT_EQ(read_file(bundle / "datos-ñandú.txt"), "utf-8 name");
  EXPECT_EQ(fs::read_symlink(bundle / "lib" / "libx.so"), "libx.so.1");
  // Reading through the link shows that it resolves at its new place, not only that its text was
  // kept.
  EXPECT_EQ(read_file(bundle / "private" / "uplink"), "library");
  ASSERT_EQ(::stat((bundle / "varno").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1500000000);
  ASSERT_EQ(::stat((bundle / "lib" / "libx.so.1").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // Two names, libx.so.1 and hard, and the same inode below: the hard link arrived as a link and
  // not as a second copy.
  EXPECT_EQ(st.st_nlink, 2u);
  struct stat hard {};
  ASSERT_EQ(::stat((bundle / "lib" / "hard").c_str(), &hard), 0);
  EXPECT_EQ(hard.st_ino, st.st_ino);
  ASSERT_EQ(::lstat((bundle / "lib" / "libx.so").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
  ASSERT_EQ(::stat((bundle / "private").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0500u);
  // Both the mode and the time hold only if they are applied after the directory's content: 0500
  // would keep an ordinary user from writing inside, and each new entry would reset the time.
  EXPECT_EQ(st.st_mtim.tv_sec, 1400000000);

  EXPECT_EQ(read_file(bundle / "sparse.bin"), sparse);

  // One exchange and no rename means the bundle's place was never empty on the way.
  ASSERT_EQ(files.exchanges.size(), 1u);
  EXPECT_TRUE(files.renames.empty());
  // Staged next to the bundle's file system in TMPDIR, under a name with six
  // random letters and digits.
  const auto staged = files.exchanges[0].first;
  EXPECT_EQ(staged.parent_path(), staging);
  EXPECT_TRUE(std::regex_match(staged.filename().string(), std::regex("varno-update-[A-Za-z0-9]{6}")));
  expect_staging_clean(staging);
  ASSERT_EQ(processes.calls.size(), 1u);
  EXPECT_EQ(processes.calls[0], (std::vector<std::string>{"/usr/bin/touch", bundle.string()}));
}

TEST_F(Install, HostilePackagesAreRefusedWithTheBundleUntouched) {
  const fs::path outside = temp / "outside.txt";
  for (const char* c : {"dotdot", "dotdot-deep", "absolute", "symlink-out-then-file", "symlink-absolute",
                        "symlink-climb-after-descend", "write-through-inner-symlink", "hardlink-outside",
                        "hardlink-dotdot", "hardlink-through-symlink"}) {
    SCOPED_TRACE(c);
    write_file(outside, "precious");
    // The snapshot covers the whole temporary directory, so it also catches files written beside
    // the bundle and leftovers in staging. The archive is made after it and removed before the
    // comparison, or it would show up as a difference.
    const std::string before = snapshot(temp.path());
    const fs::path out = work / (std::string(c) + ".tar.gz");
    run({"/usr/bin/python3", std::string(VARNO_UPDATES_TEST_DIR) + "/make_hostile.py", c, out.string(),
         outside.string()});
    const std::string pkg = read_file(out);
    fs::remove(out);

    auto r = install_package(pkg);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text.starts_with("refusing")) << r.error().text;
    EXPECT_EQ(snapshot(temp.path()), before);
    EXPECT_FALSE(fs::exists(temp / "evil.txt"));
    EXPECT_FALSE(fs::exists(root / "evil.txt"));
    EXPECT_TRUE(files.exchanges.empty());
    struct stat st {};
    ::stat(outside.c_str(), &st);
    // A hard link made to the outside file would raise this to 2. The snapshot would not show that
    // on the file itself, as its mode and content stay the same.
    EXPECT_EQ(st.st_nlink, 1u);
  }
}

// Every symbolic link under `root` resolves to a place inside it.
void expect_links_inside(const fs::path& root) {
  // The slash keeps a sibling such as VARNO-other from passing as inside VARNO. The same slash on
  // the resolved path lets a link to the root itself pass, as a/up -> ".." does.
  const std::string inside = fs::canonical(root).string() + "/";
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (!it->is_symlink()) continue;
    // weakly_canonical accepts a target that does not exist, so a dangling link is judged by where
    // it points.
    const std::string resolved = fs::weakly_canonical(it->path()).string() + "/";
    EXPECT_TRUE(resolved.starts_with(inside)) << it->path() << " -> " << fs::read_symlink(it->path()) << " leads to "
                                              << resolved;
  }
}

TEST_F(Install, HardLinksToSymbolicLinksAreJudgedAtTheirOwnPlace) {
  // GNU tar stores the second name of a linked symbolic link as a hard link
  // entry; the link text then applies at the second name's depth.
  struct Case {
    const char* symlink;
    const char* target;
    const char* second_name;  // after the first in name order, so it is the hard link
    bool accepted;
  } cases[] = {
      {"a/b/c/top", "../../..", "z-top", false},  // at the top it leads above the bundle
      {"a/b/c/top", "../../..", "a/b/c/z-again", true},
      {"a/up", "..", "a/zz/deeper", true},
      {"a/up", "..", "z-up", false},
      {"lib/libx.so", "libx.so.1", "z-libx.so", true},
  };
  // In a/b/c the text "../../.." climbs three levels to the bundle itself, which is allowed; at
  // z-top the same text leads three levels above it. Likewise ".." is fine at a/zz/deeper, where
  // it means a, but not at z-up. The last case never climbs, so it is accepted although its target
  // is missing.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.symlink) + " -> " + c.target + ", hard link " + c.second_name);
    const fs::path tree = src / "linked";
    remove_tree(tree);
    fs::create_directories(tree / "pkg" / fs::path(c.symlink).parent_path());
    fs::create_directories(tree / "pkg" / fs::path(c.second_name).parent_path());
    write_file(tree / "pkg" / "varno", "new program");
    fs::create_symlink(c.target, tree / "pkg" / c.symlink);
    // On Linux this links the symbolic link itself and does not follow it; following "../../.."
    // would mean a hard link to a directory, which the system refuses.
    fs::create_hard_link(tree / "pkg" / c.symlink, tree / "pkg" / c.second_name);
    const fs::path archive = work / "linked.tar.gz";
    // Sorting puts the symbolic link before its second name, and tar writes whichever it meets
    // later as the hard link entry.
    run({"tar", "--sort=name", "-czf", archive.string(), "-C", tree.string(), "pkg"});
    // Makes sure the archive really holds a hard link entry; with two separate symbolic links the
    // case would pass without testing anything new.
    ASSERT_NE(run({"tar", "-tvzf", archive.string()}).find(std::string("pkg/") + c.second_name + " link to pkg/" + c.symlink),
              std::string::npos);
    const std::string before = snapshot(root);

    auto r = install_package(read_file(archive));
    if (c.accepted) {
      ASSERT_TRUE(r) << r.error().text;
      EXPECT_EQ(fs::read_symlink(bundle / c.second_name), c.target);
      expect_links_inside(bundle);
      // Back to an old bundle for the next case.
      remove_tree(bundle);
      fs::create_directories(bundle);
      write_file(bundle / "varno", "old program");
      write_file(bundle / "old" / "file", "old data");
      // The package just installed has no varno-swap, so without this line the next case would be
      // refused for that and never reach its link.
      write_file(bundle / "varno-swap", "helper");
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text, std::string("refusing a symbolic link that leaves the extraction directory: pkg/") +
                                    c.second_name + " -> " + c.target);
      EXPECT_EQ(snapshot(root), before);
    }
    expect_staging_clean(staging);
  }
}

// A chain of `depth` directories named "d" under `dir`, made one level at a
// time: its full path is longer than any path the system accepts.
void make_deep_chain(const fs::path& dir, int depth) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < depth; ++i) {
    ASSERT_EQ(::mkdirat(fd, "d", 0755), 0);
    // Each level is opened relative to its parent, which is then closed, so no long path is ever
    // passed and only one descriptor stays open between steps. At 2500 levels of "/d" the path
    // would be 5000 bytes, over the 4096 of PATH_MAX.
    const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  const int file = ::openat(fd, "file", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ::close(file);
  ::fchmod(fd, 0500);  // the deepest one read-only, as a package may leave it
  ::close(fd);
}

TEST_F(Install, TreesDeeperThanAnyPathLeaveNothingBehind) {
  // A refused package that unpacked a chain deeper than PATH_MAX first.
  const fs::path deep_pkg = work / "deep.tar.gz";
  run({"/usr/bin/python3", std::string(VARNO_UPDATES_TEST_DIR) + "/make_hostile.py", "deep-then-dotdot",
       deep_pkg.string(), (temp / "outside.txt").string()});
  auto refused = install_package(read_file(deep_pkg));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text.starts_with("refusing a path that leaves")) << refused.error().text;
  // Stricter than expect_staging_clean: nothing at all may remain, whatever its name.
  EXPECT_TRUE(fs::is_empty(staging));
  EXPECT_EQ(read_file(bundle / "varno"), "old program");

  // A deep old bundle replaced: after the exchange the extraction directory
  // holds it, and it goes whole.
  make_deep_chain(bundle / "old", 2500);
  auto r = install_package(package);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(read_file(bundle / "varno"), "new program");
  EXPECT_TRUE(fs::is_empty(staging));
}

TEST(RemoveTree, RemovesWhatIsInsideAndNothingThroughLinks) {
  TempDir temp;
  const fs::path tree = temp / "tree";
  const fs::path kept = temp / "kept";
  fs::create_directories(tree / "a" / "locked");
  fs::create_directories(kept);
  write_file(kept / "precious", "keep");
  write_file(tree / "a" / "locked" / "f", "x");
  fs::create_symlink(kept, tree / "a" / "to-kept");
  // Seen from tree/a the two ".." lead to the temporary directory, so this points at the same
  // precious file by a relative path.
  fs::create_symlink("../../kept/precious", tree / "a" / "to-file");
  ::chmod((tree / "a" / "locked").c_str(), 0);
  ::chmod((tree / "a").c_str(), 0500);
  remove_tree(tree / "");  // a trailing slash names the same directory
  // symlink_status does not follow links, so something left at the path would be noticed even if
  // it were a dangling link.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_EQ(read_file(kept / "precious"), "keep");
  remove_tree(kept / "precious");
  EXPECT_TRUE(fs::is_empty(kept));
  remove_tree(temp / "missing");  // nothing there: nothing happens
}

TEST_F(Install, DamagedOrUncompressedPackagesAreRefused) {
  const std::string before = snapshot(root);
  EXPECT_FALSE(install_package(package.substr(0, package.size() / 2)));
  EXPECT_FALSE(install_package("not an archive"));
  // The same content as the good package without the compression, so the missing gzip layer is the
  // only reason to refuse it.
  run({"tar", "-cf", (work / "plain.tar").string(), "-C", src.string(), "varno-2.0.0"});
  auto plain = install_package(read_file(work / "plain.tar"));
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().text, "the update package is not gzip-compressed");
  EXPECT_EQ(snapshot(root), before);
  expect_staging_clean(staging);
}

TEST_F(Install, StagesInTheBundlesParentWhenTmpdirIsElsewhere) {
  struct stat a {}, b {};
  // Different st_dev values mean different file systems. Neither a rename nor an exchange can
  // cross between them, so staging in TMPDIR would rule out the atomic swap.
  if (::stat("/dev/shm", &a) != 0 || ::stat(root.c_str(), &b) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "needs /dev/shm on another file system";
  tmpdir = "/dev/shm";
  auto r = install_package(package);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(read_file(bundle / "varno"), "new program");
  ASSERT_EQ(files.exchanges.size(), 1u);
  EXPECT_EQ(files.exchanges[0].first.parent_path(), root);
  expect_staging_clean(root);
}

TEST_F(Install, MissingBundleIsAnIoError) {
  update.bundle_path = root / "nothing";
  auto r = install_package(package);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text.find("No such file or directory"), std::string::npos) << r.error().text;
}

TEST_F(Install, OnlyABundleWithItsHelperIsReplaced) {
  // A program copied into a shared directory: that directory is no bundle.
  const fs::path shared = temp / "usr-bin";
  fs::create_directories(shared);
  write_file(shared / "varno", "old program");
  write_file(shared / "other-program", "not ours");
  const std::string before = snapshot(shared);
  update.bundle_path = shared;
  auto r = install_package(package);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, shared.string() + " is not an application bundle (it holds no varno-swap); it is not replaced");
  EXPECT_EQ(snapshot(shared), before);
  EXPECT_TRUE(files.exchanges.empty());
  expect_staging_clean(staging);
}

TEST_F(Install, MovesOneByOneWhenTheExchangeIsNotPossible) {
  // Only the exchange is refused; the rename queue is empty, so both moves are real: the old
  // bundle goes to current_app, then the new one comes in.
  files.exchange_results = {EINVAL};
  auto r = install_package(package);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(read_file(bundle / "varno"), "new program");
  ASSERT_EQ(files.renames.size(), 2u);
  EXPECT_EQ(files.renames[0].first, bundle);
  EXPECT_EQ(files.renames[0].second.filename(), "current_app");
  EXPECT_EQ(files.renames[1].second, bundle);
  expect_staging_clean(staging);
  EXPECT_EQ(processes.calls.size(), 1u);  // touch
}

TEST_F(Install, SecondMoveFailingPutsTheOldBundleBack) {
  const std::string before = snapshot(root);
  files.exchange_results = {EXDEV};
  // The old bundle is really moved aside, the new one fails to move in, and the queue is then
  // empty, so the third rename, which puts the old bundle back, is real.
  files.rename_results = {0, EXDEV};
  auto r = install_package(package);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "cannot move the new bundle to " + bundle.string() +
                                ": Invalid cross-device link (os error 18)");
  EXPECT_EQ(snapshot(root), before);
  expect_staging_clean(staging);
  // Neither touch nor the administrator's command was run: the bundle did not change, and this
  // failure is not one of permission.
  EXPECT_TRUE(processes.calls.empty());
}

TEST_F(Install, RecoveryCheckParksTheOldBundleUnderThePreviousVersionName) {
  const std::string old_listing = snapshot(bundle);
  struct Case {
    // Whether the "previous version" name is already in use in the bundle's parent and in the home
    // directory, the two places tried in that order.
    bool parent_taken, home_taken;
  } cases[] = {{false, false}, {true, false}, {true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.parent_taken) + std::to_string(c.home_taken));
    fs::create_directories(home);
    if (c.parent_taken) write_file(root / "VARNO (previous version)", "taken");
    if (c.home_taken) write_file(home / "VARNO (previous version)", "taken");
    files.renames.clear();
    // Moved aside, new one not moved in, and the way back fails too.
    files.exchange_results = {EINVAL};
    // Three scripted results for three renames: aside, in, back. The queue is empty after them, so
    // parking the old bundle under its new name is done for real.
    files.rename_results = {0, EXDEV, EIO};
    auto r = install_package(package);
    ASSERT_FALSE(r);
    EXPECT_FALSE(fs::exists(bundle));
    // The parent comes first, then home. With both names taken the old bundle stays where the
    // first rename put it, as current_app in the backup directory.
    const fs::path expected = !c.parent_taken ? root / "VARNO (previous version)"
                              : !c.home_taken ? home / "VARNO (previous version)"
                                              : files.renames[0].second;
    EXPECT_EQ(r.error().text,
              "failed to install the update and to restore the previous app, which was left at " + expected.string());
    // Paths in a snapshot are relative to its root, so the listing taken at the bundle's place can
    // be compared with the one at its new place.
    EXPECT_EQ(snapshot(expected), old_listing);
    if (c.parent_taken && c.home_taken) {
      EXPECT_TRUE(fs::exists(expected));  // the backup directory is kept
    } else {
      expect_staging_clean(staging);
    }
    // Back to the start for the next case.
    fs::rename(expected, bundle);
    remove_tree(root / "VARNO (previous version)");
    remove_tree(home);
    // When both names were taken the backup directory was kept, so it is cleared here before the
    // next install.
    for (const auto& e : fs::directory_iterator(staging)) remove_tree(e.path());
  }
}

// The order of the steps, with the refusal made up; UnprivilegedInstall has
// the real thing (another user, root's directory, TMPDIR elsewhere).
TEST_F(Install, RefusedExchangeGoesStraightToTheAdministrator) {
  files.exchange_results = {EACCES};
  auto r = install_package(package);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(read_file(bundle / "varno"), "new program");
  EXPECT_FALSE(fs::exists(bundle / "old"));
  // The privileged command comes first and touch after it, since touch runs only once the new
  // bundle is in place.
  ASSERT_EQ(processes.calls.size(), 2u);
  const auto& priv = processes.calls[0];
  ASSERT_EQ(priv.size(), 4u);
  EXPECT_EQ(priv[0], "/usr/bin/pkexec");
  EXPECT_EQ(priv[1], "/bin/sh");
  EXPECT_EQ(priv[2], "-c");
  // Only the start of the command is checked: the helper's path in single quotes and its output
  // used to choose a case. The default runner executes the whole command, so the checks on the
  // bundle show that it works.
  EXPECT_NE(priv[3].find("case \"$('" + std::string(VARNO_SWAP_HELPER) + "' '"), std::string::npos) << priv[3];
  EXPECT_EQ(processes.calls[1][0], "/usr/bin/touch");
  expect_staging_clean(staging);
  EXPECT_TRUE(files.renames.empty());  // permission denied skips the moves
}

TEST_F(Install, WithoutTheRightToEscalateOnlyTheExchangeIsTried) {
  env.may_escalate = false;
  // Two refusals for permission and two for an exchange that is not possible there. With
  // escalation both kinds lead on to something else; without it they end alike, with the update
  // left for later.
  for (int exchange_error : {EACCES, EPERM, EINVAL, EXDEV}) {
    SCOPED_TRACE(exchange_error);
    const std::string before = snapshot(root);
    files.exchange_results = {exchange_error};
    files.renames.clear();
    processes.calls.clear();
    auto r = install_package(package);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text.starts_with(kLeftForLater)) << r.error().text;
    EXPECT_TRUE(files.renames.empty()) << "no move-by-move fallback";
    EXPECT_TRUE(processes.calls.empty()) << "no administrator, no touch";
    EXPECT_EQ(snapshot(root), before);
    expect_staging_clean(staging);
  }
  // What the exchange can do alone still goes in.
  auto r = install_package(package);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(read_file(bundle / "varno"), "new program");
}

TEST_F(Install, DeclinedAdministratorLeavesTheBundle) {
  const std::string before = snapshot(root);
  // 126 is the status pkexec gives when the user dismisses the authentication dialog.
  processes.privileged = [](const std::string&) { return platform::ProcessResult{126, ""}; };
  // The two ways to the administrator: EACCES goes there directly and leaves the rename queue
  // unused, while EINVAL first tries to move the bundle aside, and the EPERM queued below sends it
  // on.
  for (const auto& script : {std::deque<int>{EACCES}, std::deque<int>{EINVAL}}) {
    files.exchange_results = script;
    files.rename_results = {EPERM};  // used only when the exchange was not refused for permission
    auto r = install_package(package);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "Failed to move the new app into place");
    EXPECT_EQ(snapshot(root), before);
    expect_staging_clean(staging);
  }
}

TEST_F(Install, FailedAdministratorScriptWithTheBundleGone) {
  // The script moved the bundle aside and then failed.
  processes.privileged = [this](const std::string&) {
    fs::path backup;
    // The installer has already made its backup directory when the command runs, so it can be
    // found by its prefix.
    for (const auto& e : fs::directory_iterator(staging))
      if (e.path().filename().string().starts_with("varno-current-")) backup = e.path() / "current_app";
    fs::rename(bundle, backup);
    return platform::ProcessResult{1, ""};
  };
  files.exchange_results = {EACCES};
  auto r = install_package(package);
  ASSERT_FALSE(r);
  // No rename was scripted, so parking the bundle under the first name succeeds, and the emptied
  // backup directory can go.
  EXPECT_EQ(r.error().text, "failed to install the update and to restore the previous app, which was left at " +
                                (root / "VARNO (previous version)").string());
  EXPECT_EQ(read_file(root / "VARNO (previous version)" / "varno"), "old program");
  expect_staging_clean(staging);
}

TEST(PreviousVersionName, InsertedBeforeTheExtension) {
  EXPECT_EQ(previous_version_name("/Applications/VARNO.app"), "VARNO (previous version).app");
  EXPECT_EQ(previous_version_name("/opt/varno"), "varno (previous version)");
  // A trailing slash leaves an empty last component, so the name has to come from the one before
  // it.
  EXPECT_EQ(previous_version_name("/opt/varno/"), "varno (previous version)");
  // A leading dot starts a hidden name and not an extension, so the suffix goes at the end and not
  // before ".varno".
  EXPECT_EQ(previous_version_name("/opt/.varno"), ".varno (previous version)");
}

}  // namespace
}  // namespace varno::updates
