// A text handed out of the media engine: the receiver frees it with release()
// and never with delete, so the allocation stays on the media engine's side.
#pragma once

#include <cstddef>
#include <string>

namespace tavix {
namespace media {
namespace util {

class IString {
 public:
  virtual bool empty() const = 0;
  virtual const char* c_str() const = 0;
  virtual const char* data() const = 0;
  virtual size_t length() const = 0;
  virtual void release() = 0;

 protected:
  virtual ~IString() {}
};

// Owns a copy of the text it was made with.
class CheString : public IString {
 public:
  explicit CheString(const char* text) : text_(text != nullptr ? text : "") {}
  explicit CheString(std::string text) : text_(std::move(text)) {}
  bool empty() const override { return text_.empty(); }
  const char* c_str() const override { return text_.c_str(); }
  const char* data() const override { return text_.c_str(); }
  size_t length() const override { return text_.size(); }
  void release() override { delete this; }

 private:
  ~CheString() override = default;
  std::string text_;
};

// Holds one IString and releases it; assigning the held object again keeps it.
template <typename T>
class AutoPtr {
 public:
  AutoPtr() = default;
  explicit AutoPtr(T* p) : p_(p) {}
  ~AutoPtr() { reset(nullptr); }
  AutoPtr(const AutoPtr&) = delete;
  AutoPtr& operator=(const AutoPtr&) = delete;
  void reset(T* p) {
    if (p_ != nullptr && p_ != p) p_->release();
    p_ = p;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

}  // namespace util
}  // namespace media
}  // namespace tavix
