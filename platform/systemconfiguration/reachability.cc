/*
 * Keeps reachability targets and tells them about network changes from one background thread. A
 * target holds just a kind, chosen at creation, and SCNetworkReachabilityGetFlags() computes the
 * answer for that kind from the current interfaces and routes. The Notifier starts its thread with
 * the first scheduled target and stops it with the last; rtnetlink messages or a write to an
 * eventfd wake it, and it then calls the targets' callbacks. Two locks cooperate: dispatch_mutex_
 * covers a round of callbacks and mutex_ the bookkeeping, taken in that order when both are
 * needed.
 */
#include "platform/systemconfiguration/reachability.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "platform/mach/mach.h"
#include "platform/systemconfiguration/network_environment.h"

// The kind is fixed when the target is made. The info pointer is stored as given and handed back
// to the callback.
struct platform::SCNetworkReachability {
  enum Kind { kInternet, kLinkLocal, kLoopback } kind = kInternet;
  SCNetworkReachabilityCallBack callback = nullptr;
  void* info = nullptr;
};

namespace platform {
namespace {

std::mutex g_hooks_mutex;
// An optional is not atomic, so this hook needs g_hooks_mutex where the plain switches below do
// without it.
std::optional<SCNetworkReachabilityFlags> g_forced_flags;
std::atomic<bool> g_read_fails{false};
std::atomic<bool> g_creation_fails{false};
std::atomic<bool> g_scheduling_fails{false};

// Changes of the network come in bursts (an address, then its routes); one
// callback per burst is enough.
constexpr int kSettleMs = 100;

class Notifier {
 public:
  ~Notifier() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The flag has to be set before the wake, or the thread could wake, see no reason to stop and
    // go back to sleep.
    stop_ = true;
    lock.unlock();
    wake_now();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
    if (wake_fd_ >= 0) close(wake_fd_);
  }

  bool schedule(SCNetworkReachabilityRef target) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (scheduled_.count(target) != 0) return false;
    // The eventfd is made once and reused by later threads; it is closed in the destructor.
    if (wake_fd_ < 0) wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) return false;
    // A thread that was stopped from inside a callback has ended with nobody to join it. It must
    // be joined here, because assigning a new thread to a joinable std::thread ends the process.
    if (thread_.joinable() && exited_) {
      lock.unlock();
      thread_.join();
      lock.lock();
    }
    scheduled_.insert(target);
    // Also revives a thread that was told to stop but has not looked yet: a callback that
    // unschedules the last target and schedules another keeps the same thread running.
    stop_ = false;
    if (!thread_.joinable()) {
      exited_ = false;
      thread_ = std::thread([this] { run(); });
    }
    return true;
  }

  bool unschedule(SCNetworkReachabilityRef target) {
    // Taking this lock waits for a running round of callbacks to finish. It is recursive so that a
    // callback, which already runs under it, can unschedule its own target.
    std::unique_lock<std::recursive_mutex> dispatching(dispatch_mutex_);
    std::unique_lock<std::mutex> lock(mutex_);
    if (scheduled_.erase(target) == 0) return false;
    if (!scheduled_.empty()) return true;
    stop_ = true;
    if (thread_.get_id() == std::this_thread::get_id()) return true;  // ends after this callback
    // Both locks must be free before the join below, since the ending thread needs mutex_ to see
    // stop_ and may need dispatch_mutex_ to leave dispatch().
    lock.unlock();
    dispatching.unlock();
    wake_now();
    // The notifier may already have been restarted by another thread; only
    // join a thread that is really stopping.
    std::unique_lock<std::mutex> again(mutex_);
    if (stop_ && thread_.joinable()) {
      // Moved out under the lock and joined without it; waiting with mutex_ held would block the
      // thread that is being waited for.
      std::thread ending = std::move(thread_);
      again.unlock();
      ending.join();
    }
    return true;
  }

  // Only scheduled targets hear a change: a wake with none would linger and
  // reach targets scheduled later.
  void wake() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (scheduled_.empty()) return;
    }
    wake_now();
  }

  void wake_now() {
    if (wake_fd_ < 0) return;
    // The eventfd adds up writes until it is read, so three wakes before the thread looks give one
    // read of 3 and a single dispatch.
    uint64_t one = 1;
    ssize_t n = write(wake_fd_, &one, sizeof(one));
    (void)n;
  }

 private:
  static int open_netlink() {
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0) return -1;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }

  // The messages are thrown away unread: the fact that something changed is enough, as the flags
  // are computed afresh. MSG_DONTWAIT ends the loop once the queue is empty.
  static void drain(int fd) {
    char buffer[8192];
    while (recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT) > 0) {
    }
  }

  void run() {
    SetCurrentThreadName("ReachabilityNotifier");
    // Without rtnetlink the thread still serves the test notifications.
    int netlink = open_netlink();
    for (;;) {
      {
        // stop_ is checked before each poll, and exited_ is set under the same lock, so schedule()
        // sees either a thread it can revive or one it must join.
        std::lock_guard<std::mutex> lock(mutex_);
        if (stop_) {
          exited_ = true;
          break;
        }
      }
      pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {netlink, POLLIN, 0}};
      int ready = poll(fds, netlink >= 0 ? 2 : 1, -1);
      // A poll broken off, for example by a signal, leads back through the stop_ check.
      if (ready < 0) continue;
      if (fds[0].revents & POLLIN) {
        uint64_t count;
        ssize_t n = read(wake_fd_, &count, sizeof(count));
        (void)n;
      }
      if (netlink >= 0 && (fds[1].revents & POLLIN)) {
        drain(netlink);
        // Waits for 100 ms of quiet. If the address follows at 40 ms and the route at 90 ms, two
        // rounds drain them, the third times out and one report goes out at about 190 ms. Ten
        // rounds bound the wait to about a second.
        pollfd more = {netlink, POLLIN, 0};
        // A network that never settles is still reported now and then.
        for (int round = 0; round < 10 && poll(&more, 1, kSettleMs) > 0; ++round) drain(netlink);
      }
      dispatch();
    }
    if (netlink >= 0) close(netlink);
  }

  void dispatch() {
    std::lock_guard<std::recursive_mutex> dispatching(dispatch_mutex_);
    std::set<SCNetworkReachabilityRef> targets;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stop_) return;
      // The copy lets callbacks schedule and unschedule while the loop runs; a target added during
      // the round is first called in the next one.
      targets = scheduled_;
    }
    for (SCNetworkReachabilityRef target : targets) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // This must come before the target is touched, because a target released by an earlier
        // callback has been deleted.
        if (scheduled_.count(target) == 0) continue;  // taken back by an earlier callback
      }
      SCNetworkReachabilityFlags flags = 0;
      if (target->callback == nullptr || !SCNetworkReachabilityGetFlags(target, &flags)) continue;
      // Called without mutex_, which schedule() and unschedule() lock themselves. The target is
      // not used after the call, so it may be released from within its own callback.
      target->callback(target, flags, target->info);
    }
  }

  std::mutex mutex_;
  // Held while callbacks run, so a target taken back never hears another.
  std::recursive_mutex dispatch_mutex_;
  std::set<SCNetworkReachabilityRef> scheduled_;
  std::thread thread_;
  bool stop_ = false;
  bool exited_ = false;
  std::atomic<int> wake_fd_{-1};
};

Notifier& notifier() {
  static Notifier instance;
  return instance;
}

SCNetworkReachabilityRef make_target(SCNetworkReachability::Kind kind) {
  if (g_creation_fails.load()) return nullptr;
  auto* target = new SCNetworkReachability();
  target->kind = kind;
  return target;
}

}  // namespace

SCNetworkReachabilityRef SCNetworkReachabilityCreateWithName(const char* name) {
  if (name == nullptr || *name == '\0') return nullptr;
  std::string host(name);
  // The name is not looked up; the exact text decides.
  if (host == "localhost") return make_target(SCNetworkReachability::kLoopback);
  return make_target(SCNetworkReachability::kInternet);
}

SCNetworkReachabilityRef SCNetworkReachabilityCreateWithAddress(const sockaddr* address) {
  if (address == nullptr) return nullptr;
  if (address->sa_family == AF_INET) {
    uint32_t ip = ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
    if ((ip >> 16) == 0xA9FE) return make_target(SCNetworkReachability::kLinkLocal);  // 169.254/16
    if ((ip >> 24) == 127) return make_target(SCNetworkReachability::kLoopback);
    return make_target(SCNetworkReachability::kInternet);
  }
  if (address->sa_family == AF_INET6) {
    const in6_addr& ip = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    if (IN6_IS_ADDR_LOOPBACK(&ip)) return make_target(SCNetworkReachability::kLoopback);
    if (IN6_IS_ADDR_LINKLOCAL(&ip)) return make_target(SCNetworkReachability::kLinkLocal);
    return make_target(SCNetworkReachability::kInternet);
  }
  return nullptr;
}

void SCNetworkReachabilityRelease(SCNetworkReachabilityRef target) {
  if (target == nullptr) return;
  // Unscheduling first waits out a running round of callbacks, so the delete cannot pull the
  // target away from the notifier thread. For a target that was not scheduled the false result
  // does not matter.
  notifier().unschedule(target);
  delete target;
}

bool SCNetworkReachabilitySetCallback(SCNetworkReachabilityRef target, SCNetworkReachabilityCallBack callback,
                                      const SCNetworkReachabilityContext* context) {
  if (target == nullptr) return false;
  target->callback = callback;
  // Just the info pointer is taken from the context. Its retain and release functions are not
  // called, so the caller keeps info alive for as long as the callback can run.
  target->info = (callback != nullptr && context != nullptr) ? context->info : nullptr;
  return true;
}

bool SCNetworkReachabilityGetFlags(SCNetworkReachabilityRef target, SCNetworkReachabilityFlags* flags) {
  // The failing-read hook is tested first and so wins over forced flags.
  if (target == nullptr || flags == nullptr || g_read_fails.load()) return false;
  {
    std::lock_guard<std::mutex> lock(g_hooks_mutex);
    if (g_forced_flags) {
      *flags = *g_forced_flags;
      return true;
    }
  }
  // Flags of 0 with a true result mean that the target is known to be unreachable, which differs
  // from a failed read. The hooks' lock is already released while the network is examined.
  switch (target->kind) {
    case SCNetworkReachability::kLoopback:
      *flags = kSCNetworkReachabilityFlagsReachable | kSCNetworkReachabilityFlagsIsLocalAddress |
               kSCNetworkReachabilityFlagsIsDirect;
      break;
    case SCNetworkReachability::kLinkLocal:
      *flags = 0;
      // A link-local address needs no route, just a network port that is up and has an IPv4
      // address.
      if (HasLanIpv4Address()) *flags = kSCNetworkReachabilityFlagsReachable | kSCNetworkReachabilityFlagsIsDirect;
      break;
    case SCNetworkReachability::kInternet:
      *flags = 0;
      if (HasDefaultRoute()) *flags = kSCNetworkReachabilityFlagsReachable;
      break;
  }
  return true;
}

bool SCNetworkReachabilityScheduleWithRunLoop(SCNetworkReachabilityRef target) {
  if (target == nullptr || g_scheduling_fails.load()) return false;
  return notifier().schedule(target);
}

bool SCNetworkReachabilityUnscheduleFromRunLoop(SCNetworkReachabilityRef target) {
  if (target == nullptr) return false;
  return notifier().unschedule(target);
}

void SetReachabilityFlagsForTesting(std::optional<SCNetworkReachabilityFlags> flags) {
  std::lock_guard<std::mutex> lock(g_hooks_mutex);
  // Changes later answers without waking the notifier; NotifyReachabilityTargets() makes scheduled
  // targets hear of it.
  g_forced_flags = flags;
}

void SetReachabilityReadFailsForTesting(bool fails) { g_read_fails.store(fails); }
void SetReachabilityCreationFailsForTesting(bool fails) { g_creation_fails.store(fails); }
void SetReachabilitySchedulingFailsForTesting(bool fails) { g_scheduling_fails.store(fails); }

void NotifyReachabilityTargets() { notifier().wake(); }

}  // namespace platform
