// The updater's settings, as the feature settings' JSON text: every text gives a
// value or an error with a text, and what is accepted keeps its promises (a key
// is there, each endpoint was read as a URL).
#include "support.hpp"
#include "updates/settings.hpp"
#include "updates/url.hpp"

using varno::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto settings = varno::updates::parse_updater_settings(varno::fuzz::as_text(data, size));
  if (!settings) {
    check(!settings.error().text.empty(), "a refusal says why");
    return 0;
  }
  for (const auto& endpoint : settings->endpoints) {
    // What was kept is already normal: normalising again changes nothing.
    auto again = varno::updates::normalize_url(endpoint);
    check(again && *again == endpoint, "an accepted endpoint is kept normalised");
  }
  if (settings->windows) {
    const auto& mode = settings->windows->install_mode;
    check(mode == "basicUi" || mode == "quiet" || mode == "passive", "only known install modes are kept");
  }
  return 0;
}
