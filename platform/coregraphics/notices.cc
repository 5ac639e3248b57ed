// Refresh, move and reconfiguration notices. One thread of the layer, with
// its own connection, watches the root's damage and the screen changes of
// RandR and calls the registered callbacks. It starts with the first
// registration and ends with the last removal.
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/coregraphics/coregraphics.h"
#include "platform/coregraphics/x_connection.h"
#include "platform/coregraphics/x_testing.h"

namespace platform {

namespace {

// One registration. The callback and its user_info together identify it, so the same function may
// be registered with different user_info and removed separately.
template <typename F>
struct Entry {
  F callback;
  void* user_info;
  bool operator==(const Entry& o) const { return callback == o.callback && user_info == o.user_info; }
};

// Holds the registrations and the thread that serves them. mutex_ guards the lists and the
// thread's start and stop; dispatch_ is held for a whole round of callbacks. Callbacks run without
// mutex_, so they may add or remove registrations themselves.
class Notices {
 public:
  static Notices& Get() {
    static Notices* notices = new Notices;
    return *notices;
  }

  template <typename F>
  CGError Add(std::vector<Entry<F>>& list, F callback, void* user_info) {
    if (callback == nullptr) return kCGErrorIllegalArgument;
    std::unique_lock<std::mutex> lock(mutex_);
    // The thread comes first: if it cannot be started, nothing is added to the list. Equal pairs
    // are not merged, so a pair added twice is called twice and needs two removals.
    if (!EnsureThreadLocked(lock)) return kCGErrorCannotComplete;
    list.push_back({callback, user_info});
    return kCGErrorSuccess;
  }

  template <typename F>
  bool Remove(std::vector<Entry<F>>& list, F callback, void* user_info) {
    std::thread to_join;
    bool found;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = std::find(list.begin(), list.end(), Entry<F>{callback, user_info});
      found = it != list.end();
      if (found) list.erase(it);
      // The thread cannot join itself, so a last removal made inside one of its callbacks leaves
      // it running. A later Add then uses it again, and a later Remove from another thread can
      // stop it.
      if (refresh_.empty() && move_.empty() && reconfigure_.empty() && thread_.joinable() &&
          std::this_thread::get_id() != thread_.get_id()) {
        stop_ = true;
        Wake();
        to_join = std::move(thread_);
      }
    }
    // A call in progress on another thread finishes before the caller goes on.
    { std::lock_guard<std::recursive_mutex> dispatch(dispatch_); }
    // Joined with mutex_ released, because the thread takes that mutex to read stop_ and to copy
    // the lists; joining under it would deadlock.
    if (to_join.joinable()) to_join.join();
    return found;
  }

  void Refresh(const std::vector<CGRect>& rects) {
    std::lock_guard<std::recursive_mutex> dispatch(dispatch_);
    // Walks a copy, since a callback may change the list and invalidate its iterators.
    for (const auto& e : Snapshot(refresh_)) {
      if (Still(refresh_, e)) e.callback(static_cast<uint32_t>(rects.size()), rects.data(), e.user_info);
    }
  }

  // Runs one phase for every display, on the calling thread. With displays 1 and 2 and callbacks A
  // and B the order is 1A, 1B, 2A, 2B.
  void Reconfigure(bool begin) {
    std::lock_guard<std::recursive_mutex> dispatch(dispatch_);
    xlayer::DisplaysChanged();
    std::vector<CGDirectDisplayID> ids;
    if (std::shared_ptr<xlayer::Connection> c = xlayer::ThisThread()) {
      for (const auto& d : xlayer::Displays(*c)) ids.push_back(d.id);
    }
    // With no connection or no displays listed, callbacks still get one notice, for id 1.
    if (ids.empty()) ids.push_back(1);
    for (CGDirectDisplayID id : ids) {
      for (const auto& e : Snapshot(reconfigure_)) {
        if (Still(reconfigure_, e)) {
          e.callback(id, begin ? kCGDisplayBeginConfigurationFlag : kCGDisplaySetModeFlag,
                     e.user_info);
        }
      }
    }
  }

  std::vector<Entry<CGScreenRefreshCallback>> refresh_;
  std::vector<Entry<CGScreenUpdateMoveCallback>> move_;
  std::vector<Entry<CGDisplayReconfigurationCallBack>> reconfigure_;

 private:
  template <typename F>
  std::vector<Entry<F>> Snapshot(const std::vector<Entry<F>>& list) {
    std::lock_guard<std::mutex> lock(mutex_);
    return list;
  }
  // A callback removed by an earlier one of the same round is not called.
  template <typename F>
  bool Still(const std::vector<Entry<F>>& list, const Entry<F>& e) {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::find(list.begin(), list.end(), e) != list.end();
  }

  // Makes sure the watching thread runs. The caller holds mutex_ through |lock|, which is neither
  // released nor used here.
  bool EnsureThreadLocked(std::unique_lock<std::mutex>& lock) {
    if (thread_.joinable() && running_) return true;
    // A thread that ended with its server is collected before a new one starts.
    if (thread_.joinable()) thread_.join();
    std::shared_ptr<xlayer::Connection> c = xlayer::Open();
    if (!c) return false;
    // The pipe is made once and kept for later threads.
    if (wake_[0] < 0 && pipe(wake_) != 0) return false;
    int damage_event, damage_error, randr_event, randr_error;
    // Damage is required, so registration fails without it. RandR is optional: without it Run gets
    // -1 as its event base and matches no screen change.
    if (!XDamageQueryExtension(c->display, &damage_event, &damage_error)) return false;
    const bool has_randr = XRRQueryExtension(c->display, &randr_event, &randr_error);
    // Raw rectangles are reported as drawing happens, with no need to subtract damage between
    // events.
    Damage damage = XDamageCreate(c->display, c->root, XDamageReportRawRectangles);
    if (has_randr) XRRSelectInput(c->display, c->root, RRScreenChangeNotifyMask);
    XSync(c->display, False);
    stop_ = false;
    running_ = true;
    xlayer::SetDisplayWatch(true);
    // The lambda holds its own reference to the connection, which keeps it open for as long as Run
    // uses it.
    thread_ = std::thread([this, c, damage, damage_event, has_randr, randr_event] {
      Run(c, damage, damage_event, has_randr ? randr_event : -1);
    });
    (void)lock;
    return true;
  }

  void Wake() {
    const char byte = 1;
    if (write(wake_[1], &byte, 1) < 0) {
      // The pipe is only a nudge; the thread also looks at stop_ every 100 ms.
    }
  }

  void Run(std::shared_ptr<xlayer::Connection> c, Damage damage, int damage_event,
           int randr_event) {
    Display* display = c->display;
    const double scale = xlayer::MainScale(*c);
    while (true) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stop_) break;
      }
      // Xlib may already have read events into its own queue, where poll on the socket would not
      // see them, so the queue is checked before sleeping.
      if (!XPending(display)) {
        pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake_[0], POLLIN, 0}};
        poll(fds, 2, 100);
        if (fds[1].revents & POLLIN) {
          char buf[16];
          if (read(wake_[0], buf, sizeof buf) < 0) continue;
        }
        if (xlayer::IsDead(*c)) break;  // The server went away; nothing more will come.
        continue;
      }
      std::vector<CGRect> rects;
      bool reconfigured = false;
      // Drains everything queued before calling anyone, so a burst becomes one Refresh with many
      // rectangles, and several screen changes become one begin and end pair.
      while (XPending(display)) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == damage_event + XDamageNotify) {
          const auto& d = reinterpret_cast<const XDamageNotifyEvent&>(event);
          // From pixels to the layer's units: at a scale of 2, an area at x 100 and 40 wide
          // becomes x 50 and 20 wide.
          rects.push_back(CGRectMake(d.area.x / scale, d.area.y / scale, d.area.width / scale,
                                     d.area.height / scale));
        } else if (randr_event >= 0 && event.type == randr_event + RRScreenChangeNotify) {
          // Xlib keeps its own copy of the screen size, which is brought up to date by this call.
          XRRUpdateConfiguration(&event);
          xlayer::DisplaysChanged();
          reconfigured = true;
        }
      }
      // The server reports a change after making it, so both phases are sent back to back, and
      // before the refresh of the same batch.
      if (reconfigured) {
        Reconfigure(true);
        Reconfigure(false);
      }
      if (!rects.empty()) Refresh(rects);
    }
    if (!xlayer::IsDead(*c)) {
      XDamageDestroy(display, damage);
      XSync(display, False);
    }
    xlayer::SetDisplayWatch(false);
    // Must stay the last step: once this is false, EnsureThreadLocked may join the thread while
    // holding mutex_, so nothing after it may take that mutex.
    running_ = false;
  }

  std::mutex mutex_;
  // Recursive because a callback may call Remove, which takes it again on the same thread.
  std::recursive_mutex dispatch_;
  std::thread thread_;
  bool stop_ = false;
  // Atomic because Run clears it without holding mutex_.
  std::atomic<bool> running_{false};
  int wake_[2] = {-1, -1};
};

}  // namespace

CGError CGRegisterScreenRefreshCallback(CGScreenRefreshCallback callback, void* user_info) {
  return Notices::Get().Add(Notices::Get().refresh_, callback, user_info);
}

void CGUnregisterScreenRefreshCallback(CGScreenRefreshCallback callback, void* user_info) {
  Notices::Get().Remove(Notices::Get().refresh_, callback, user_info);
}

CGError CGScreenRegisterMoveCallback(CGScreenUpdateMoveCallback callback, void* user_info) {
  return Notices::Get().Add(Notices::Get().move_, callback, user_info);
}

void CGScreenUnregisterMoveCallback(CGScreenUpdateMoveCallback callback, void* user_info) {
  Notices::Get().Remove(Notices::Get().move_, callback, user_info);
}

CGError CGDisplayRegisterReconfigurationCallback(CGDisplayReconfigurationCallBack callback,
                                                 void* user_info) {
  return Notices::Get().Add(Notices::Get().reconfigure_, callback, user_info);
}

CGError CGDisplayRemoveReconfigurationCallback(CGDisplayReconfigurationCallBack callback,
                                               void* user_info) {
  return Notices::Get().Remove(Notices::Get().reconfigure_, callback, user_info)
             ? kCGErrorSuccess
             : kCGErrorIllegalArgument;
}

// These run the callbacks on the calling thread, with no event from the server needed.
void BeginDisplayReconfigurationForTesting() { Notices::Get().Reconfigure(true); }
void EndDisplayReconfigurationForTesting() { Notices::Get().Reconfigure(false); }

}  // namespace platform
