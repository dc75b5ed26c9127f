// The system's small dialogs: where to save a file, and a question with two
// buttons. Both return at once and answer later, once.
//
// Threads: main thread; answers run on the main thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace varno::platform {

struct SaveFileDialog {
  std::string title;
  std::string name;                             // proposed
  std::optional<std::filesystem::path> folder;  // none: the user's download folder
  std::string accept_label;
  std::string cancel_label;
  std::string parent_window;  // a window's label; empty or unknown: none
};

struct QuestionDialog {
  std::string title;
  std::string text;
  std::string allow_label;
  std::string deny_label;
  std::string parent_window;
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // The file the user chose (an existing one only after the user agreed to
  // replace it), or none when the dialog was cancelled or closed.
  virtual void save_file(const SaveFileDialog& dialog,
                         std::function<void(std::optional<std::filesystem::path>)> answer) = 0;
  // true: the allow button; a dialog closed any other way answers false.
  virtual void ask(const QuestionDialog& question, std::function<void(bool)> answer) = 0;
};

}  // namespace varno::platform
