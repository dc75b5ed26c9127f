#include "shell/webview_feature.hpp"

#include "shell/app.hpp"

namespace varno::shell {

Feature webview_feature() {
  Feature f;
  f.name = "webview";
  // window.print(): the system's print dialog for the calling page.
  f.commands.push_back(command("print", [](App& app, const CommandCall& call, CommandReply reply) {
    auto window = app.window(call.window_label);
    if (!window) return reply(fail("the web view is gone"));
    window->webview().print();
    reply(nlohmann::json(nullptr));
  }));
  return f;
}

}  // namespace varno::shell
