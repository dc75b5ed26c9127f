/*
 * Fills the configuration from compiled-in settings and literals. The order of assignments matters
 * where a field is built from an earlier one, as with the policy and the plugin settings.
 */
#include <varno/settings.hpp>

#include "content/icon.hpp"
#include "shell/context.hpp"

namespace varno::shell {
Config make_config() {
  Config c;
  c.product_name = "VARNO";
  c.version_text = settings::version;
  // The version text is fixed and valid, so parsing cannot fail.
  c.version = updates::Version::parse(settings::version).value();
  c.identifier = settings::identifier;
  c.description = "VARNO para Mac y Windows";
  c.authors = settings::maker;
  c.package_name = "varno-desktop";
  c.service_host = settings::service_host;
  c.service_origin = std::string("https://") + settings::service_host;
  c.support_address = settings::support_address;
  c.copyright = settings::copyright;
  // connect-src replaces default-src for connections, so 'self' does not carry over and
  // service_origin is the one source named.
  c.content_security_policy =
      "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
      "script-src 'self'; connect-src " +
      c.service_origin;
  c.csp_modify_script_src = true;
  c.csp_modify_style_src = true;
  c.freeze_prototype = false;
  c.capabilities = {"arranque", "varno-web"};
  c.update_pubkey = settings::update_pubkey;
  // The doubled inner braces make an object; with a single pair the JSON library would read the
  // name and key as a two-element array.
  c.plugin_settings = nlohmann::json{{"updater", {{"pubkey", c.update_pubkey}}}};
  c.plugin_settings_text = c.plugin_settings.dump();
  c.default_icon_rgba = content::default_icon_rgba();
  return c;
}

}  // namespace varno::shell
