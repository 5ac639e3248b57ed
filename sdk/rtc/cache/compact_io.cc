#include "sdk/rtc/cache/compact_io.h"

#include <limits>

namespace tavix {
namespace rtc {
namespace cache {
namespace detail {

std::shared_ptr<Buffer> reading_buffer(const std::string& bytes, const ReadLimits& limits) {
  // The transport refuses to hand out more than its message size; it must
  // allow what the caller allows, and the recursion limit stays Thrift's.
  size_t allowed = limits.maxBytes;
  if (allowed > static_cast<size_t>(std::numeric_limits<int>::max())) allowed = std::numeric_limits<int>::max();
  auto config = std::make_shared<apache::thrift::TConfiguration>(static_cast<int>(allowed));
  // The buffer only observes the caller's bytes, which outlive the read.
  return std::make_shared<Buffer>(reinterpret_cast<uint8_t*>(const_cast<char*>(bytes.data())),
                                  static_cast<uint32_t>(bytes.size()), Buffer::OBSERVE, config);
}

}  // namespace detail
}  // namespace cache
}  // namespace rtc
}  // namespace tavix
