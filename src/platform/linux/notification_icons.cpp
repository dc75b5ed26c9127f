#include "platform/linux/notification_icons.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <chrono>
#include <string_view>

#include "base/image_header.hpp"

namespace varno::platform::gtk {
namespace {

// The whole fetch, connection to last byte: a slow server costs the one
// notification that waits for it this long, and no other.
constexpr auto kFetchDeadline = std::chrono::seconds(4);
// A notification waits a little longer than the fetch, which ends by itself.
constexpr auto kWaitDeadline = kFetchDeadline + std::chrono::seconds(1);
// Far above any icon's file; nothing more is read.
constexpr gsize kMaxBodyBytes = 2u << 20;
constexpr gsize kReadChunk = 64u << 10;
// A declared size above this is refused unread: PNG is decoded whole before
// it is scaled, so this bounds the moment's memory (16 MiB).
constexpr uint32_t kMaxDeclaredSide = 2048;
// What is kept and sent; no notification shows more.
constexpr int kMaxIconSide = 512;
// A failure is remembered too, so a bad address is not fetched again for
// every notification, at this cost in the cache.
constexpr std::size_t kFailureCost = 1024;
// Threads of the icons' own; they never serve anything else.
constexpr unsigned kFetchThreads = 2;
// Addresses waiting for a thread; beyond this a notification goes without its
// image rather than wait behind others.
constexpr std::size_t kMaxQueued = 16;

struct Fetch {
  SoupMessage* message = nullptr;
  GCancellable* cancel = nullptr;
  GInputStream* stream = nullptr;
  GByteArray* body = nullptr;
  bool done = false;
  bool whole = false;
};

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
  auto* f = static_cast<Fetch*>(data);
  GBytes* chunk = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, nullptr);
  if (chunk == nullptr) {
    f->done = true;
    return;
  }
  gsize n = 0;
  const auto* bytes = static_cast<const guint8*>(g_bytes_get_data(chunk, &n));
  if (n == 0 || f->body->len + n > kMaxBodyBytes) {
    f->whole = n == 0;
    f->done = true;
  } else {
    g_byte_array_append(f->body, bytes, static_cast<guint>(n));
    g_input_stream_read_bytes_async(f->stream, kReadChunk, G_PRIORITY_DEFAULT, f->cancel, on_read, f);
  }
  g_bytes_unref(chunk);
}

void on_sent(GObject* source, GAsyncResult* result, gpointer data) {
  auto* f = static_cast<Fetch*>(data);
  f->stream = soup_session_send_finish(SOUP_SESSION(source), result, nullptr);
  // A redirect is an answer like any other that is not the image.
  const auto length = f->stream == nullptr ? 0
                                           : soup_message_headers_get_content_length(
                                                 soup_message_get_response_headers(f->message));
  if (f->stream == nullptr || soup_message_get_status(f->message) != SOUP_STATUS_OK ||
      static_cast<guint64>(length) > kMaxBodyBytes) {
    f->done = true;
    return;
  }
  g_input_stream_read_bytes_async(f->stream, kReadChunk, G_PRIORITY_DEFAULT, f->cancel, on_read, f);
}

gboolean on_deadline(gpointer cancel) {
  g_cancellable_cancel(static_cast<GCancellable*>(cancel));
  return G_SOURCE_REMOVE;
}

// The body at `url`, whole and within the limits, or nothing. Runs on the
// calling thread's own context, which `session` belongs to.
std::optional<std::string> fetch(SoupSession* session, GMainContext* context, GCancellable* cancel,
                                 const std::string& url) {
  Fetch f;
  f.message = soup_message_new("GET", url.c_str());
  if (f.message == nullptr) return std::nullopt;
  soup_message_add_flags(f.message, SOUP_MESSAGE_NO_REDIRECT);
  soup_message_headers_replace(soup_message_get_request_headers(f.message), "Accept", "image/png,image/jpeg");
  f.cancel = cancel;
  f.body = g_byte_array_new();
  GSource* deadline = g_timeout_source_new(static_cast<guint>(
      std::chrono::duration_cast<std::chrono::milliseconds>(kFetchDeadline).count()));
  g_source_set_callback(deadline, on_deadline, cancel, nullptr);
  g_source_attach(deadline, context);
  soup_session_send_async(session, f.message, G_PRIORITY_DEFAULT, cancel, on_sent, &f);
  while (!f.done) g_main_context_iteration(context, TRUE);
  g_source_destroy(deadline);
  g_source_unref(deadline);
  std::optional<std::string> out;
  if (f.whole) out.emplace(reinterpret_cast<const char*>(f.body->data), f.body->len);
  if (f.stream != nullptr) g_object_unref(f.stream);
  g_byte_array_unref(f.body);
  g_object_unref(f.message);
  return out;
}

void on_size_prepared(GdkPixbufLoader* loader, int width, int height, gpointer) {
  // The decoder's own reading of the header, judged again: a size of 0 makes
  // it give up before it allocates anything.
  if (width <= 0 || height <= 0 || static_cast<uint32_t>(width) > kMaxDeclaredSide ||
      static_cast<uint32_t>(height) > kMaxDeclaredSide) {
    gdk_pixbuf_loader_set_size(loader, 0, 0);
    return;
  }
  const double k = std::min(1.0, static_cast<double>(kMaxIconSide) / std::max(width, height));
  if (k < 1.0)
    gdk_pixbuf_loader_set_size(loader, std::max(1, static_cast<int>(width * k)),
                               std::max(1, static_cast<int>(height * k)));
}

GdkPixbuf* decode(std::string_view bytes) {
  const auto header = image::read_header(bytes);
  if (!header || header->width > kMaxDeclaredSide || header->height > kMaxDeclaredSide) return nullptr;
  // The loader of that format only: never one the bytes choose (SVG is a
  // program with no size of its own).
  GdkPixbufLoader* loader =
      gdk_pixbuf_loader_new_with_type(header->format == image::Format::Png ? "png" : "jpeg", nullptr);
  if (loader == nullptr) return nullptr;
  g_signal_connect(loader, "size-prepared", G_CALLBACK(on_size_prepared), nullptr);
  GdkPixbuf* out = nullptr;
  const bool read = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(),
                                            nullptr);
  if (gdk_pixbuf_loader_close(loader, nullptr) && read) {
    if (GdkPixbuf* p = gdk_pixbuf_loader_get_pixbuf(loader)) {
      const int w = gdk_pixbuf_get_width(p), h = gdk_pixbuf_get_height(p);
      const double k = std::min(1.0, static_cast<double>(kMaxIconSide) / std::max(w, h));
      out = k < 1.0 ? gdk_pixbuf_scale_simple(p, std::max(1, static_cast<int>(w * k)),
                                              std::max(1, static_cast<int>(h * k)), GDK_INTERP_BILINEAR)
                    : static_cast<GdkPixbuf*>(g_object_ref(p));
    }
  }
  g_object_unref(loader);
  return out;
}

}  // namespace

NotificationIcons::~NotificationIcons() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    for (auto* c : running_) g_cancellable_cancel(c);
  }
  work_cv_.notify_all();
  done_cv_.notify_all();
  for (auto& t : threads_) t.join();
}

GVariant* NotificationIcons::image_data(const std::string& url) {
  Image image;
  {
    std::unique_lock lock(mu_);
    if (const Image* hit = cache_.find(url)) {
      image = *hit;
    } else {
      auto& slot = in_flight_[url];
      if (!slot) {
        if (queue_.size() >= kMaxQueued || stopping_) {
          in_flight_.erase(url);
          return nullptr;
        }
        if (threads_.empty()) {
          try {
            for (unsigned i = 0; i < kFetchThreads; ++i) threads_.emplace_back([this] { work(); });
          } catch (const std::exception&) {
            if (threads_.empty()) {
              in_flight_.erase(url);
              return nullptr;
            }
          }
        }
        slot = std::make_shared<Slot>();
        queue_.push_back(url);
        work_cv_.notify_one();
      }
      const auto mine = slot;
      done_cv_.wait_for(lock, kWaitDeadline, [&] { return mine->done || stopping_; });
      if (!mine->done) return nullptr;
      image = mine->image;
    }
  }
  if (!image) return nullptr;
  GdkPixbuf* p = image.get();
  const int w = gdk_pixbuf_get_width(p), h = gdk_pixbuf_get_height(p);
  const int stride = gdk_pixbuf_get_rowstride(p), channels = gdk_pixbuf_get_n_channels(p);
  // The last row of a pixbuf may be shorter than its stride: its own length.
  GVariant* bytes =
      g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, gdk_pixbuf_read_pixels(p), gdk_pixbuf_get_byte_length(p), 1);
  return g_variant_new("(iiibii@ay)", w, h, stride, gdk_pixbuf_get_has_alpha(p), 8, channels, bytes);
}

std::size_t NotificationIcons::cached_bytes() {
  std::lock_guard lock(mu_);
  return cache_.cost();
}

void NotificationIcons::work() {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  SoupSession* session = soup_session_new_with_options("max-conns", 4, nullptr);
  GCancellable* cancel = g_cancellable_new();
  for (;;) {
    std::string url;
    {
      std::unique_lock lock(mu_);
      work_cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) break;
      url = std::move(queue_.front());
      queue_.pop_front();
      g_cancellable_reset(cancel);
      running_.insert(cancel);
    }
    GdkPixbuf* decoded = nullptr;
    if (auto body = fetch(session, context, cancel, url)) decoded = decode(*body);
    Image image(decoded, [](GdkPixbuf* p) {
      if (p != nullptr) g_object_unref(p);
    });
    if (decoded == nullptr) image.reset();
    {
      std::lock_guard lock(mu_);
      running_.erase(cancel);
      const std::size_t cost = image ? static_cast<std::size_t>(gdk_pixbuf_get_rowstride(decoded)) *
                                           static_cast<std::size_t>(gdk_pixbuf_get_height(decoded))
                                     : kFailureCost;
      cache_.put(url, image, cost);
      if (auto it = in_flight_.find(url); it != in_flight_.end()) {
        it->second->done = true;
        it->second->image = image;
        in_flight_.erase(it);
      }
    }
    done_cv_.notify_all();
  }
  g_object_unref(cancel);
  g_object_unref(session);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

}  // namespace varno::platform::gtk
