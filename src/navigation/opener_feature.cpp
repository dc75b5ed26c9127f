#include "navigation/opener_feature.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/url.hpp"
#include "shell/app.hpp"

namespace varno::navigation {
namespace {

// Runs in every page of the main window, top frame, after the bridge.
constexpr std::string_view kLinkScript = R"js((function () {
  "use strict";
  const bridge = window[@@GLOBAL@@];
  if (!bridge || typeof bridge.invoke !== "function") return;
  const invoke = bridge.invoke;
  const schemes = ["http:", "https:", "mailto:", "tel:"];
  window.addEventListener("click", function (event) {
    if (event.defaultPrevented) return;
    if (event.button !== 0) return;
    if (event.metaKey || event.altKey) return;
    // The composed path crosses shadow roots: a click on an image or a span
    // inside the link counts as a click on the link.
    const path = typeof event.composedPath === "function" ? event.composedPath() : [];
    let link = null;
    for (const node of path) {
      if (node && typeof node.nodeName === "string" && node.nodeName.toUpperCase() === "A") {
        link = node;
        break;
      }
    }
    if (!link) return;
    const href = typeof link.href === "string" ? link.href : (link.href && link.href.baseVal) || "";
    if (!href) return;
    if (link.target !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try {
      url = new URL(href, document.baseURI);
    } catch (_) {
      return;
    }
    if (!schemes.includes(url.protocol)) return;
    event.preventDefault();
    // Not awaited and not examined: the click has already been cancelled.
    invoke("plugin:opener|open_url", { url: url.toString() }).catch(function () {});
  });
})();
)js";

}  // namespace

std::string not_allowed_to_open(std::string_view url, std::string_view program) {
  if (program.empty()) return fmt::format("Not allowed to open url {}", url);
  return fmt::format("Not allowed to open url {} with {}", url, program);
}

std::string link_script(std::string_view bridge_global) {
  std::string script(kLinkScript);
  const std::string marker = "@@GLOBAL@@";
  script.replace(script.find(marker), marker.size(), nlohmann::json(std::string(bridge_global)).dump());
  return script;
}

shell::Feature opener_feature(std::string_view bridge_global) {
  struct OpenUrl {
    std::string url;
    std::optional<std::string> with;
  };
  shell::Feature f;
  f.name = "opener";
  f.scripts = {{shell::ScriptPlace::Page, link_script(bridge_global), {}}};
  auto open_url = shell::command<OpenUrl>(
      "open_url",
      [](const shell::ArgumentReader& args) -> Result<OpenUrl> {
        auto url = args.required<std::string>("url");
        if (!url) return error_of(url);
        auto with = args.optional<std::string>("with");
        if (!with) return error_of(with);
        return OpenUrl{std::move(*url), std::move(*with)};
      },
      [](shell::App& app, const shell::CommandCall& call, OpenUrl args, shell::CommandReply reply) {
        const std::string program = args.with.value_or("");
        // A page never names the program: any script on it could otherwise
        // start any program of the user's with an address of its choosing.
        if (!program.empty() || !call.in_scope) return reply(fail(not_allowed_to_open(args.url, program)));
        // The address the permission patterns judged is the one that leaves: as
        // the URL parser writes it back, not the page's own spelling of it.
        const auto parsed = url::parse(args.url);
        auto opened = app.platform().opener().open(parsed ? parsed->href() : args.url, std::nullopt);
        if (!opened) return reply(error_of(opened));
        reply(nlohmann::json(nullptr));
      });
  // The grants' address scopes judge the address, before the command runs.
  open_url.scoped_argument = "url";
  f.commands.push_back(std::move(open_url));
  return f;
}

}  // namespace varno::navigation
