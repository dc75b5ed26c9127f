/*
 * Turns off WebKitGTK's DMA-BUF renderer through its environment variable when no GPU render node
 * is found.
 */
#include "platform/linux/compat/dmabuf.hpp"

#include <cstdlib>
#include <filesystem>

namespace varno::platform::gtk::compat {

void prefer_shared_memory_renderer_without_gpu() {
  if (std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER") != nullptr) return;
  std::error_code ec;
  // A missing or unreadable /dev/dri sets ec and counts as no GPU.
  for (std::filesystem::directory_iterator it("/dev/dri", ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with("renderD")) return;
  }
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
}

}  // namespace varno::platform::gtk::compat
