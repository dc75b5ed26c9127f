// A helper process we talk to over one local stream socket, which is its
// standard input and output; its error output goes nowhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/posix/fd.hpp"

namespace varno::platform {

class PipedChild {
 public:
  // Starts `program` with `args` (argument 0 not included) in our own
  // environment and process group.
  static Result<PipedChild> start(const std::filesystem::path& program, const std::vector<std::string>& args);

  PipedChild(PipedChild&& other) noexcept;
  PipedChild& operator=(PipedChild&&) = delete;
  PipedChild(const PipedChild&) = delete;
  // A child not waited for is killed and reaped.
  ~PipedChild();

  // Our end, for reading what the child writes.
  int channel() const { return fd_.get(); }
  // Writes every byte; a child that is gone is an error, never a signal to us.
  Result<> send(std::string_view bytes);
  // Waits for the end; the exit status, or -1 when a signal ended it.
  int wait();
  // Ends it at once and waits for it.
  void kill();

 private:
  PipedChild(long pid, UniqueFd fd) : pid_(pid), fd_(std::move(fd)) {}
  long pid_ = -1;
  UniqueFd fd_;
};

// Lines, then raw bytes, from one descriptor (the child's output, or in the
// child its input).
class DescriptorReader {
 public:
  explicit DescriptorReader(int fd) : fd_(fd) {}
  // The next line without its end; a longer line, or an end of input before
  // the line's end, is an error.
  Result<std::string> line(std::size_t limit);
  // Exactly `size` bytes, grown as they come: a size that lies costs nothing
  // before the bytes are there.
  Result<std::vector<unsigned char>> exactly(std::uint64_t size);
  // Nothing more before the end.
  bool at_end();

 private:
  Result<std::size_t> fill();
  int fd_;
  std::string buffer_;
};

// This process's id, as a child started by it is told.
long current_process_id();

// The child's ends of the channel.
inline constexpr int kChildInput = 0;
inline constexpr int kChildOutput = 1;

// In the child, first thing: ends this process when the thread that started
// it ends (the one waiting for it, so with the parent) and closes every
// descriptor it inherited beyond the three standard ones. `parent` is the
// process id the parent gave; a parent already gone ends us at once.
void become_piped_child(long parent);

}  // namespace varno::platform
