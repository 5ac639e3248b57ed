// The table that ties header-extension types to their one-byte identifiers
// (1-14). It is walked in ascending identifier order, which is the order of the
// elements in a written extension block.
#pragma once

#include <cstdint>
#include <map>

#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"

namespace TavixRTC {

// Bytes of one element of each type: types 1, 3 and 4 take 4, audio level
// takes no room (it is never written).
uint8_t RtpExtensionLength(RTPExtensionType type);

class RtpHeaderExtensionMap {
 public:
  RtpHeaderExtensionMap() = default;
  ~RtpHeaderExtensionMap() { Erase(); }

  // -1 for an id outside 1-14, or one that holds another type.
  int32_t Register(RTPExtensionType type, uint8_t id);
  // Removes the entry GetId finds; 0 also when the type is absent.
  int32_t Deregister(RTPExtensionType type);
  // The lowest id that holds |type|; -1 when none.
  int32_t GetId(RTPExtensionType type, uint8_t* id) const;
  // -1 when |id| is free.
  int32_t GetType(uint8_t id, RTPExtensionType* type) const;
  // The entries' lengths plus the 4-byte block header; 0 with nothing to write.
  uint16_t GetTotalLengthInBytes() const;
  // Offset of the type's first element inside the block; -1 when absent.
  int32_t GetLengthUntilBlockStartInBytes(RTPExtensionType type) const;
  int32_t Size() const { return static_cast<int32_t>(map_.size()); }
  RTPExtensionType First() const;
  RTPExtensionType Next(RTPExtensionType type) const;
  // Registers every entry of this map in |other|.
  void GetCopy(RtpHeaderExtensionMap* other) const;
  void Erase() { map_.clear(); }

  struct Entry {
    RTPExtensionType type;
    uint8_t length;
  };
  // By ascending id. Writers walk this rather than First/Next, which would
  // cycle for ever over a type registered under two ids.
  const std::map<uint8_t, Entry>& Entries() const { return map_; }

 private:
  std::map<uint8_t, Entry> map_;
};

}  // namespace TavixRTC
