// WebKitGTK's DMA-BUF renderer under software rendering (no GPU render node,
// as on virtual machines and under Xvfb) only loads a software rasteriser into
// the host before the first view can exist (~200 ms) and grows the web process
// by half. With a GPU it is what gives smooth scrolling, so it stays on there,
// and the user's own setting always wins. Goes when the engine stops loading
// the rasteriser eagerly without a GPU.
#pragma once

namespace varno::platform::gtk::compat {

// Before the first web context is made.
void prefer_shared_memory_renderer_without_gpu();

}  // namespace varno::platform::gtk::compat
