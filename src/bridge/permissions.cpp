#include "bridge/permissions.hpp"

#include <array>

namespace varno::bridge {
namespace {

// The permissions the table's capabilities refer to, as their features define
// them. Only what the capabilities below use is listed: nothing else can be
// granted, and a reference to a permission missing here fails the build of the
// table (and its test).
struct Permission {
  std::string_view feature;
  std::string_view name;
  std::vector<std::string_view> commands;
  std::vector<std::string_view> scope;  // address patterns
};

constexpr std::array<std::string_view, 17> kNotificationCommands = {
    "batch",          "cancel",           "check_permissions",     "create_channel", "delete_channel",
    "get_active",     "get_pending",      "is_permission_granted", "list_channels",  "notify",
    "permission_state", "register_action_types", "register_listener", "remove_active", "remove_listener",
    "request_permission", "show",
};

std::vector<Permission> manifests() {
  std::vector<Permission> out;
  // The notification feature's default set: one allow- permission per command.
  std::vector<std::string_view> all(kNotificationCommands.begin(), kNotificationCommands.end());
  out.push_back({"notification", "default", all, {}});
  out.push_back({"opener", "allow-open-url", {"open_url"}, {}});
  out.push_back({"opener", "allow-default-urls", {}, {"mailto:*", "tel:*", "http://*", "https://*"}});
  out.push_back({"webview", "allow-print", {"print"}, {}});
  return out;
}

struct Capability {
  std::string_view name;
  bool local;
  std::vector<std::string> remote;  // address patterns, when not local
  std::vector<std::string_view> windows;
  std::vector<std::string_view> webviews;
  std::vector<std::string_view> permissions;  // "feature:permission"
};

// Without open_url the links the link script holds back would open nowhere,
// and without print a page's print command would do nothing; the opener itself refuses
// a call naming a program to open the address with.
const std::vector<std::string_view> kGranted = {
    "notification:default", "opener:allow-open-url", "opener:allow-default-urls", "webview:allow-print"};

// Escapes the pattern syntax in a host name, so a setting is taken literally
// (a ":port" in it stays a port).
std::string escaped(std::string_view host) {
  std::string out;
  for (const char c : host) {
    if (std::string_view("*(){}?+\\").find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

bool context_matches(const Context& c, const Origin& caller) {
  if (c.local) return caller.local;
  return !caller.local && c.remote && caller.address && c.remote->matches(*caller.address);
}

bool any_matches(const std::vector<Glob>& globs, std::string_view label) {
  for (const auto& g : globs) {
    if (g.matches(label)) return true;
  }
  return false;
}

}  // namespace

std::string not_allowed_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

std::optional<std::vector<const Grant*>> resolve(const Table& table, std::string_view command,
                                                 std::string_view window_label,
                                                 std::string_view webview_label, const Origin& caller) {
  if (const auto d = table.denied.find(command); d != table.denied.end()) {
    for (const auto& g : d->second) {
      if (context_matches(g.context, caller)) return std::nullopt;
    }
  }
  const auto a = table.allowed.find(command);
  if (a == table.allowed.end()) return std::nullopt;
  std::vector<const Grant*> kept;
  for (const auto& g : a->second) {
    if (!context_matches(g.context, caller)) continue;
    if (any_matches(g.windows, window_label) || any_matches(g.webviews, webview_label)) kept.push_back(&g);
  }
  if (kept.empty()) return std::nullopt;
  return kept;
}

bool scope_allows(const std::vector<const Grant*>& grants, std::string_view url) {
  const auto parts = url_parts(url);
  if (!parts) return false;
  for (const auto* g : grants) {
    if (!g->scope) continue;
    for (const auto& p : g->scope->allow) {
      if (p.matches(*parts)) return true;
    }
  }
  return false;
}

Result<Table> application_table(std::string_view service_host) {
  const std::vector<Capability> capabilities = {
      {"arranque", true, {}, {"principal"}, {}, kGranted},
      {"varno-web", false, {"https://" + escaped(service_host) + "/*"}, {"principal"}, {}, kGranted},
  };
  const auto perms = manifests();
  auto find = [&perms](std::string_view ref) -> const Permission* {
    for (const auto& p : perms) {
      if (ref.size() == p.feature.size() + 1 + p.name.size() && ref.starts_with(p.feature) &&
          ref[p.feature.size()] == ':' && ref.ends_with(p.name)) {
        return &p;
      }
    }
    return nullptr;
  };

  Table table;
  for (const auto& cap : capabilities) {
    std::vector<Context> contexts;
    if (cap.local) {
      contexts.push_back({true, std::nullopt});
    } else {
      for (const auto& r : cap.remote) {
        auto pattern = UrlPattern::parse(r);
        if (!pattern) return fail("capability " + std::string(cap.name) + ": " + pattern.error().text);
        contexts.push_back({false, std::move(*pattern)});
      }
    }
    std::vector<Glob> windows, webviews;
    for (const auto w : cap.windows) {
      auto g = Glob::parse(w);
      if (!g) return fail(g.error().text);
      windows.push_back(std::move(*g));
    }
    for (const auto w : cap.webviews) {
      auto g = Glob::parse(w);
      if (!g) return fail(g.error().text);
      webviews.push_back(std::move(*g));
    }
    // A feature's scope permissions in a capability apply to that feature's
    // commands granted by the same capability.
    std::map<std::string_view, Scope> scopes;
    for (const auto ref : cap.permissions) {
      const auto* p = find(ref);
      if (p == nullptr) return fail("capability " + std::string(cap.name) + ": unknown permission " + std::string(ref));
      for (const auto s : p->scope) {
        auto pattern = UrlPattern::parse(s);
        if (!pattern) return fail(pattern.error().text);
        scopes[p->feature].allow.push_back(std::move(*pattern));
      }
    }
    for (const auto ref : cap.permissions) {
      const auto* p = find(ref);
      for (const auto cmd : p->commands) {
        const std::string full = "plugin:" + std::string(p->feature) + "|" + std::string(cmd);
        for (const auto& ctx : contexts) {
          Grant g{std::string(cap.name), ctx, windows, webviews, std::nullopt};
          if (const auto s = scopes.find(p->feature); s != scopes.end()) g.scope = s->second;
          table.allowed[full].push_back(std::move(g));
        }
      }
    }
  }
  return table;
}

}  // namespace varno::bridge
