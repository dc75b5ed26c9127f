/*
 * Asks the update endpoints in order for a release manifest and turns the first usable one into an
 * update description. make_checker fixes what a check needs, from endpoints to bundle directory,
 * so check itself changes nothing in the Checker. check fills the endpoint's markers, fetches the
 * body, lets read_manifest validate it, compares versions and only then lets choose_package pick
 * the package. Failures travel as Result values, and exceptions from JSON parsing are turned into
 * them.
 */
#include "updates/checker.hpp"

#include <fmt/format.h>

#include "updates/url.hpp"

namespace varno::updates {
namespace {

using nlohmann::json;

// A member that may be missing or null.
const json* member(const json& obj, const char* name) {
  auto it = obj.find(name);
  // Callers see a null value as a missing field, so an optional field sent as null is no type
  // error.
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

Result<std::string> text_field(const json& v, std::string_view field) {
  if (!v.is_string()) return fail(fmt::format("invalid type: {}, expected a string for `{}`", describe_json_value(v), field));
  return v.get<std::string>();
}

Result<std::string> url_field(const json& v) {
  auto text = text_field(v, "url");
  if (!text) return text;
  // The manifest keeps the normalised form, so a malformed address is refused here and not first
  // at the download.
  auto url = normalize_url(*text);
  if (!url) return fail(fmt::format("invalid value for `url`: {}", url.error().text));
  return url;
}

// `url` and `signature` of a platform entry or of a single-platform manifest;
// only the texts for a missing field differ between the two.
Result<PlatformEntry> read_url_and_signature(const json& v, std::string_view missing_url,
                                             std::string_view missing_signature) {
  PlatformEntry e;
  const json* url = member(v, "url");
  if (!url) return fail(std::string(missing_url));
  auto u = url_field(*url);
  if (!u) return std::unexpected(u.error());
  e.url = std::move(*u);
  const json* sig = member(v, "signature");
  if (!sig) return fail(std::string(missing_signature));
  auto s = text_field(*sig, "signature");
  if (!s) return std::unexpected(s.error());
  e.signature = std::move(*s);
  return e;
}

Result<PlatformEntry> read_entry(const json& v, std::string_view key) {
  if (!v.is_object())
    return fail(fmt::format("invalid type: {}, expected a platform entry for `{}`", describe_json_value(v), key));
  return read_url_and_signature(v, "missing field `url`", "missing field `signature`");
}

}  // namespace

Result<std::string> build_os() {
#if defined(__linux__)
  return std::string("linux");
#elif defined(__APPLE__)
  return std::string("darwin");
#elif defined(_WIN32)
  return std::string("windows");
#else
  return fail("Unsupported OS, expected one of `linux`, `darwin` or `windows`.");
#endif
}

Result<std::string> build_arch() {
#if defined(__x86_64__)
  return std::string("x86_64");
#elif defined(__i386__)
  return std::string("x86");
#elif defined(__aarch64__)
  return std::string("aarch64");
#elif defined(__arm__)
  return std::string("arm");
#else
  return fail("Unsupported application architecture, expected one of `x86`, `x86_64`, `arm` or `aarch64`.");
#endif
}

std::string user_agent() { return std::string("varno-updater/") + VARNO_UPDATER_VERSION; }

// The result depends on the path's text alone: /opt/varno/varno gives /opt/varno, while
// Some.app/Contents/MacOS/varno gives Some.app, two levels above the executable's directory. A
// bare file name has no parent directory and is an error.
Result<std::filesystem::path> bundle_path_for(const std::filesystem::path& executable) {
  const auto dir = executable.parent_path();
  if (dir.empty()) return fail("Failed to determine updater package extract path.");
  if (dir.string().find("Contents/MacOS") != std::string::npos) {
    const auto bundle = dir.parent_path().parent_path();
    if (bundle.empty()) return fail("Failed to determine updater package extract path.");
    return bundle;
  }
  return dir;
}

Result<Manifest> read_manifest(const json& value) {
  if (!value.is_object())
    return fail(fmt::format("invalid type: {}, expected an update manifest object", describe_json_value(value)));
  Manifest m;

  const json* version = member(value, "version");
  const json* name = member(value, "name");
  // `name` is an accepted second spelling of `version`. Both at once are refused rather than one
  // being preferred; a null one counts as absent, so it does not clash.
  if (version && name) return fail("duplicate field `version`");
  if (!version) version = name;
  if (!version) return fail("missing field `version`");
  auto text = text_field(*version, "version");
  if (!text) return std::unexpected(text.error());
  auto parsed = Version::parse(without_v_prefix(*text));
  if (!parsed) return std::unexpected(parsed.error());
  m.version = std::move(*parsed);

  if (const json* notes = member(value, "notes")) {
    auto n = text_field(*notes, "notes");
    if (!n) return std::unexpected(n.error());
    m.notes = std::move(*n);
  }
  if (const json* date = member(value, "pub_date")) {
    auto d = text_field(*date, "pub_date");
    if (!d) return std::unexpected(d.error());
    auto dt = DateTime::parse(*d);
    if (!dt) return fail(fmt::format("invalid value for `pub_date`: {}", dt.error().text));
    m.pub_date = std::move(*dt);
  }

  // The presence of `platforms` decides the form: with it, top-level `url` and `signature` are
  // ignored; without it, or with null, they are required.
  if (const json* platforms = member(value, "platforms")) {
    if (!platforms->is_object())
      return fail(fmt::format("invalid type: {}, expected a map for `platforms`", describe_json_value(*platforms)));
    std::map<std::string, PlatformEntry, std::less<>> entries;
    for (const auto& [key, entry] : platforms->items()) {
      auto e = read_entry(entry, key);
      // One bad entry rejects the manifest, even when it belongs to a platform this build does not
      // ask for.
      if (!e) return std::unexpected(e.error());
      entries.emplace(key, std::move(*e));
    }
    m.packages = std::move(entries);
  } else {
    auto e = read_url_and_signature(value, "the `url` field was not set on the updater response",
                                    "the `signature` field was not set on the updater response");
    if (!e) return std::unexpected(e.error());
    m.packages = std::move(*e);
  }
  return m;
}

Result<Checker> make_checker(const UpdaterSettings& settings, std::optional<std::vector<std::string>> endpoints,
                             CheckerEnvironment env) {
  Checker c;
  c.settings = settings;
  // A list given by the caller replaces the settings' list even when it is empty, which then fails
  // the check below.
  if (endpoints) {
    std::vector<std::string> list;
    for (const auto& e : *endpoints) {
      auto url = normalize_url(e);
      if (!url) return std::unexpected(url.error());
      if (url_scheme(*url) != "https" && !settings.dangerous_insecure_transport_protocol)
        return fail("The configured updater endpoint must use a secure protocol like `https`.");
      list.push_back(std::move(*url));
    }
    c.endpoints = std::move(list);
  } else {
    c.endpoints = settings.endpoints;
  }
  if (c.endpoints.empty()) return fail("Updater does not have any endpoints set.");

  auto arch = build_arch();
  if (!arch) return std::unexpected(arch.error());
  auto os = build_os();
  if (!os) return std::unexpected(os.error());
  c.arch = std::move(*arch);
  c.os = std::move(*os);
  c.target = std::move(env.target);
  c.bundle_type = std::string(kBundleType);

  if (!env.executable) return fail("the path of the running executable could not be determined");
  auto bundle = bundle_path_for(*env.executable);
  if (!bundle) return std::unexpected(bundle.error());
  c.bundle_path = std::move(*bundle);

  if (settings.allow_downgrades) {
    // Any different version applies, so 1.3.0 is offered to a program at 1.4.0, while the same
    // version is not. Without this comparator, check demands a greater one.
    c.comparator = [](const Version& current, const Version& announced) { return announced != current; };
  }
  c.current_version = std::move(env.current_version);
  c.http = std::move(env.http);
  // The settings decide both flags, whatever env.http held; check copies these options into the
  // description, so the download uses them too.
  c.http.accept_invalid_certs = settings.dangerous_accept_invalid_certs;
  c.http.accept_invalid_hostnames = settings.dangerous_accept_invalid_hostnames;
  c.env = std::move(env.env);
  return c;
}

std::string encode_version_for_url(std::string_view canonical) {
  std::string out;
  for (const char ch : canonical) {
    const auto b = static_cast<unsigned char>(ch);
    // A plus sign can be read as a space in a query, so 1.2.0+5 becomes 1.2.0%2B5. Control and
    // non-ASCII bytes are encoded as well.
    if (b < 32 || b >= 127 || ch == '+') {
      out += fmt::format("%{:02X}", b);
    } else {
      out += ch;
    }
  }
  return out;
}

std::string fill_endpoint_template(std::string url, std::string_view version, std::string_view target,
                                   std::string_view arch, std::string_view bundle_type) {
  auto replace_all = [&url](std::string_view from, std::string_view to) {
    // The search resumes after the inserted text, so a value that contains its own marker cannot
    // make the loop endless.
    for (size_t pos = url.find(from); pos != std::string::npos; pos = url.find(from, pos + to.size())) {
      url.replace(pos, from.size(), to);
    }
  };
  // A parsed URL keeps the braces of its path percent-encoded, so both
  // spellings of each marker are replaced, the encoded ones first.
  replace_all("%7B%7Bcurrent_version%7D%7D", version);
  replace_all("%7B%7Btarget%7D%7D", target);
  replace_all("%7B%7Barch%7D%7D", arch);
  replace_all("%7B%7Bbundle_type%7D%7D", bundle_type);
  // With target linux, both /{{target}}/ and its encoded spelling become /linux/.
  replace_all("{{current_version}}", version);
  replace_all("{{target}}", target);
  replace_all("{{arch}}", arch);
  replace_all("{{bundle_type}}", bundle_type);
  return url;
}

Result<PlatformEntry> choose_package(const Manifest& manifest, const std::optional<std::string>& target,
                                     std::string_view os, std::string_view arch, std::string_view bundle_type) {
  if (const auto* single = std::get_if<PlatformEntry>(&manifest.packages)) return *single;
  const auto& platforms = std::get<1>(manifest.packages);
  // A configured target is binding: when its key is missing there is no fallback to the system's
  // own keys.
  if (target) {
    auto it = platforms.find(*target);
    if (it == platforms.end())
      return fail(fmt::format("the platform `{}` was not found in the response `platforms` object", *target));
    return it->second;
  }
  // The more specific key wins: on linux and x86_64 with bundle type dir, linux-x86_64-dir is
  // tried before linux-x86_64.
  const std::string keys[] = {fmt::format("{}-{}-{}", os, arch, bundle_type), fmt::format("{}-{}", os, arch)};
  for (const auto& key : keys) {
    if (auto it = platforms.find(key); it != platforms.end()) return it->second;
  }
  return fail(fmt::format(
      "None of the fallback platforms `[\"{}\", \"{}\"]` were found in the response `platforms` object", keys[0],
      keys[1]));
}

Result<std::optional<UpdateDescription>> check(const Checker& checker) {
  Headers headers = checker.http.headers;
  bool has_accept = false;
  for (const auto& [k, v] : headers) has_accept = has_accept || header_name_equals(k, "accept");
  if (!has_accept) headers.emplace_back("Accept", "application/json");

  const std::string current = checker.current_version.to_string();
  const std::string encoded = encode_version_for_url(current);
  // The system name stands in only for the endpoint markers and the description. choose_package
  // gets the configured target itself, or it would look for a key named linux and skip its two
  // fallback keys.
  const std::string target = checker.target.value_or(checker.os);

  // Holds the failure of an endpoint that was passed over. A usable manifest clears it; an
  // unwanted status leaves it, so an earlier connection error is still what the caller gets.
  std::optional<Error> last_error;
  std::optional<Manifest> manifest;
  json raw;
  for (const auto& endpoint : checker.endpoints) {
    auto url = normalize_url(fill_endpoint_template(endpoint, encoded, target, checker.arch, checker.bundle_type));
    if (!url) return std::unexpected(url.error());
    auto client = HttpClient::make(checker.http, user_agent(), checker.env);
    if (!client) return std::unexpected(client.error());

    std::string body;
    bool wanted = false;
    const auto response = client->get(
        *url, headers,
        [&](const ResponseHead& head) {
          wanted = head.status >= 200 && head.status <= 299 && head.status != 204;
          return wanted;
        },
        [&](std::span<const char> chunk) -> Result<> {
          body.append(chunk.data(), chunk.size());
          return {};
        });
    if (!response.head_received) {
      last_error = response.result.error();
      continue;
    }
    const long status = response.head.status;
    // 204 is a full answer: the check ends with no update, and the remaining endpoints are not
    // asked, whatever failed before.
    if (status == 204) return std::optional<UpdateDescription>{};
    if (!wanted) continue;  // another status: this endpoint has nothing for us
    // Reached only for a wanted status, so the error concerns the body's transfer; it ends the
    // check without trying the next endpoint.
    if (!response.result) return std::unexpected(response.result.error());

    json value;
    try {
      value = json::parse(body);
    } catch (const json::exception& e) {
      // Text that is not JSON ends the check, while JSON that is no valid manifest passes it on to
      // the next endpoint.
      return fail(e.what());
    }
    auto m = read_manifest(value);
    if (!m) {
      last_error = m.error();
      continue;
    }
    last_error.reset();
    manifest = std::move(*m);
    raw = std::move(value);
    break;
  }
  if (last_error) return std::unexpected(*last_error);
  if (!manifest) return fail(std::string(kNoValidRelease));

  // Version comes before package: a manifest without a package for this system is an error only if
  // its version applies.
  const bool applies = checker.comparator ? checker.comparator(checker.current_version, manifest->version)
                                          : manifest->version > checker.current_version;
  if (!applies) return std::optional<UpdateDescription>{};

  auto chosen = choose_package(*manifest, checker.target, checker.os, checker.arch, checker.bundle_type);
  if (!chosen) return std::unexpected(chosen.error());

  UpdateDescription d;
  d.current_version = current;
  d.version = manifest->version.to_string();
  d.date = manifest->pub_date;
  d.notes = manifest->notes;
  d.download_url = std::move(chosen->url);
  d.signature = std::move(chosen->signature);
  d.raw_json = std::move(raw);
  d.target = target;
  d.bundle_path = checker.bundle_path;
  d.settings = checker.settings;
  // The checker's own options, not the local headers: the Accept added for JSON must not reach the
  // download, which adds its own.
  d.http = checker.http;
  return std::optional<UpdateDescription>(std::move(d));
}

}  // namespace varno::updates
