// An owned byte block with a size and a capacity.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace TavixRTC {

class Buffer {
 public:
  Buffer() : size_(0), capacity_(0) {}
  // Contents not set.
  explicit Buffer(size_t size) : Buffer(size, size) {}
  // Capacity: the larger of the two.
  Buffer(size_t size, size_t capacity)
      : size_(size),
        capacity_(capacity > size ? capacity : size),
        data_(capacity_ ? new uint8_t[capacity_] : nullptr) {}
  Buffer(Buffer&& other) noexcept
      : size_(other.size_), capacity_(other.capacity_), data_(std::move(other.data_)) {
    other.size_ = 0;
    other.capacity_ = 0;
  }
  Buffer& operator=(Buffer&& other) noexcept {
    size_ = other.size_;
    capacity_ = other.capacity_;
    data_ = std::move(other.data_);
    other.size_ = 0;
    other.capacity_ = 0;
    return *this;
  }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  const uint8_t* data() const { return data_.get(); }
  uint8_t* data() { return data_.get(); }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }

 private:
  size_t size_;
  size_t capacity_;
  std::unique_ptr<uint8_t[]> data_;
};

}  // namespace TavixRTC
