// The web context every view shares: the user's session and caches in the
// folders the options name, and the desktop's languages.
#include <cstdlib>

#include "platform/linux/wkg_context.hpp"
#include "platform/linux/wkg_sandbox.hpp"
#include "platform/posix/desktop_language.hpp"

#ifdef VARNO_E2E_HOOKS
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/timeline.hpp"
#endif

namespace varno::platform::gtk {

#ifdef VARNO_E2E_HOOKS
namespace {

// The engine's web processes among our descendants (a sandbox starts them below
// a launcher of its own) that no mark has named yet. The engine gives no process
// ids; the processes are read where the kernel lists them.
std::vector<int> new_web_processes(std::set<int>& seen) {
  std::map<int, std::vector<int>> children;
  std::set<int> web;
  if (DIR* proc = ::opendir("/proc")) {
    while (const dirent* entry = ::readdir(proc)) {
      char* end = nullptr;
      const long pid = std::strtol(entry->d_name, &end, 10);
      if (end == entry->d_name || *end != '\0') continue;
      std::ifstream in(std::string("/proc/") + entry->d_name + "/stat");
      std::string stat;
      if (!std::getline(in, stat)) continue;  // ended meanwhile
      // "pid (name) state ppid ...": the name may hold any character, ')' too.
      const auto open = stat.find('(');
      const auto close = stat.rfind(')');
      if (open == std::string::npos || close == std::string::npos || close < open) continue;
      int parent = 0;
      char state = 0;
      if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) != 2) continue;
      children[parent].push_back(static_cast<int>(pid));
      if (stat.compare(open + 1, close - open - 1, "WebKitWebProces") == 0) web.insert(static_cast<int>(pid));
    }
    ::closedir(proc);
  }
  std::vector<int> found;
  std::vector<int> todo{static_cast<int>(::getpid())};
  while (!todo.empty()) {
    const int pid = todo.back();
    todo.pop_back();
    if (web.contains(pid) && seen.insert(pid).second) found.push_back(pid);
    if (const auto it = children.find(pid); it != children.end())
      todo.insert(todo.end(), it->second.begin(), it->second.end());
  }
  return found;
}

// Emitted once the engine has started a web process and before it sends that
// process anything to do, so a process stopped here has painted nothing:
// VARNO_E2E_HOLD_WEB_PROCESS stops the first one, for the bed to read what the
// window shows on its own, and the mark says so only once it is stopped.
void on_web_process_started(WebKitWebContext*, gpointer) {
  static std::set<int> seen;
  static bool held = false;
  const char* hold = std::getenv("VARNO_E2E_HOLD_WEB_PROCESS");
  const bool holding = !held && hold != nullptr && *hold != '\0';
  auto found = new_web_processes(seen);
  // A sandbox's launcher starts the process a moment later. It waits for what
  // the engine sends it once this handler has returned, so waiting here keeps
  // it from painting.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (holding && found.empty() && std::chrono::steady_clock::now() < until) {
    ::usleep(1000);
    found = new_web_processes(seen);
  }
  for (const int pid : found) {
    std::string mark = "web-process-started " + std::to_string(pid);
    if (holding && !held && ::kill(pid, SIGSTOP) == 0) {
      held = true;
      mark += " held";
    }
    timeline::mark(mark);
  }
}

}  // namespace
#endif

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
#ifdef VARNO_E2E_HOOKS
  g_signal_connect(context, "initialize-web-extensions", G_CALLBACK(on_web_process_started), nullptr);
#endif
  return context;
}

}  // namespace varno::platform::gtk
