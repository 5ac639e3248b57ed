#include "modules/audio_coding/netjitter/random_vector.h"

namespace TavixRTC {

void RandomVector::Reset() {
  seed_ = 777;
  seed_increment_ = 1;
}

void RandomVector::Generate(size_t length, int16_t* output) {
  for (size_t i = 0; i < length; ++i) {
    seed_ += seed_increment_;
    output[i] = kRandomTable[seed_ & (kRandomTableSize - 1)];
  }
}

void RandomVector::IncreaseSeedIncrement(int16_t increase_by) {
  seed_increment_ = (seed_increment_ + static_cast<uint32_t>(increase_by)) & (kRandomTableSize - 1);
}

}  // namespace TavixRTC
