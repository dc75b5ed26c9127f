// The web context every view shares: the user's session and caches in the
// folders the options name, and the desktop's languages.
#include <cstdlib>

#include "platform/linux/gtk_internal.hpp"
#include "platform/posix/locale.hpp"

namespace varno::platform::gtk {

WebKitWebContext* make_web_context(const PlatformOptions& options, SandboxProbe& sandbox) {
  // The service's session must outlive the process: cookies, storage and
  // caches live where the program keeps them for the user.
  const std::string data_dir = options.data_directory.string();
  const std::string cache_dir = options.cache_directory.string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  // The cookie store below already talks to the network process.
  confine_web_processes(context, sandbox);
  WebKitCookieManager* cookies = webkit_web_context_get_cookie_manager(context);
  const std::string cookie_file = data_dir + "/cookies.sqlite";
  webkit_cookie_manager_set_persistent_storage(cookies, cookie_file.c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);

  const auto langs = options.web_languages.empty()
                         ? web_view_languages([](const char* n) { return std::getenv(n); })
                         : options.web_languages;
  std::vector<const char*> list;
  for (const auto& l : langs) list.push_back(l.c_str());
  list.push_back(nullptr);
  webkit_web_context_set_preferred_languages(context, list.data());
  return context;
}

}  // namespace varno::platform::gtk
