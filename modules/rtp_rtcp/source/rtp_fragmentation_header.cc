#include <cstring>

#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"

namespace TavixRTC {

namespace {

// A new array of |size| entries holding the first |keep| entries of |old|
// (when there is one) and zeros behind them; |old| is freed.
template <typename T>
T* Regrow(T* old, uint16_t keep, uint16_t size) {
  T* grown = new T[size]();
  if (old != nullptr) {
    memcpy(grown, old, sizeof(T) * keep);
    delete[] old;
  }
  return grown;
}

template <typename T>
void CopyArray(T** to, const T* from, uint16_t size, bool reallocate) {
  if (reallocate) {
    delete[] * to;
    *to = nullptr;
  }
  if (from == nullptr) return;
  // An array this header lacks is made, so the copy is whole.
  if (*to == nullptr) *to = new T[size];
  memcpy(*to, from, sizeof(T) * size);
}

}  // namespace

void RTPFragmentationHeader::VerifyAndAllocateFragmentationHeader(uint16_t size) {
  if (size <= fragmentationVectorSize) return;
  const uint16_t keep = fragmentationVectorSize;
  fragmentationOffset = Regrow(fragmentationOffset, keep, size);
  fragmentationLength = Regrow(fragmentationLength, keep, size);
  fragmentationTimeDiff = Regrow(fragmentationTimeDiff, keep, size);
  fragmentationPlType = Regrow(fragmentationPlType, keep, size);
  fragmentationVectorSize = size;
}

void RTPFragmentationHeader::CopyFrom(const RTPFragmentationHeader& other) {
  if (&other == this) return;
  const uint16_t size = other.fragmentationVectorSize;
  // Arrays of the same size are reused; an array the other lacks stays as it
  // is then, as only the arrays the other has are copied.
  const bool reallocate = size != fragmentationVectorSize;
  CopyArray(&fragmentationOffset, other.fragmentationOffset, size, reallocate);
  CopyArray(&fragmentationLength, other.fragmentationLength, size, reallocate);
  CopyArray(&fragmentationTimeDiff, other.fragmentationTimeDiff, size, reallocate);
  CopyArray(&fragmentationPlType, other.fragmentationPlType, size, reallocate);
  fragmentationVectorSize = size;
}

void RTPFragmentationHeader::Free() {
  delete[] fragmentationOffset;
  delete[] fragmentationLength;
  delete[] fragmentationTimeDiff;
  delete[] fragmentationPlType;
  fragmentationOffset = nullptr;
  fragmentationLength = nullptr;
  fragmentationTimeDiff = nullptr;
  fragmentationPlType = nullptr;
  fragmentationVectorSize = 0;
}

}  // namespace TavixRTC
