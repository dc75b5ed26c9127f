// The argument and environment vectors a spawned program is given, shared by
// every way this layer starts one.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/posix/message_language.hpp"

namespace varno::platform {

// `arg0` keeps the program's path alive for as long as the vector is used.
inline std::vector<char*> make_argv(const std::filesystem::path& program,
                                    const std::vector<std::string>& args, std::string& arg0) {
  arg0 = program.string();
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(arg0.data());
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// The desktop's environment, not the one our own catalogues were switched by.
// Not copied or moved: the pointers point into the entries.
struct ChildEnvironment {
  std::vector<std::string> entries = child_environment();
  std::vector<char*> pointers = [this] {
    std::vector<char*> p;
    for (auto& e : entries) p.push_back(e.data());
    p.push_back(nullptr);
    return p;
  }();
  ChildEnvironment() = default;
  ChildEnvironment(const ChildEnvironment&) = delete;
  ChildEnvironment& operator=(const ChildEnvironment&) = delete;
};

}  // namespace varno::platform
