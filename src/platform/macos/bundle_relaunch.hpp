// The restart rule of a macOS install (<name>.app/Contents/MacOS/<executable>,
// started again through /usr/bin/open, else the bundle's executable named in
// Info.plist). Pure logic, so it is built and tested on every system; only a
// macOS backend runs it.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/api/relaunch.hpp"

namespace varno::platform::macos {

using ReadFile = std::function<std::optional<std::string>(const std::filesystem::path&)>;

// `exe` is the path we were started from; `read_file` reads Info.plist.
RelaunchPlan plan_bundle_relaunch(const std::optional<std::filesystem::path>& exe,
                                  const std::vector<std::string>& args, const ReadFile& read_file);

// The text value of CFBundleExecutable in an XML property list, if any.
std::optional<std::string> bundle_executable_from_plist(std::string_view plist);

}  // namespace varno::platform::macos
