#include "desktop/window_state.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/posix/private_dir.hpp"
#include "shell/app.hpp"

namespace varno::desktop {

namespace fs = std::filesystem;
using namespace state_flags;

// ------------------------------------------------------------ one record

#define VARNO_TRY_ASSIGN(var, expr)                          \
  auto var = (expr);                                         \
  if (!var) return std::unexpected(std::move(var.error()))

#define VARNO_TRY(expr)                                            \
  do {                                                             \
    if (auto r_ = (expr); !r_) return std::unexpected(r_.error()); \
  } while (false)

namespace {

// A desktop that keeps window places to itself (Wayland) reports none worth
// keeping and takes none: the place saved on another desktop stays as it was
// read, for the next session there.
uint32_t usable_flags(const platform::Window& window, uint32_t flags) {
  return window.has_global_position() ? flags : flags & ~kPosition;
}

// The window's scale for a size read now; unknown when it cannot say.
double scale_of(const platform::Window& window) {
  const auto s = window.scale_factor();
  return s && std::isfinite(*s) && *s > 0 ? *s : 0;
}

}  // namespace

bool has_saved_state(const WindowRecord& record) {
  WindowRecord r = record;
  r.scale = 0;
  return r != WindowRecord{};
}

Result<> update_record(WindowRecord& record, const platform::Window& window, uint32_t flags) {
  flags = usable_flags(window, flags);
  bool maximized = false, minimized = false;
  if ((flags & (kSize | kPosition | kMaximized)) != 0) {
    VARNO_TRY_ASSIGN(m, window.is_maximized());
    maximized = *m;
  }
  if ((flags & (kSize | kPosition)) != 0) {
    VARNO_TRY_ASSIGN(m, window.is_minimized());
    minimized = *m;
  }
  if ((flags & kMaximized) != 0) record.maximized = maximized;
  if ((flags & kFullscreen) != 0) {
    VARNO_TRY_ASSIGN(f, window.is_fullscreen());
    record.fullscreen = *f;
  }
  if ((flags & kDecorations) != 0) {
    VARNO_TRY_ASSIGN(d, window.is_decorated());
    record.decorated = *d;
  }
  if ((flags & kVisible) != 0) {
    VARNO_TRY_ASSIGN(v, window.is_visible());
    record.visible = *v;
  }
  // A maximised or minimised window's geometry is not the one to come back to.
  if ((flags & kSize) != 0 && !maximized && !minimized) {
    VARNO_TRY_ASSIGN(s, window.inner_size());
    if (s->width > 0 && s->height > 0) {
      record.width = s->width;
      record.height = s->height;
      record.scale = scale_of(window);
    }
  }
  if ((flags & kPosition) != 0 && !maximized && !minimized) {
    VARNO_TRY_ASSIGN(p, window.outer_position());
    record.x = p->x;
    record.y = p->y;
  }
  return {};
}

// ------------------------------------------------------------ the store

WindowStateStore::WindowStateStore(std::string filename, uint32_t flags)
    : filename_(std::move(filename)), flags_(flags) {}

void WindowStateStore::load(const fs::path& file) {
  auto records = read_window_state_file(file);
  std::lock_guard lock(cache_mu_);
  cache_ = std::move(records);
}

WindowRecords WindowStateStore::records() const {
  std::lock_guard lock(cache_mu_);
  return cache_;
}

std::optional<WindowRecord> WindowStateStore::record(std::string_view label) const {
  std::lock_guard lock(cache_mu_);
  if (auto it = cache_.find(label); it != cache_.end()) return it->second;
  return std::nullopt;
}

namespace {

bool on_monitor(int64_t px, int64_t py, const platform::Monitor& m) {
  const int64_t left = m.position.x, top = m.position.y;
  return left <= px && px < left + m.size.width && top <= py && py < top + m.size.height;
}

int64_t overlap(const WindowRecord& r, const platform::Monitor& m) {
  const int64_t w = std::min<int64_t>(int64_t{r.x} + r.width, int64_t{m.position.x} + m.size.width) -
                    std::max<int64_t>(r.x, m.position.x);
  const int64_t h = std::min<int64_t>(int64_t{r.y} + r.height, int64_t{m.position.y} + m.size.height) -
                    std::max<int64_t>(r.y, m.position.y);
  return w > 0 && h > 0 ? w * h : 0;
}

// Whether any corner of the saved rectangle is on the monitor, or the rectangle
// covers part of it with none of its corners there: a window larger than the
// monitor, saved at another scale or on a larger screen, is still on it.
bool touches(const WindowRecord& r, const platform::Monitor& m) {
  const int64_t l = r.x, t = r.y, rr = l + r.width, b = t + r.height;
  return on_monitor(l, t, m) || on_monitor(rr, t, m) || on_monitor(l, b, m) ||
         on_monitor(rr, b, m) || overlap(r, m) > 0;
}

platform::PhysicalRect usable_area(const platform::Monitor& m) {
  if (m.work_area.size.width > 0 && m.work_area.size.height > 0) return m.work_area;
  return {m.position, m.size};
}

// Among the monitors the saved rectangle touches, the one that shows most of it; when none does, the primary one, where the system places a
// new window. `on_a_monitor` says which of the two it is.
std::optional<platform::Monitor> monitor_for(const WindowRecord& r,
                                             const std::vector<platform::Monitor>& monitors,
                                             bool& on_a_monitor) {
  const platform::Monitor* best = nullptr;
  int64_t best_area = -1;
  for (const auto& m : monitors) {
    if (!touches(r, m)) continue;
    if (const int64_t area = overlap(r, m); area > best_area) {
      best = &m;
      best_area = area;
    }
  }
  on_a_monitor = best != nullptr;
  for (const auto& m : monitors) {
    if (best == nullptr && m.primary) best = &m;
  }
  if (best == nullptr && !monitors.empty()) best = &monitors.front();
  if (best == nullptr) return std::nullopt;
  return *best;
}

// The start of a span of `length` moved as little as it takes to lie within
// [start, start + room); `length` is at most `room`.
int32_t fit(int32_t at, uint32_t length, int32_t start, uint32_t room) {
  const int64_t last = int64_t{start} + room - length;
  return static_cast<int32_t>(std::clamp<int64_t>(at, start, std::max<int64_t>(start, last)));
}

int32_t scaled(int32_t v, double factor) {
  if (factor == 1.0) return v;
  return static_cast<int32_t>(std::round(std::clamp(v * factor, double{INT32_MIN}, double{INT32_MAX})));
}
uint32_t scaled(uint32_t v, double factor) {
  if (factor == 1.0) return v;
  return static_cast<uint32_t>(std::round(std::clamp(v * factor, 1.0, double{UINT32_MAX})));
}

}  // namespace

Result<> WindowStateStore::restore(platform::Window& window, uint32_t flags) {
  std::lock_guard guard(restoring_.mu);
  restoring_.held = true;
  struct Release {
    std::atomic<bool>& held;
    ~Release() { held = false; }
  } release{restoring_.held};
  std::lock_guard lock(cache_mu_);
  flags = usable_flags(window, flags);

  const std::string label = window.label();
  if (auto it = cache_.find(label); it != cache_.end() && has_saved_state(it->second)) {
    const WindowRecord& r = it->second;
    if ((flags & kDecorations) != 0) VARNO_TRY(window.set_decorations(r.decorated));
    // The monitor the window comes back to: the one that shows most of the
    // saved rectangle, or where the system puts a window it places itself.
    std::optional<platform::Monitor> target;
    bool on_a_monitor = false;
    double window_scale = 1.0;
    if ((flags & (kPosition | kSize)) != 0) {
      VARNO_TRY_ASSIGN(monitors, window.available_monitors());
      target = monitor_for(r, *monitors, on_a_monitor);
      if (target) {
        VARNO_TRY_ASSIGN(scale, window.scale_factor());
        window_scale = *scale;
      }
    }
    // The window takes physical sizes at its present scale; the saved ones are
    // meant at the scale of the monitor it goes to.
    const double to_window = target && target->scale_factor > 0 && window_scale > 0
                                 ? window_scale / target->scale_factor
                                 : 1.0;
    // The window comes back whole inside the room the monitor has for it
    // (panels left out), whatever monitor, scale or screen it was saved on.
    platform::PhysicalSize size{r.width, r.height};
    // Saved at another scale, the size comes back at the same logical size:
    // as many physical pixels as that takes at the monitor's scale.
    if (target && r.scale > 0 && target->scale_factor > 0 && r.scale != target->scale_factor) {
      const double to_monitor = target->scale_factor / r.scale;
      size = {scaled(size.width, to_monitor), scaled(size.height, to_monitor)};
    }
    platform::PhysicalPosition place = r.maximized
                                           ? platform::PhysicalPosition{r.prev_x, r.prev_y}
                                           : platform::PhysicalPosition{r.x, r.y};
    if (target) {
      const auto room = usable_area(*target);
      size.width = std::min(size.width, room.size.width);
      size.height = std::min(size.height, room.size.height);
      place.x = fit(place.x, size.width, room.position.x, room.size.width);
      place.y = fit(place.y, size.height, room.position.y, room.size.height);
    }
    // No monitor shows any of it (it was unplugged): leave the place to the
    // system rather than put the window where nobody can see it.
    if ((flags & kPosition) != 0 && on_a_monitor) {
      expect(label, place, std::nullopt);
      VARNO_TRY(window.set_outer_position({scaled(place.x, to_window), scaled(place.y, to_window)}));
    }
    if ((flags & kSize) != 0) {
      expect(label, std::nullopt, size);
      VARNO_TRY(window.set_inner_size({scaled(size.width, to_window), scaled(size.height, to_window)}));
    }
    // Its saved x/y is where it sat maximised; its normal place is in prev_x/prev_y.
    if (r.maximized) {
      placed_maximized_.insert(label);
    } else if (auto at = placed_maximized_.find(label); at != placed_maximized_.end()) {
      placed_maximized_.erase(at);
    }
    if ((flags & kMaximized) != 0 && r.maximized) VARNO_TRY(window.maximize());
    if ((flags & kFullscreen) != 0) VARNO_TRY(window.set_fullscreen(r.fullscreen));
    if ((flags & kVisible) != 0 && r.visible) {
      VARNO_TRY(window.show());
      VARNO_TRY(window.set_focus());
    }
    return {};
  }

  WindowRecord r;
  if ((flags & kSize) != 0) {
    VARNO_TRY_ASSIGN(s, window.inner_size());
    r.width = s->width;
    r.height = s->height;
    r.scale = scale_of(window);
  }
  if ((flags & kPosition) != 0) {
    VARNO_TRY_ASSIGN(p, window.outer_position());
    r.x = p->x;
    r.y = p->y;
  }
  if ((flags & kMaximized) != 0) {
    VARNO_TRY_ASSIGN(v, window.is_maximized());
    r.maximized = *v;
  }
  if ((flags & kVisible) != 0) {
    VARNO_TRY_ASSIGN(v, window.is_visible());
    r.visible = *v;
  }
  if ((flags & kDecorations) != 0) {
    VARNO_TRY_ASSIGN(v, window.is_decorated());
    r.decorated = *v;
  }
  if ((flags & kFullscreen) != 0) {
    VARNO_TRY_ASSIGN(v, window.is_fullscreen());
    r.fullscreen = *v;
  }
  cache_.insert_or_assign(label, r);
  if ((flags & kVisible) != 0) {
    VARNO_TRY(window.show());
    VARNO_TRY(window.set_focus());
  }
  return {};
}

void WindowStateStore::expect(const std::string& label,
                              std::optional<platform::PhysicalPosition> position,
                              std::optional<platform::PhysicalSize> size) {
  std::lock_guard lock(settle_mu_);
  Settling& s = settling_[label];
  if (position) s.position = position;
  if (size) s.size = size;
  s.until.reset();
}

bool WindowStateStore::settling(const std::string& label, const platform::WindowEvent& event) {
  using Kind = platform::WindowEventKind;
  std::lock_guard lock(settle_mu_);
  const auto it = settling_.find(label);
  if (it == settling_.end()) return false;
  Settling& s = it->second;
  const auto now = now_();
  if (!s.until) s.until = now + kSettleBound;
  if (now >= *s.until) {
    // The desktop put the window elsewhere, or never said: what comes now is real.
    settling_.erase(it);
    return false;
  }
  bool ours = false;
  if (event.kind == Kind::Moved && s.position) {
    // The place asked for has arrived; moves before it were steps on the way.
    if (*s.position == event.position) s.position.reset();
    ours = true;
  } else if (event.kind == Kind::Resized && s.size) {
    if (*s.size == event.size) s.size.reset();
    ours = true;
  }
  if (!s.position && !s.size) settling_.erase(it);
  return ours;
}

void WindowStateStore::window_created(const std::shared_ptr<platform::Window>& window) {
  (void)restore(*window, flags_);
  {
    std::lock_guard lock(cache_mu_);
    cache_.try_emplace(window->label());
  }
  // Weak on both sides: the window owns its handlers and must not be kept alive
  // by them, and the handlers must outlive neither the window nor the store.
  std::weak_ptr<platform::Window> weak_window = window;
  std::weak_ptr<WindowStateStore> weak_store = weak_from_this();
  window->subscribe([weak_window, weak_store](const platform::WindowEvent& event) {
    auto w = weak_window.lock();
    auto store = weak_store.lock();
    if (w && store) store->on_window_event(*w, event);
  });
}

void WindowStateStore::on_window_event(platform::Window& window, const platform::WindowEvent& event) {
  using Kind = platform::WindowEventKind;
  switch (event.kind) {
    case Kind::Moved: {
      if ((usable_flags(window, flags_) & kPosition) == 0) return;
      // The desktop answers a restore's placement later, after the restore has
      // ended: those moves are the restore's, not the user's.
      if (settling(window.label(), event) || restoring_.held) return;
      if (auto m = window.is_minimized(); m && *m) return;
      const auto m = window.is_maximized();
      const bool maximized = m && *m;
      const std::string label = window.label();
      std::lock_guard lock(cache_mu_);
      auto it = cache_.find(label);
      if (it == cache_.end()) return;
      // Window managers move a window more than once while maximising it (the
      // frame loses its border, then the window fills the work area). Only the
      // first of those moves shifts prev_x/prev_y, so they keep the normal place
      // that a maximised window is restored to.
      const bool already = placed_maximized_.contains(label);
      // A move to where the record already has the window is none; shifting
      // prev_x/prev_y to it would lose the place before.
      if (maximized == already && it->second.x == event.position.x &&
          it->second.y == event.position.y)
        return;
      if (!(maximized && already)) {
        it->second.prev_x = it->second.x;
        it->second.prev_y = it->second.y;
      }
      it->second.x = event.position.x;
      it->second.y = event.position.y;
      if (maximized) {
        placed_maximized_.insert(label);
      } else if (already) {
        placed_maximized_.erase(placed_maximized_.find(label));
      }
      return;
    }
    case Kind::Resized: {
      if ((flags_ & kSize) == 0) return;
      if (settling(window.label(), event) || restoring_.held) return;
      const auto decorated = window.is_decorated();
      const auto resizable = window.is_resizable();
      const bool cannot_maximize = (decorated && !*decorated) || (resizable && !*resizable);
      bool maximized = false;
      if (!cannot_maximize) {
        const auto m = window.is_maximized();
        maximized = m && *m;
      }
      const auto minimized = window.is_minimized();
      if ((minimized && *minimized) || maximized) return;
      const double scale = scale_of(window);
      std::lock_guard lock(cache_mu_);
      if (auto it = cache_.find(window.label()); it != cache_.end()) {
        it->second.width = event.size.width;
        it->second.height = event.size.height;
        it->second.scale = scale;
      }
      return;
    }
    case Kind::CloseRequested: {
      std::lock_guard lock(cache_mu_);
      if (auto it = cache_.find(window.label()); it != cache_.end())
        (void)update_record(it->second, window, flags_);
      return;
    }
    default:
      return;
  }
}

Result<> WindowStateStore::save(const Result<fs::path>& dir,
                                const std::vector<std::shared_ptr<platform::Window>>& open,
                                uint32_t flags) {
  if (!dir) return std::unexpected(dir.error());
  std::lock_guard lock(cache_mu_);
  for (const auto& w : open) {
    if (auto it = cache_.find(w->label()); it != cache_.end())
      VARNO_TRY(update_record(it->second, *w, flags));
  }
  return write_window_state_file(*dir / filename_, format_window_state(cache_));
}

// ------------------------------------------------------------ the feature

namespace {

// The state flags a page asks for, or the feature's own when it names none.
Result<uint32_t> command_flags(const shell::ArgumentReader& args, uint32_t registered) {
  auto flags = args.optional<uint32_t>("flags");
  if (!flags) return error_of(flags);
  if (!*flags) return registered;
  if (**flags > kAll) return fail(fmt::format("Invalid state flags bits: {}", **flags));
  return **flags;
}

struct RestoreArgs {
  std::string label;
  uint32_t flags = 0;
};

void reply_with(const shell::CommandReply& reply, Result<> r) {
  if (r) {
    reply(nlohmann::json(nullptr));
  } else {
    reply(std::unexpected(r.error()));
  }
}

}  // namespace

shell::Feature window_state_feature(std::string filename, uint32_t flags) {
  auto store = std::make_shared<WindowStateStore>(std::move(filename), flags);

  shell::Feature feature;
  feature.name = "window-state";
  feature.init = [store](shell::App& app) -> Result<> {
    if (auto dir = config_directory(app.config().identifier)) {
      // A folder an earlier version left open to others is closed now, not at
      // the first save; one that isn't there yet waits for that save.
      std::error_code ec;
      if (fs::is_directory(*dir, ec)) (void)platform::ensure_private_directory(*dir);
      store->load(*dir / store->filename());
    }
    return {};
  };
  feature.on_window_created = [store](shell::App&, const std::shared_ptr<platform::Window>& window) {
    store->window_created(window);
  };
  feature.on_event = [store](shell::App& app, const platform::RunEvent& event) {
    if (event.kind != platform::RunEventKind::Exit) return;
    (void)store->save(config_directory(app.config().identifier), app.windows(), store->flags());
  };

  // Windows belong to the main thread; a page's call may come from anywhere.
  feature.commands.push_back(shell::command<uint32_t>(
      "save_window_state", [store](const shell::ArgumentReader& args) { return command_flags(args, store->flags()); },
      [store](shell::App& app, const shell::CommandCall&, uint32_t wanted, shell::CommandReply reply) {
        app.run_on_main([store, &app, wanted, reply = std::move(reply)] {
          reply_with(reply, store->save(config_directory(app.config().identifier), app.windows(), wanted));
        });
      }));
  feature.commands.push_back(shell::command<RestoreArgs>(
      "restore_state",
      [store](const shell::ArgumentReader& args) -> Result<RestoreArgs> {
        auto label = args.required<std::string>("label");
        if (!label) return error_of(label);
        auto wanted = command_flags(args, store->flags());
        if (!wanted) return error_of(wanted);
        return RestoreArgs{std::move(*label), *wanted};
      },
      [store](shell::App& app, const shell::CommandCall&, RestoreArgs args, shell::CommandReply reply) {
        app.run_on_main([store, &app, args = std::move(args), reply = std::move(reply)] {
          auto window = app.window(args.label);
          if (!window) return reply(fail("Couldn't find window with label: " + args.label));
          reply_with(reply, store->restore(*window, args.flags));
        });
      }));
  feature.commands.push_back(shell::command("filename", [store](shell::App&, const shell::CommandCall&,
                                                                shell::CommandReply reply) {
    reply(nlohmann::json(store->filename()));
  }));
  return feature;
}

}  // namespace varno::desktop
