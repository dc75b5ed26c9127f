// Which page may call which command: a table fixed when the program is built.
// Nothing is read from disk and nothing is added while the program runs.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/url_pattern.hpp"
#include "base/result.hpp"

namespace varno::bridge {

// Where a grant applies: the application's own pages, or remote pages whose
// address matches the pattern.
struct Context {
  bool local = true;
  std::optional<UrlPattern> remote;
};

// Addresses a feature may act on for the caller (the opener's link targets).
struct Scope {
  std::vector<UrlPattern> allow;
};

struct Grant {
  std::string capability;  // where it came from, for diagnostics
  Context context;
  std::vector<Glob> windows;
  std::vector<Glob> webviews;
  std::optional<Scope> scope;
};

struct Table {
  std::map<std::string, std::vector<Grant>, std::less<>> allowed;
  std::map<std::string, std::vector<Grant>, std::less<>> denied;
};

// Who is calling: the class of its page and the page's address.
struct Origin {
  bool local = false;
  std::optional<UrlParts> address;  // absent when it could not be read
};

// The grants that let this caller run the full command name; nullopt means
// "not allowed".
std::optional<std::vector<const Grant*>> resolve(const Table& table, std::string_view command,
                                                 std::string_view window_label,
                                                 std::string_view webview_label, const Origin& caller);

// True when one of the grants' scopes lets the feature act on `url`.
bool scope_allows(const std::vector<const Grant*>& grants, std::string_view url);

// This application's table for the given service host: the main window's
// local pages and the service host's https pages may use the notification
// commands, open addresses of the opener's default scope and print.
Result<Table> application_table(std::string_view service_host);

// "Command <name> not allowed by ACL", the refusal a page is answered with.
std::string not_allowed_text(std::string_view command);

}  // namespace varno::bridge
