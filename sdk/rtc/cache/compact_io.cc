#include "sdk/rtc/cache/compact_io.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace tavix {
namespace rtc {
namespace cache {
namespace detail {

using apache::thrift::protocol::TProtocolException;
using apache::thrift::transport::TTransportException;

void Buffer::requireUnread(long int bytes) const {
  if (bytes < 0 || static_cast<unsigned long>(bytes) > available_read())
    throw TTransportException(TTransportException::END_OF_FILE, "claims more bytes than are left");
}

uint32_t Buffer::copyUnread(uint8_t* out, uint32_t n) const {
  n = std::min(n, available_read());
  if (n > 0) std::memcpy(out, rBase_, n);
  return n;
}

void Protocol::checkElements(int64_t count, int element_bytes) {
  buffer_->requireUnread(static_cast<long int>(count * std::max(element_bytes, 1)));
}

void Protocol::checkReadBytesAvailable(apache::thrift::protocol::TSet& set) {
  checkElements(set.size_, getMinSerializedSize(set.elemType_));
}

void Protocol::checkReadBytesAvailable(apache::thrift::protocol::TList& list) {
  checkElements(list.size_, getMinSerializedSize(list.elemType_));
}

void Protocol::checkReadBytesAvailable(apache::thrift::protocol::TMap& map) {
  checkElements(map.size_, getMinSerializedSize(map.keyType_) + getMinSerializedSize(map.valueType_));
}

// The length comes first as an unsigned varint of up to five bytes.
void Protocol::checkStringLength() {
  uint8_t head[5];
  const uint32_t n = buffer_->copyUnread(head, sizeof(head));
  uint64_t length = 0;
  for (uint32_t i = 0; i < n; i++) {
    length |= static_cast<uint64_t>(head[i] & 0x7f) << (7 * i);
    if (!(head[i] & 0x80)) {
      if (length > buffer_->available_read() - (i + 1))
        throw TProtocolException(TProtocolException::SIZE_LIMIT, "string claims more bytes than are left");
      return;
    }
  }
  // A varint cut short or too long: the protocol's own read reports it.
}

uint32_t Protocol::readString_virt(std::string& str) {
  checkStringLength();
  return TCompactProtocolT<Buffer>::readString_virt(str);
}

uint32_t Protocol::readBinary_virt(std::string& str) {
  checkStringLength();
  return TCompactProtocolT<Buffer>::readBinary_virt(str);
}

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
