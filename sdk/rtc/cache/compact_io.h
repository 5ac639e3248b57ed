// Reading and writing one Thrift structure in the compact protocol, in memory,
// with the read limits each caller chooses. Thrift failures never escape:
// they come back as false.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <thrift/TConfiguration.h>
#include <thrift/protocol/TCompactProtocol.h>
#include <thrift/transport/TBufferTransports.h>

namespace tavix {
namespace rtc {
namespace cache {

struct ReadLimits {
  size_t maxBytes;         // bytes handed to the reader at most
  int32_t maxString;       // bytes of one string or binary field
  int32_t maxContainer;    // elements of one list, set or map
};

// What the cache files allow: files are small, and a damaged length must not
// make the reader reserve gigabytes.
constexpr ReadLimits kCacheFileLimits{128u << 20, 1 << 20, 100000};

namespace detail {
// A memory buffer that holds every size the data claims against the bytes
// still unread. Thrift's own check compares with the message size allowed,
// not with what is there, so a list of a few bytes claiming a hundred
// thousand elements had them all made before the first was read.
class Buffer : public apache::thrift::transport::TMemoryBuffer {
 public:
  using TMemoryBuffer::TMemoryBuffer;
  // Throws unless |bytes| are still unread. (Thrift's own check, which its
  // protocol also calls after a string is read, stays as it is.)
  void requireUnread(long int bytes) const;
  // Up to |n| unread bytes copied to |out|, none consumed.
  uint32_t copyUnread(uint8_t* out, uint32_t n) const;
};

class Protocol : public apache::thrift::protocol::TCompactProtocolT<Buffer> {
 public:
  explicit Protocol(std::shared_ptr<Buffer> buffer)
      : TCompactProtocolT<Buffer>(buffer), buffer_(buffer.get()) {}
  Protocol(std::shared_ptr<Buffer> buffer, int32_t string_limit, int32_t container_limit)
      : TCompactProtocolT<Buffer>(buffer, string_limit, container_limit), buffer_(buffer.get()) {}

  // Every element takes one byte at least (an empty structure its stop
  // byte), though Thrift counts a structure as none.
  void checkReadBytesAvailable(apache::thrift::protocol::TSet& set) override;
  void checkReadBytesAvailable(apache::thrift::protocol::TList& list) override;
  void checkReadBytesAvailable(apache::thrift::protocol::TMap& map) override;
  // Thrift reserves a string's claimed length before it reads the bytes.
  uint32_t readString_virt(std::string& str) override;
  uint32_t readBinary_virt(std::string& str) override;

 private:
  void checkElements(int64_t count, int element_bytes);
  void checkStringLength();
  Buffer* buffer_;
};

std::shared_ptr<Buffer> reading_buffer(const std::string& bytes, const ReadLimits& limits);
}  // namespace detail

// The structure's compact encoding into |out|; false when Thrift refuses it.
template <typename T>
bool encodeCompact(const T& value, std::string* out) {
  try {
    auto buffer = std::make_shared<detail::Buffer>();
    detail::Protocol protocol(buffer);
    value.write(&protocol);
    *out = buffer->getBufferAsString();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Reads one structure from the start of |bytes|; bytes behind its end marker
// are ignored. On any failure (empty or short input, damaged data, a limit
// passed, a string or container claiming more than the bytes left) |value| is a fresh default structure and false comes back: never a
// half-read one.
template <typename T>
bool decodeCompact(const std::string& bytes, const ReadLimits& limits, T* value) {
  T fresh;
  bool ok = false;
  if (!bytes.empty() && bytes.size() <= limits.maxBytes) {
    try {
      auto buffer = detail::reading_buffer(bytes, limits);
      detail::Protocol protocol(buffer, limits.maxString, limits.maxContainer);
      ok = fresh.read(&protocol) != 0;
    } catch (const std::exception&) {
      ok = false;
    }
  }
  if (!ok) fresh = T();
  using std::swap;
  swap(*value, fresh);
  return ok;
}

}  // namespace cache
}  // namespace rtc
}  // namespace tavix
