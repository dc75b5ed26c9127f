/*
 * Builds the ordered list of ways to start a macOS app again, touching the disk only through the
 * caller's `read_file`. The executable's path is first checked for the bundle layout. If it fits,
 * the plan starts with `open` on the bundle, followed by the executable that Info.plist names. The
 * path we were started from is added only when the plist gives no usable name. Without a path the
 * plan is empty.
 */
#include "platform/macos/bundle_relaunch.hpp"

#include "base/text.hpp"


namespace varno::platform::macos {

namespace {

// Undoes the five predefined XML entities and numeric references in a plist string.
std::string xml_unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out += s[i];
      continue;
    }
    const auto semi = s.find(';', i);
    // An ampersand with no semicolon after it is plain text, so the rest is copied as it stands.
    if (semi == std::string_view::npos) {
      out += s.substr(i);
      break;
    }
    const std::string_view ent = s.substr(i + 1, semi - i - 1);
    if (ent == "amp") out += '&';
    else if (ent == "lt") out += '<';
    else if (ent == "gt") out += '>';
    else if (ent == "quot") out += '"';
    else if (ent == "apos") out += '\'';
    else out.append(s.substr(i, semi - i + 1));
    // Continues after the semicolon, so decoded text is not decoded again: "&amp;lt;" gives
    // "&lt;", not "<".
    i = semi;
  }
  return out;
}

}  // namespace

std::optional<std::string> bundle_executable_from_plist(std::string_view plist) {
  constexpr std::string_view key = "<key>CFBundleExecutable</key>";
  const auto k = plist.find(key);
  if (k == std::string_view::npos) return std::nullopt;
  std::string_view rest = text::trim(plist.substr(k + key.size()));
  constexpr std::string_view open = "<string>", close = "</string>";
  // The string element must come right after the key; otherwise the value would belong to some
  // other key.
  if (!rest.starts_with(open)) return std::nullopt;
  rest.remove_prefix(open.size());
  const auto end = rest.find(close);
  if (end == std::string_view::npos) return std::nullopt;
  std::string value = xml_unescape(rest.substr(0, end));
  // A name that climbs out of the MacOS directory is not an executable of the bundle.
  if (value.empty() || value.find('/') != std::string::npos || value == "." || value == "..")
    return std::nullopt;
  return value;
}

RelaunchPlan plan_bundle_relaunch(const std::optional<std::filesystem::path>& exe,
                                  const std::vector<std::string>& args, const ReadFile& read_file) {
  RelaunchPlan plan;
  if (!exe || exe->empty()) return plan;
  using Mode = LaunchAttempt::Mode;
  {
    const auto macos = exe->parent_path();
    const auto contents = macos.parent_path();
    const auto bundle = contents.parent_path();
    if (macos.filename() == "MacOS" && contents.filename() == "Contents" && !bundle.empty() &&
        bundle != contents) {
      // For /Applications/A.app/Contents/MacOS/a this opens /Applications/A.app; -n asks for a new
      // instance, and what follows --args goes to the app.
      std::vector<std::string> open_args{"-n", bundle.string(), "--args"};
      open_args.insert(open_args.end(), args.begin(), args.end());
      plan.push_back({Mode::Wait, "/usr/bin/open", std::move(open_args)});
    }
    // Tested again without the bundle: a relative Contents/MacOS/a has an empty bundle path, yet
    // its Info.plist can still be read.
    if (macos.filename() == "MacOS" && contents.filename() == "Contents") {
      if (auto text = read_file(contents / "Info.plist")) {
        if (auto name = bundle_executable_from_plist(*text)) {
          plan.push_back({Mode::Detached, macos / *name, args});
          return plan;
        }
      }
    }
  }
  plan.push_back({Mode::Detached, *exe, args});
  return plan;
}

}  // namespace varno::platform::macos
