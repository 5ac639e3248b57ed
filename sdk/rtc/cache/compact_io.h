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
using Buffer = apache::thrift::transport::TMemoryBuffer;
using Protocol = apache::thrift::protocol::TCompactProtocolT<Buffer>;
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
// passed) |value| is a fresh default structure and false comes back: never a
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
