// Descriptor of a buffer a capturer's caller provides. It frees nothing
// itself; a kind that owns its buffer frees it in its own destructor.
#pragma once

#include <cstddef>
#include <cstdint>

namespace TavixRTC {

class SharedMemory {
 public:
  SharedMemory(void* data, size_t size, int32_t handle, int32_t id)
      : data_(data), size_(size), handle_(handle), id_(id) {}
  virtual ~SharedMemory() {}
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;

  void* data() const { return data_; }
  size_t size() const { return size_; }
  int32_t handle() const { return handle_; }
  int32_t id() const { return id_; }

 private:
  void* const data_;
  const size_t size_;
  const int32_t handle_;
  const int32_t id_;
};

}  // namespace TavixRTC
