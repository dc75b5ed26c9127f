// Saves the window state file over and over, each time with different numbers,
// until it is killed: a test kills it at random moments and reads what is left.
#include <cstdio>

#include "desktop/window_state.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ws_save_probe FILE\n");
    return 2;
  }
  const std::filesystem::path file = argv[1];
  for (uint32_t i = 1;; ++i) {
    varno::desktop::WindowRecords records;
    // Many records, so one save takes long enough to be interrupted in the middle.
    for (int n = 0; n < 200; ++n) {
      records.emplace("ventana-" + std::to_string(n),
                      varno::desktop::WindowRecord{i, i, static_cast<int32_t>(n), 0, 0, 0, false,
                                                   true, true, false});
    }
    if (!varno::desktop::write_window_state_file(file, varno::desktop::format_window_state(records)))
      return 1;
    if (i == 1) {
      std::printf("saving\n");
      std::fflush(stdout);
    }
  }
}
