// The notification images as the GTK backend fetches them, against a small
// local server: what a hostile address can make it do, and what it keeps.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/notification_icons.hpp"

namespace varno::platform::gtk {
namespace {

using namespace std::chrono_literals;

// Encodes an opaque single-colour image of w by h pixels with an alpha channel, which makes 4
// bytes a pixel once decoded. The string is built from the length because PNG data contains NUL
// bytes.
std::string png(int w, int h) {
  GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, w, h);
  gdk_pixbuf_fill(p, 0x2080f0ff);
  gchar* buf = nullptr;
  gsize len = 0;
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(p, &buf, &len, "png", nullptr, nullptr));
  std::string out(buf, len);
  g_free(buf);
  g_object_unref(p);
  return out;
}

// One connection at a time, each on a thread of its own; a route writes the
// whole answer itself (so it can trickle), the requests are counted by path.
class Server {
 public:
  using Route = std::function<void(int fd)>;
  Server() {
    // The address below leaves the port at 0, so the system picks a free one and getsockname()
    // tells which. Tests running side by side thus never compete for a fixed port.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t n = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    ::listen(fd_, 16);
    // Started last, since serve() needs the listening socket and the other members ready.
    accept_ = std::thread([this] { serve(); });
  }
  ~Server() {
    // The order matters: the flag lets slow routes leave their loops, and the shutdown wakes the
    // thread blocked in accept4().
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    // Joined before the connections because serve() adds to `conns_`; only after it has ended can
    // the list be walked without a lock.
    accept_.join();
    for (auto& t : conns_) t.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // The path is given without a query, as serve() cuts the query off before looking it up.
  void route(const std::string& path, Route r) {
    std::lock_guard lock(mu_);
    routes_[path] = std::move(r);
  }
  int hits(const std::string& path) {
    std::lock_guard lock(mu_);
    return hits_[path];
  }
  // Until `path` has been asked for; false if that never comes (the bound
  // only keeps a broken fetch from hanging the test).
  bool wait_hit(const std::string& path) {
    std::unique_lock lock(mu_);
    return hit_.wait_for(lock, std::chrono::seconds(30), [&] { return hits_[path] > 0; });
  }
  // Public so that routes which write for a long time can watch it; the destructor waits for them.
  std::atomic<bool> stopping_{false};

  // Each header line passed in must end in CRLF, because Content-Length is appended straight
  // after. The length comes from the body, so an empty one is announced as 0.
  static void answer(int fd, const std::string& body, const std::string& headers = "Content-Type: image/png\r\n",
                     int status = 200) {
    const std::string head = "HTTP/1.1 " + std::to_string(status) + " X\r\n" + headers +
                             "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    (void)!::write(fd, head.data(), head.size());
    (void)!::write(fd, body.data(), body.size());
  }

 private:
  void serve() {
    for (;;) {
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      conns_.emplace_back([this, c] {
        std::string req;
        char buf[4096];
        // A request may arrive in several pieces, so reading goes on to the blank line that ends
        // the headers, or until the client closes.
        while (req.find("\r\n\r\n") == std::string::npos) {
          const ssize_t n = ::read(c, buf, sizeof buf);
          if (n <= 0) break;
          req.append(buf, static_cast<size_t>(n));
        }
        const auto sp = req.find(' ');
        // For "GET /icono.png?n=3 HTTP/1.1" the text between the two spaces is "/icono.png?n=3",
        // and the next step leaves "/icono.png". All queries on one path therefore share a route
        // and a count.
        std::string path = sp == std::string::npos ? "" : req.substr(sp + 1, req.find(' ', sp + 1) - sp - 1);
        path = path.substr(0, path.find('?'));
        Route r;
        {
          std::lock_guard lock(mu_);
          ++hits_[path];
          // The route is copied under the lock and run after it is released; a trickling route
          // would otherwise block every other request as well as hits() and wait_hit().
          if (auto it = routes_.find(path); it != routes_.end()) r = it->second;
        }
        // Signalled before the route runs, so wait_hit() returns while the answer is still being
        // written.
        hit_.notify_all();
        if (r) r(c);
        else answer(c, "no", "Content-Type: text/plain\r\n", 404);
        ::close(c);
      });
    }
  }
  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread accept_;
  std::vector<std::thread> conns_;
  std::mutex mu_;
  std::condition_variable hit_;
  std::map<std::string, Route> routes_;
  std::map<std::string, int> hits_;
};

// The image's (width, height), or (0, 0) for none.
std::pair<int, int> size_of(GVariant* v) {
  if (v == nullptr) return {0, 0};
  // Claims a floating reference, which the unref below then releases.
  g_variant_ref_sink(v);
  int w = 0, h = 0;
  g_variant_get_child(v, 0, "i", &w);
  g_variant_get_child(v, 1, "i", &h);
  g_variant_unref(v);
  return {w, h};
}

TEST(NotificationIcons, HostileAddressesGetNoImageAndNothingElseIsFetched) {
  Server s;
  const std::string icon = png(32, 32);
  s.route("/icono.png", [&](int fd) { Server::answer(fd, icon); });
  s.route("/grande.png", [&](int fd) { Server::answer(fd, png(2000, 1000)); });
  // Points at an image that does load, so following the redirect would show twice: as a 32 x 32
  // result and as a second hit on "/icono.png".
  s.route("/redir.png", [&](int fd) { Server::answer(fd, "", "Location: " + s.url("/icono.png") + "\r\n", 302); });
  std::string bomb = png(32, 32);
  // Width is in bytes 16 to 19 and height in 20 to 23, high byte first, so 0x00004e1f gives 19999.
  // At 4 bytes a pixel such an image would take about 1.6 GB, from a file of very few bytes.
  bomb[16] = bomb[17] = bomb[20] = bomb[21] = '\0';
  bomb[18] = bomb[22] = '\x4e';  // IHDR: 19 999 x 19 999
  bomb[19] = bomb[23] = '\x1f';
  s.route("/bomba.png", [&](int fd) { Server::answer(fd, bomb); });
  s.route("/dibujo.svg", [&](int fd) {
    Server::answer(fd, "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"30000\" height=\"30000\"/>",
                   "Content-Type: image/svg+xml\r\n");
  });
  // More than an icon can need, with no length announced.
  s.route("/enorme.png", [&](int fd) {
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\n\r\n";
    (void)!::write(fd, head.data(), head.size());
    (void)!::write(fd, icon.data(), icon.size());
    // Up to 64 blocks of 64 KiB, 4 MiB in all, follow a complete icon. The start alone would
    // decode, so getting no image shows that the size of the whole answer counts.
    const std::string junk(64 << 10, '\0');
    for (int i = 0; i < 64 && !s.stopping_; ++i)
      if (::write(fd, junk.data(), junk.size()) < 0) break;
  });

  NotificationIcons icons;
  EXPECT_EQ(size_of(icons.image_data(s.url("/icono.png"))), std::make_pair(32, 32));
  // 2000 x 1000 is scaled by 512/2000, which brings the height to 256 and keeps the proportions.
  EXPECT_EQ(size_of(icons.image_data(s.url("/grande.png"))), std::make_pair(512, 256)) << "scaled to 512 a side";
  EXPECT_EQ(size_of(icons.image_data(s.url("/redir.png"))), std::make_pair(0, 0));
  EXPECT_EQ(s.hits("/icono.png"), 1) << "the redirect is not followed";
  EXPECT_EQ(size_of(icons.image_data(s.url("/bomba.png"))), std::make_pair(0, 0));
  EXPECT_EQ(size_of(icons.image_data(s.url("/dibujo.svg"))), std::make_pair(0, 0));
  EXPECT_EQ(size_of(icons.image_data(s.url("/enorme.png"))), std::make_pair(0, 0));
  // Each address is fetched once, failures included.
  EXPECT_EQ(size_of(icons.image_data(s.url("/icono.png"))), std::make_pair(32, 32));
  EXPECT_EQ(size_of(icons.image_data(s.url("/bomba.png"))), std::make_pair(0, 0));
  EXPECT_EQ(s.hits("/icono.png"), 1);
  EXPECT_EQ(s.hits("/bomba.png"), 1);
}

TEST(NotificationIcons, ATrickleEndsAtItsDeadlineWithoutHoldingUpOthers) {
  Server s;
  const std::string icon = png(32, 32);
  s.route("/icono.png", [&](int fd) { Server::answer(fd, icon); });
  s.route("/lento.png", [&](int fd) {
    // The announced length is never reached: the loop sends at most 600 bytes, over about 30
    // seconds, so it is the fetch that has to give up first.
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 100000\r\n\r\n";
    (void)!::write(fd, head.data(), head.size());
    for (int i = 0; i < 600 && !s.stopping_; ++i) {  // a byte every 50 ms: never idle long
      if (::write(fd, "x", 1) < 0) break;
      std::this_thread::sleep_for(50ms);
    }
  });
  NotificationIcons icons;
  const auto start = std::chrono::steady_clock::now();
  // Written by the waiting thread and read only after its join, so it needs no lock.
  std::pair<int, int> slow;
  std::thread waiting([&] { slow = size_of(icons.image_data(s.url("/lento.png"))); });
  // The slow fetch must have reached the server before the quick one starts, or the quick one
  // might simply finish ahead of it.
  EXPECT_TRUE(s.wait_hit("/lento.png"));
  EXPECT_EQ(size_of(icons.image_data(s.url("/icono.png"))), std::make_pair(32, 32));
  // `start` was taken before both fetches, and 2 s is below the 3 s the slow one must last, so the
  // quick image arrived while the trickle was still going.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << "not held behind the trickle";
  waiting.join();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(slow, std::make_pair(0, 0));
  // The lower bound shows that the fetch was given time and did not just fail at once.
  EXPECT_GT(took, 3s);
  EXPECT_LT(took, 6s) << "one deadline for the whole fetch";
}

TEST(NotificationIcons, ManyAddressesKeepTheCacheWithinItsBudget) {
  Server s;
  // 512 x 512 pixels at 4 bytes each are 1,048,576 bytes, so the 40 addresses below add up to 40
  // MiB.
  const std::string icon = png(512, 512);  // 1 MiB of pixels
  s.route("/icono.png", [&](int fd) { Server::answer(fd, icon); });
  NotificationIcons icons;
  // The query makes each address a different one for the cache, while the server counts them all
  // under "/icono.png".
  for (int i = 0; i < 40; ++i)
    ASSERT_EQ(size_of(icons.image_data(s.url("/icono.png?n=" + std::to_string(i)))), std::make_pair(512, 512));
  EXPECT_LE(icons.cached_bytes(), NotificationIcons::kCacheBytes);
  // The lower bound rules out a cache that stays within its budget by throwing everything away.
  EXPECT_GE(icons.cached_bytes(), NotificationIcons::kCacheBytes / 2);
  // The most recent are still held; the oldest went.
  EXPECT_EQ(size_of(icons.image_data(s.url("/icono.png?n=39"))), std::make_pair(512, 512));
  // Still 40, so n=39 came from the cache. It is checked before n=0, whose new fetch adds an entry
  // and could push others out.
  EXPECT_EQ(s.hits("/icono.png"), 40);
  EXPECT_EQ(size_of(icons.image_data(s.url("/icono.png?n=0"))), std::make_pair(512, 512));
  EXPECT_EQ(s.hits("/icono.png"), 41);
}

}  // namespace
}  // namespace varno::platform::gtk
