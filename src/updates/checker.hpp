// Asking the update endpoints whether a newer release exists: the checker made
// from the settings, the manifest an endpoint answers with, and the update
// description that a successful check hands to the download and the install.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "updates/http.hpp"
#include "updates/rfc3339.hpp"
#include "base/semver.hpp"
#include "updates/settings.hpp"

namespace varno::updates {

// The kind of installed package this build replaces: a self-contained
// directory (the bundle) that the installer swaps whole. None of the packaging
// kinds of other systems fits it: a deb or rpm belongs to the package manager,
// an AppImage is a single file.
inline constexpr std::string_view kBundleType = "dir";

// What the build runs on; errors when the build's processor or system is not
// one the update service knows.
Result<std::string> build_os();
Result<std::string> build_arch();

// The product token sent as User-Agent with every request of the updater.
std::string user_agent();

// Directory that an installation replaces, from the running executable's path.
Result<std::filesystem::path> bundle_path_for(const std::filesystem::path& executable);

struct PlatformEntry {
  std::string url;
  std::string signature;
};

struct Manifest {
  Version version;
  std::optional<std::string> notes;
  std::optional<DateTime> pub_date;
  // One package for every platform, or one per platform key.
  std::variant<PlatformEntry, std::map<std::string, PlatformEntry, std::less<>>> packages;
};

Result<Manifest> read_manifest(const nlohmann::json& value);

struct UpdateDescription {
  std::string current_version;
  std::string version;  // announced, in canonical form
  std::optional<DateTime> date;
  std::optional<std::string> notes;
  std::string download_url;
  std::string signature;
  nlohmann::json raw_json;  // the manifest as received
  std::string target;
  std::filesystem::path bundle_path;
  UpdaterSettings settings;
  HttpOptions http;  // headers, timeout, proxy and TLS flags for the download
};

// Whether an announced version applies given the current one.
using VersionComparator = std::function<bool(const Version& current, const Version& announced)>;

// What the running program supplies beyond the settings.
struct CheckerEnvironment {
  Version current_version;
  std::optional<std::filesystem::path> executable;  // absent when the system cannot tell
  std::optional<std::string> target;                // a configured platform key
  HttpOptions http;                                 // extra headers, timeout, proxy
  EnvLookup env = process_environment();
};

struct Checker {
  UpdaterSettings settings;
  std::vector<std::string> endpoints;
  Version current_version;
  std::optional<std::string> target;
  std::string os;
  std::string arch;
  std::string bundle_type;
  HttpOptions http;
  EnvLookup env;
  VersionComparator comparator;  // empty: only a greater version applies
  std::filesystem::path bundle_path;
};

// `endpoints`, when given, replaces the settings' list.
Result<Checker> make_checker(const UpdaterSettings& settings,
                             std::optional<std::vector<std::string>> endpoints, CheckerEnvironment env);

// No update (nullopt), an update, or the error of the last endpoint asked.
Result<std::optional<UpdateDescription>> check(const Checker& checker);

// The pieces of a check, open for tests.
// The package for this system: the manifest's only one, the one under the
// configured platform key, or else the first of "<os>-<arch>-<bundle type>" and
// "<os>-<arch>".
Result<PlatformEntry> choose_package(const Manifest& manifest, const std::optional<std::string>& target,
                                     std::string_view os, std::string_view arch, std::string_view bundle_type);
std::string encode_version_for_url(std::string_view canonical);
std::string fill_endpoint_template(std::string url, std::string_view version, std::string_view target,
                                   std::string_view arch, std::string_view bundle_type);

inline constexpr std::string_view kNoValidRelease = "Could not fetch a valid release JSON from the remote";

}  // namespace varno::updates
