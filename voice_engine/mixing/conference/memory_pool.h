// A pool of reusable objects (audio frames) that grows by its initial size
// when empty and keeps at most twice that many free.
#pragma once

#include <cstdint>
#include <list>
#include <mutex>

namespace TavixRTC {

template <class T>
class MemoryPool {
 public:
  static int CreateMemoryPool(MemoryPool*& pool, uint32_t initial) {
    pool = new MemoryPool(initial);
    return 0;
  }
  // The owner has returned every object before.
  static int DeleteMemoryPool(MemoryPool*& pool) {
    if (pool == nullptr) return -1;
    delete pool;
    pool = nullptr;
    return 0;
  }

  int PopMemory(T*& object) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (terminating_) {
      object = nullptr;
      return -1;
    }
    if (free_.empty()) Grow();
    object = free_.front();
    free_.pop_front();
    out_++;
    return 0;
  }

  int PushMemory(T*& object) {
    if (object == nullptr) return -1;
    std::lock_guard<std::mutex> lock(mutex_);
    out_--;
    if (free_.size() <= 2 * initial_) {
      free_.push_back(object);
    } else {
      delete object;
      created_--;
    }
    object = nullptr;
    return 0;
  }

  uint32_t created() const { return created_; }
  uint32_t handed_out() const { return out_; }

 private:
  explicit MemoryPool(uint32_t initial) : initial_(initial) { Grow(); }
  ~MemoryPool() {
    std::lock_guard<std::mutex> lock(mutex_);
    terminating_ = true;
    for (T* t : free_) delete t;
    free_.clear();
  }
  void Grow() {
    for (uint32_t i = 0; i < initial_; i++) free_.push_back(new T());
    created_ += initial_;
  }

  std::mutex mutex_;
  bool terminating_ = false;
  std::list<T*> free_;
  uint32_t initial_;
  uint32_t created_ = 0;
  uint32_t out_ = 0;
};

}  // namespace TavixRTC
