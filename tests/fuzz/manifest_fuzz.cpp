// The manifest an endpoint answers with, in both shapes, and the choice of this
// system's package from it: any JSON text is read or refused with a text, what
// is read keeps what was written (version in canonical form, date as written),
// and the package chosen is the one the rules name.
#include <string>

#include <nlohmann/json.hpp>

#include "support.hpp"
#include "updates/checker.hpp"

using nlohmann::json;
using varno::fuzz::check;
namespace updates = varno::updates;

namespace {

#ifdef VARNO_KNOWN_FAULT_PUB_DATE_OUTSIDE_CLOCK
// Years whose moments, with any offset, may fall outside the nanosecond clock.
bool date_outside_clock(const json& value) {
  const auto it = value.find("pub_date");
  if (it == value.end() || !it->is_string()) return false;
  const auto& text = it->get_ref<const std::string&>();
  if (text.size() < 4) return false;
  int year = 0;
  for (int i = 0; i < 4; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    year = year * 10 + (text[i] - '0');
  }
  return year <= 1678 || year >= 2261;
}
#endif

void check_choice(const updates::Manifest& m, const std::optional<std::string>& target) {
  const auto chosen = updates::choose_package(m, target, "linux", "x86_64", "dir");
  if (const auto* single = std::get_if<updates::PlatformEntry>(&m.packages)) {
    check(chosen && chosen->url == single->url && chosen->signature == single->signature,
          "a single package is chosen whatever the platform");
    return;
  }
  const auto& platforms = std::get<1>(m.packages);
  const updates::PlatformEntry* expected = nullptr;
  if (target) {
    if (auto it = platforms.find(*target); it != platforms.end()) expected = &it->second;
  } else if (auto full = platforms.find("linux-x86_64-dir"); full != platforms.end()) {
    expected = &full->second;
  } else if (auto plain = platforms.find("linux-x86_64"); plain != platforms.end()) {
    expected = &plain->second;
  }
  if (!expected) {
    check(!chosen && !chosen.error().text.empty(), "no matching platform is an error");
    return;
  }
  check(chosen && chosen->url == expected->url && chosen->signature == expected->signature,
        "the platform the rules name is chosen");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  json value = json::parse(varno::fuzz::as_text(data, size), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return 0;
#ifdef VARNO_KNOWN_FAULT_PUB_DATE_OUTSIDE_CLOCK
  if (value.is_object() && date_outside_clock(value)) value.erase("pub_date");
#endif

  const auto m = updates::read_manifest(value);
  if (!m) {
    check(!m.error().text.empty(), "a refusal says why");
    return 0;
  }
  // A null member counts as a missing one.
  const bool has_version = value.contains("version") && !value["version"].is_null();
  const json& version = has_version ? value["version"] : value["name"];
  const std::string written(varno::without_v_prefix(version.get<std::string>()));
  check(m->version.to_string() == written, "the version is kept in its canonical form");
  if (m->pub_date) {
    check(m->pub_date->text == value["pub_date"].get<std::string>(), "the date is kept as written");
    const auto again = updates::DateTime::parse(m->pub_date->text);
    check(again && again->utc == m->pub_date->utc, "a date reads the same moment every time");
  }
  check_choice(*m, std::nullopt);
  check_choice(*m, std::string("linux-x86_64"));
  if (const auto* platforms = std::get_if<1>(&m->packages); platforms && !platforms->empty())
    check_choice(*m, platforms->rbegin()->first);
  return 0;
}
