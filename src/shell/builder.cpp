#include "shell/builder.hpp"

#include <fmt/format.h>

#include "shell/invoke_key.hpp"

namespace varno::shell {

Result<Builder> Builder::create(platform::Entropy& entropy, platform::Processes& processes,
                                std::vector<std::string> args) {
  auto key = make_invoke_key(entropy);
  if (!key) return std::unexpected(key.error());
  return Builder(entropy, processes, std::move(*key), std::move(args));
}

Builder& Builder::plugin(Plugin p) {
  for (const auto& existing : plugins_) {
    if (existing.name == p.name && !duplicate_) {
      duplicate_ = true;
      duplicate_name_ = p.name;
    }
  }
  plugins_.push_back(std::move(p));
  return *this;
}

Builder& Builder::setup(SetupRoutine routine) {
  setup_ = std::move(routine);
  return *this;
}

Result<std::unique_ptr<App>> Builder::build(Context context,
                                            const PlatformFactory& make_platform) && {
  if (duplicate_)
    return fail(fmt::format("plugin `{}` is registered more than once", duplicate_name_));
  auto app = std::make_unique<App>(std::move(context), std::move(invoke_key_), std::move(plugins_),
                                   std::move(setup_), *entropy_, *processes_, std::move(args_));
  if (auto r = app->initialize(make_platform); !r) return std::unexpected(r.error());
  return app;
}

}  // namespace varno::shell
