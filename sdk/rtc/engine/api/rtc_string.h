// The string object that engine operations hand out, and the holder that
// releases it.
#pragma once

#include <cstddef>
#include <string>

namespace tavix {
namespace util {

class IString {
 public:
  virtual bool empty() const = 0;
  // Terminated by a zero byte.
  virtual const char* c_str() = 0;
  // The same pointer as c_str().
  virtual const char* data() = 0;
  virtual size_t length() = 0;
  // Deletes the object.
  virtual void release() = 0;

 protected:
  virtual ~IString() {}
};

// Holds one object with a release() operation and releases it when it is
// replaced or destroyed.
template <typename T>
class AutoPtr {
 public:
  AutoPtr() = default;
  explicit AutoPtr(T* p) : ptr_(p) {}
  ~AutoPtr() { reset(); }
  AutoPtr(const AutoPtr&) = delete;
  AutoPtr& operator=(const AutoPtr&) = delete;
  AutoPtr(AutoPtr&& other) noexcept : ptr_(other.ptr_) { other.ptr_ = nullptr; }
  AutoPtr& operator=(AutoPtr&& other) noexcept {
    if (this != &other) {
      reset(other.ptr_);
      other.ptr_ = nullptr;
    }
    return *this;
  }

  // Releases the object held before (unless it is |p| itself) and takes |p|.
  void reset(T* p = nullptr) {
    if (ptr_ == p) return;
    T* old = ptr_;
    ptr_ = p;
    if (old != nullptr) old->release();
  }
  // Gives the object up without releasing it.
  T* detach() {
    T* p = ptr_;
    ptr_ = nullptr;
    return p;
  }
  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  T& operator*() const { return *ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }

 private:
  T* ptr_ = nullptr;
};

// The engine's string object; the receiver frees it with release().
class RtcString : public IString {
 public:
  RtcString() = default;
  explicit RtcString(std::string text) : text_(std::move(text)) {}
  RtcString(const char* text, size_t length) : text_(text, length) {}

  bool empty() const override { return text_.empty(); }
  const char* c_str() override { return text_.c_str(); }
  const char* data() override { return text_.c_str(); }
  size_t length() override { return text_.size(); }
  void release() override { delete this; }

 private:
  ~RtcString() override = default;
  std::string text_;
};

}  // namespace util
}  // namespace tavix
