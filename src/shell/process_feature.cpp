#include "shell/process_feature.hpp"

#include <cstdint>

#include "shell/app.hpp"

namespace varno::shell {

Feature process_feature() {
  Feature f;
  f.name = "process";
  f.commands.push_back(command<int32_t>(
      "exit", [](const ArgumentReader& args) { return args.required<int32_t>("code"); },
      [](App& app, const CommandCall&, int32_t code, CommandReply reply) {
        reply(nlohmann::json(nullptr));
        app.run_on_main([&app, code] { app.exit(code); });
      }));
  f.commands.push_back(command("restart", [](App& app, const CommandCall&, CommandReply reply) {
    reply(nlohmann::json(nullptr));
    app.run_on_main([&app] { app.restart(); });
  }));
  return f;
}

}  // namespace varno::shell
