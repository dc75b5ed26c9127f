// Writing a tree of files under one directory from entries that come one by
// one (an unpacked update package), so that nothing is ever written outside
// it: every step walks down from the root without following a link, and a
// symbolic link may not lead out of the tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/posix/fd.hpp"

namespace varno::platform {

struct EntryTime {
  std::int64_t seconds = 0;
  long nanoseconds = 0;
};

// A piece of a file's content at `offset`; a gap before it is a hole.
struct DataBlock {
  const void* data = nullptr;
  std::size_t size = 0;
  std::int64_t offset = 0;
};
// The file's next piece; nothing at its end.
using NextBlock = std::function<Result<std::optional<DataBlock>>()>;

// A symbolic link at `link_depth` directories below the root stays inside when
// it climbs with leading ".." no higher than the root and never climbs after
// descending: a name it passes might itself be a link, which would make a
// lexical "x/.." a different place than it looks.
bool link_target_stays_inside(std::string_view target, std::size_t link_depth);

class TreeWriter {
 public:
  // Path components below the root, already free of "." and "..".
  using Parts = std::vector<std::string>;

  // `dir` exists; the error reads "cannot open <dir>: <reason>".
  static Result<TreeWriter> open(const std::filesystem::path& dir);

  // `shown` names the entry in errors. Modes keep their permission bits only.
  // A directory's mode and time are applied by finish(): a read-only directory
  // must still take its content, and writing the content would change its time.
  Result<> directory(const Parts& parts, unsigned mode, std::optional<EntryTime> mtime, std::string_view shown);
  // Replaces whatever non-directory an earlier entry left at the name. `size`,
  // when known, is the length the file ends with (a sparse file may end in a hole).
  Result<> file(const Parts& parts, unsigned mode, std::optional<EntryTime> mtime,
                std::optional<std::int64_t> size, const NextBlock& next, std::string_view shown);
  // `target` is refused when it leaves the tree (or is absent).
  Result<> symlink(const Parts& parts, const char* target, std::optional<EntryTime> mtime, std::string_view shown);
  // A hard link to a symbolic link is a second symbolic link with the same
  // text; at another depth that text may lead elsewhere, so it is judged as a
  // link at its new place.
  Result<> hard_link(const Parts& parts, const Parts& target, std::string_view shown, std::string_view target_shown);
  // The directories above an entry that is itself left out, as for any other.
  Result<> parents(const Parts& parts, std::string_view shown);
  Result<> finish();

 private:
  struct DeferredDir {
    Parts parts;
    unsigned mode;
    std::optional<EntryTime> mtime;
  };
  explicit TreeWriter(UniqueFd root) : root_(std::move(root)) {}
  Result<UniqueFd> open_dir(const Parts& parts, bool create, std::string_view shown) const;

  UniqueFd root_;
  std::vector<DeferredDir> dirs_;
};

}  // namespace varno::platform
