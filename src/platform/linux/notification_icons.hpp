// Images for notifications, fetched from the network for the notification
// service's image hint. An address is a page's to choose, so a fetch is held
// to what an icon needs: no redirect is followed, the whole fetch has one
// deadline, the body is capped while it is read, the declared size is judged
// from the header before any decoding, and only PNG and JPEG are decoded.
// Fetches run on threads of their own, and what they found is kept in a small
// cache that lets the least recently used go.
#pragma once

#include <glib.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/lru_cache.hpp"

typedef struct _GdkPixbuf GdkPixbuf;
typedef struct _GCancellable GCancellable;

namespace varno::platform::gtk {

class NotificationIcons {
 public:
  // Pixels kept for images already fetched: a few icons at the largest size,
  // many at the usual ones.
  static constexpr std::size_t kCacheBytes = 8u << 20;

  NotificationIcons() = default;
  ~NotificationIcons();
  NotificationIcons(const NotificationIcons&) = delete;
  NotificationIcons& operator=(const NotificationIcons&) = delete;

  // Any thread: the image at `url` as the hint's (iiibiiay) value (floating),
  // or null when it cannot be had in time. Waits for a fetch at most about its
  // deadline, and never while holding anything another notification needs.
  GVariant* image_data(const std::string& url);

  // What the cache holds, in bytes of pixels.
  std::size_t cached_bytes();

 private:
  using Image = std::shared_ptr<GdkPixbuf>;  // null: the address gave no usable image
  struct Slot {
    bool done = false;
    Image image;
  };
  void work();

  std::mutex mu_;
  std::condition_variable work_cv_;
  std::condition_variable done_cv_;
  std::deque<std::string> queue_;
  std::map<std::string, std::shared_ptr<Slot>> in_flight_;
  std::set<GCancellable*> running_;  // the fetches under way, cancelled when we go
  LruCache<std::string, Image> cache_{kCacheBytes};
  std::vector<std::thread> threads_;
  bool stopping_ = false;
};

}  // namespace varno::platform::gtk
