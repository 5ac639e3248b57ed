// What both backends of the hardware audio layer share about properties: copying
// a property's value out to the caller, and the listeners with the notification
// thread that calls them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/coreaudio/audio_hardware.h"

namespace platform {
namespace coreaudio {

inline OSStatus CopyOut(const void* value, UInt32 size, UInt32* ioDataSize, void* outData) {
  if (*ioDataSize < size) return kAudioHardwareBadPropertySizeError;
  if (size > 0) memcpy(outData, value, size);
  *ioDataSize = size;
  return kAudioHardwareNoError;
}

// A string property: cut to the caller's room, always terminated.
inline OSStatus CopyString(const std::string& s, UInt32* ioDataSize, void* outData) {
  if (*ioDataSize == 0) return kAudioHardwareBadPropertySizeError;
  UInt32 n = static_cast<UInt32>(s.size());
  if (n > *ioDataSize - 1) n = *ioDataSize - 1;
  memcpy(outData, s.data(), n);
  static_cast<char*>(outData)[n] = 0;
  *ioDataSize = n + 1;
  return kAudioHardwareNoError;
}

// Property listeners and their notification thread. Listeners run on that
// thread, never under the notifier's locks, so a listener may call back into
// the layer. The thread starts with the first notification and lives as long
// as the process: its owner is never destroyed.
class PropertyNotifier {
 public:
  void Add(AudioObjectID object, const AudioObjectPropertyAddress& address,
           AudioObjectPropertyListenerProc proc, void* client) {
    std::lock_guard<std::mutex> lock(listenerMutex_);
    listeners_.push_back({object, address, proc, client});
  }

  // False when no such listener was added. Otherwise a call of a listener in
  // progress has ended when this returns (unless this is that call), so its
  // client may be freed.
  bool Remove(AudioObjectID object, const AudioObjectPropertyAddress& address,
              AudioObjectPropertyListenerProc proc, void* client) {
    bool found = false;
    {
      std::lock_guard<std::mutex> lock(listenerMutex_);
      for (auto it = listeners_.begin(); it != listeners_.end(); ++it) {
        if (it->object == object && it->address.mSelector == address.mSelector &&
            it->address.mScope == address.mScope && it->proc == proc && it->client == client) {
          listeners_.erase(it);
          found = true;
          break;
        }
      }
    }
    if (!found) return false;
    std::unique_lock<std::mutex> lock(queueMutex_);
    if (std::this_thread::get_id() != deliveryThread_) {
      queueChanged_.wait(lock, [this] { return !inDelivery_; });
    }
    return true;
  }

  void RemoveAll() {
    std::lock_guard<std::mutex> lock(listenerMutex_);
    listeners_.clear();
  }

  void Notify(AudioObjectID object, AudioObjectPropertySelector selector,
              AudioObjectPropertyScope scope) {
    std::lock_guard<std::mutex> lock(queueMutex_);
    if (!threadStarted_) {
      threadStarted_ = true;
      std::thread([this] { Deliver(); }).detach();
    }
    queue_.push_back({object, {selector, scope, kAudioObjectPropertyElementMaster}});
    queued_++;
    queueChanged_.notify_all();
  }

  // Returns once every notification queued before the call has been delivered.
  void WaitDelivered() {
    std::unique_lock<std::mutex> lock(queueMutex_);
    const uint64_t target = queued_;
    queueChanged_.wait(lock, [&] { return delivered_ >= target; });
  }

  // Returns once nothing is queued or being delivered (at once on the
  // notification thread itself).
  void WaitIdle() {
    std::unique_lock<std::mutex> lock(queueMutex_);
    if (std::this_thread::get_id() == deliveryThread_) return;
    queueChanged_.wait(lock, [this] { return !inDelivery_ && queue_.empty(); });
  }

 private:
  static constexpr UInt32 kWildcard = AudioFourCC("****");

  struct Listener {
    AudioObjectID object;
    AudioObjectPropertyAddress address;
    AudioObjectPropertyListenerProc proc;
    void* client;
  };
  struct Notification {
    AudioObjectID object;
    AudioObjectPropertyAddress address;
  };

  void Deliver() {
    for (;;) {
      Notification n;
      {
        std::unique_lock<std::mutex> lock(queueMutex_);
        queueChanged_.wait(lock, [this] { return !queue_.empty(); });
        n = queue_.front();
        queue_.pop_front();
        deliveryThread_ = std::this_thread::get_id();
        inDelivery_ = true;
      }
      std::vector<Listener> matching;
      {
        std::lock_guard<std::mutex> lock(listenerMutex_);
        for (const Listener& l : listeners_) {
          if (l.object != n.object) continue;
          if (l.address.mSelector != n.address.mSelector && l.address.mSelector != kWildcard) {
            continue;
          }
          if (l.address.mScope != n.address.mScope && l.address.mScope != kWildcard &&
              n.address.mScope != kAudioObjectPropertyScopeGlobal) {
            continue;
          }
          matching.push_back(l);
        }
      }
      for (const Listener& l : matching) l.proc(n.object, 1, &n.address, l.client);
      std::lock_guard<std::mutex> lock(queueMutex_);
      inDelivery_ = false;
      delivered_++;
      queueChanged_.notify_all();
    }
  }

  std::mutex listenerMutex_;
  std::vector<Listener> listeners_;

  std::mutex queueMutex_;
  std::condition_variable queueChanged_;
  std::deque<Notification> queue_;
  uint64_t queued_ = 0, delivered_ = 0;
  bool inDelivery_ = false;  // a listener is being called
  std::thread::id deliveryThread_;
  bool threadStarted_ = false;
};

}  // namespace coreaudio
}  // namespace platform
