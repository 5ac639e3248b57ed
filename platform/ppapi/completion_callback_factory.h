// Makes completion callbacks that call a member function of one object and
// are cancelled when the factory goes (or CancelAll runs): a cancelled
// callback still runs on the loop, frees its bound arguments and calls
// nothing.
#pragma once

#include <memory>
#include <mutex>
#include <tuple>
#include <utility>

#include "platform/ppapi/core.h"

namespace pp {

// NewCallback may be called on any thread.
struct ThreadSafeThreadTraits {
  using Lock = std::mutex;
};

// NewCallback, CancelAll and the callbacks share one thread.
struct NonThreadSafeThreadTraits {
  struct Lock {
    void lock() {}
    void unlock() {}
  };
};

template <typename T, typename ThreadTraits = NonThreadSafeThreadTraits>
class CompletionCallbackFactory {
 public:
  explicit CompletionCallbackFactory(T* object = nullptr) { Initialize(object); }
  ~CompletionCallbackFactory() { CancelAll(); }
  CompletionCallbackFactory(const CompletionCallbackFactory&) = delete;
  CompletionCallbackFactory& operator=(const CompletionCallbackFactory&) = delete;

  void Initialize(T* object) {
    std::lock_guard<typename ThreadTraits::Lock> guard(lock_);
    back_ = std::make_shared<BackPointer>(object);
  }

  void CancelAll() {
    std::lock_guard<typename ThreadTraits::Lock> guard(lock_);
    if (!back_) return;
    // Pending callbacks keep the old back pointer; they find no object in it.
    std::shared_ptr<BackPointer> old = std::move(back_);
    T* object;
    {
      std::lock_guard<typename ThreadTraits::Lock> inner(old->lock);
      object = old->object;
      old->object = nullptr;
    }
    back_ = std::make_shared<BackPointer>(object);
  }

  // |method| is void (T::*)(int32_t result, Args...); the arguments are kept
  // (by value) until the callback has run.
  template <typename Method, typename... Args>
  CompletionCallback NewCallback(Method method, Args&&... args) {
    std::shared_ptr<BackPointer> back;
    {
      std::lock_guard<typename ThreadTraits::Lock> guard(lock_);
      back = back_;
    }
    auto* data = new Bound<Method, std::decay_t<Args>...>(std::move(back), method,
                                                          std::forward<Args>(args)...);
    return CompletionCallback(&Thunk, data);
  }

 private:
  struct BackPointer {
    explicit BackPointer(T* o) : object(o) {}
    typename ThreadTraits::Lock lock;
    T* object;
  };

  struct BoundBase {
    virtual ~BoundBase() = default;
    virtual void Run(int32_t result) = 0;
  };

  template <typename Method, typename... Args>
  struct Bound : BoundBase {
    Bound(std::shared_ptr<BackPointer> b, Method m, Args... a)
        : back(std::move(b)), method(m), args(std::move(a)...) {}
    void Run(int32_t result) override {
      T* object;
      {
        std::lock_guard<typename ThreadTraits::Lock> guard(back->lock);
        object = back->object;
      }
      if (object == nullptr) return;
      std::apply([&](auto&... a) { (object->*method)(result, a...); }, args);
    }
    std::shared_ptr<BackPointer> back;
    Method method;
    std::tuple<Args...> args;
  };

  static void Thunk(void* user_data, int32_t result) {
    std::unique_ptr<BoundBase> bound(static_cast<BoundBase*>(user_data));
    bound->Run(result);
  }

  typename ThreadTraits::Lock lock_;
  std::shared_ptr<BackPointer> back_;
};

}  // namespace pp
