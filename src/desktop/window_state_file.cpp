// The window state file: its format (strict reading, one pass for duplicates,
// pretty-printed writing), its place, and how it is read and replaced.
#include <cmath>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "base/strict_json.hpp"
#include "desktop/window_state.hpp"
#include "platform/posix/atomic_file.hpp"
#include "platform/posix/private_dir.hpp"
#include "platform/posix/user_dirs.hpp"

namespace varno::desktop {

namespace fs = std::filesystem;

namespace {
// Far above any real file (a record takes about 200 bytes): a runaway file is
// ignored rather than read whole.
constexpr std::size_t kMaxStateFileBytes = 256u << 20;
}  // namespace

// ------------------------------------------------------------ reading

namespace {

constexpr std::array<std::string_view, 10> kMembers = {
    "width", "height", "x", "y", "prev_x", "prev_y", "maximized", "visible", "decorated", "fullscreen"};
constexpr unsigned kAllMembers = (1u << kMembers.size()) - 1;
// The save-time scale: optional, and last, after the members every version reads.
constexpr std::string_view kScaleMember = "scale";
constexpr double kMinScale = 0.25, kMaxScale = 16;

// Reads the file event by event: a generic JSON value would silently keep the
// last of two equal keys, and a member given twice must make the file unusable.
class StateReader final : public strict_json::Reader {
 public:
  WindowRecords records;

  bool null() override { return scalar(); }
  bool boolean(bool v) override {
    if (!in_member()) return scalar();
    if (member_ < 0) return true;  // an unknown member is skipped, whatever its type
    if (member_ < 6) return false;
    bool* fields[] = {&record_.maximized, &record_.visible, &record_.decorated, &record_.fullscreen};
    *fields[member_ - 6] = v;
    return true;
  }
  bool number_integer(number_integer_t v) override {
    if (in_member() && scale_member_) set_scale(static_cast<double>(v));
    return number(v);
  }
  bool number_unsigned(number_unsigned_t v) override {
    if (v > static_cast<number_unsigned_t>(std::numeric_limits<int64_t>::max())) {
      // Beyond every field's range, and fine as the value of a member we don't know.
      if (!in_member() || member_ < 0) return scalar();
      return false;
    }
    if (in_member() && scale_member_) set_scale(static_cast<double>(v));
    return number(static_cast<int64_t>(v));
  }
  bool number_float(number_float_t v, const string_t&) override {
    if (in_member() && scale_member_) set_scale(v);
    return scalar();
  }
  bool string(string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return scalar(); }

  bool start_object(std::size_t) override {
    if (skip_ > 0) return ++skip_, true;
    switch (depth_) {
      case 0:
        depth_ = 1;
        keys_.open();
        return true;
      case 1:
        depth_ = 2;
        record_ = {};
        seen_ = 0;
        keys_.open();
        return true;
      default:
        if (member_ >= 0) return false;
        skip_ = 1;
        return true;
    }
  }
  bool end_object() override {
    if (skip_ > 0) return --skip_, true;
    if (depth_ == 2) {
      if (seen_ != kAllMembers) return false;
      records.insert_or_assign(label_, record_);
    }
    keys_.close();
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    if (skip_ > 0) return ++skip_, true;
    if (depth_ != 2 || member_ >= 0) return false;
    skip_ = 1;
    return true;
  }
  bool end_array() override { return --skip_, true; }

  bool key(string_t& k) override {
    if (skip_ > 0) return true;
    if (!keys_.first(k)) return false;
    if (depth_ == 1) {
      label_ = k;
      return true;
    }
    member_ = -1;
    // Written by newer versions only, and read as one more unknown member
    // when it is not a usable scale: the record loads either way.
    scale_member_ = k == kScaleMember;
    for (size_t i = 0; i < kMembers.size(); ++i)
      if (kMembers[i] == k) member_ = static_cast<int>(i);
    if (member_ >= 0) seen_ |= 1u << member_;
    return true;
  }

 private:
  bool in_member() const { return depth_ == 2 && skip_ == 0; }
  // A value that is no field of ours: fine inside an unknown member, wrong anywhere else.
  bool scalar() const { return skip_ > 0 || (depth_ == 2 && member_ < 0); }

  void set_scale(double v) {
    if (std::isfinite(v) && v >= kMinScale && v <= kMaxScale) record_.scale = v;
  }

  bool number(int64_t v) {
    if (!in_member()) return scalar();
    if (member_ < 0) return true;
    if (member_ < 2) {
      if (v < 0 || v > std::numeric_limits<uint32_t>::max()) return false;
      (member_ == 0 ? record_.width : record_.height) = static_cast<uint32_t>(v);
      return true;
    }
    if (member_ < 6) {
      if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        return false;
      int32_t* fields[] = {&record_.x, &record_.y, &record_.prev_x, &record_.prev_y};
      *fields[member_ - 2] = static_cast<int32_t>(v);
      return true;
    }
    return false;  // a number where a boolean belongs
  }

  int depth_ = 0;
  int skip_ = 0;     // nesting inside an unknown member's value
  int member_ = -1;  // index into kMembers of the member being read, -1 unknown
  bool scale_member_ = false;
  unsigned seen_ = 0;
  std::string label_;
  WindowRecord record_;
  strict_json::UniqueKeys keys_;  // the labels, then the members of the record being read
};

}  // namespace

std::optional<WindowRecords> parse_window_state(std::string_view text) {
  StateReader reader;
  if (!strict_json::read(text, reader)) return std::nullopt;
  return std::move(reader.records);
}

std::string format_window_state(const WindowRecords& records) {
  if (records.empty()) return "{}";
  // Written out directly: building an ordered JSON value first costs a search of
  // the members made so far for every label, which grows with the square of
  // their number.
  std::string out = "{";
  const auto boolean = [](bool v) { return v ? "true" : "false"; };
  bool first = true;
  for (const auto& [label, r] : records) {
    out += first ? "\n  " : ",\n  ";
    first = false;
    out += nlohmann::json(label).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    fmt::format_to(std::back_inserter(out),
                   ": {{\n    \"width\": {},\n    \"height\": {},\n    \"x\": {},\n    \"y\": {},"
                   "\n    \"prev_x\": {},\n    \"prev_y\": {},\n    \"maximized\": {},"
                   "\n    \"visible\": {},\n    \"decorated\": {},\n    \"fullscreen\": {}",
                   r.width, r.height, r.x, r.y, r.prev_x, r.prev_y, boolean(r.maximized),
                   boolean(r.visible), boolean(r.decorated), boolean(r.fullscreen));
    if (r.scale > 0 && std::isfinite(r.scale)) fmt::format_to(std::back_inserter(out), ",\n    \"scale\": {}", r.scale);
    out += "\n  }";
  }
  out += "\n}";
  return out;
}

// ------------------------------------------------------------ the file

Result<fs::path> config_directory(std::string_view identifier) {
  return platform::user_directories().config / identifier;
}

WindowRecords read_window_state_file(const fs::path& file) {
  auto text = platform::read_whole_file(file, kMaxStateFileBytes);
  if (!text) return {};
  return parse_window_state(*text).value_or(WindowRecords{});
}

Result<> write_window_state_file(const fs::path& file, std::string_view text) {
  if (auto made = platform::ensure_private_directory(file.parent_path()); !made) return made;
  // Where the user's windows were is theirs alone, whatever their umask; and a
  // truncation in place would lose the saved state to a crash mid-way.
  return platform::write_file_atomically(file, text, 0600);
}

}  // namespace varno::desktop
