/*
 * Gathers the compiled-in settings and embedded content into the one value the program is built
 * from. make_generated_context fills the configuration first, because its service host feeds both
 * the content policy and the bridge table; a table that cannot be made is the only error it
 * returns.
 */
#include "app/config.hpp"

#include <varno/settings.hpp>

#include <nlohmann/json.hpp>

#include "content/icon.hpp"

namespace varno::app {

shell::Config make_config() {
  shell::Config c;
  c.product_name = "VARNO";
  c.version_text = settings::version;
  c.identifier = settings::identifier;
  c.service_host = settings::service_host;
  c.support_address = settings::support_address;
  c.copyright = settings::copyright;
  // Travels as JSON text, {"updater":{"pubkey":"..."}}: the nested braces become objects, not
  // arrays, because each inner pair starts with a string.
  c.feature_settings = nlohmann::json{{"updater", {{"pubkey", settings::update_pubkey}}}}.dump();
  c.default_icon_rgba = content::default_icon_rgba();
  return c;
}

std::string content_security_policy(std::string_view service_origin) {
  return "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
         "script-src 'self'; connect-src " +
         std::string(service_origin);
}

Result<GeneratedContext> make_generated_context() {
  GeneratedContext g;
  g.config = make_config();
  g.assets = content::embedded_assets();
  g.scheme_policy = content::SchemePolicy{content_security_policy("https://" + g.config.service_host),
                                          /*modify_script_src=*/true, /*modify_style_src=*/true};
  auto table = bridge::application_table(g.config.service_host);
  if (!table) return error_of(table);
  g.permissions = std::move(*table);
  return g;
}

}  // namespace varno::app
