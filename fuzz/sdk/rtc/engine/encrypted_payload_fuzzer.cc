// Received media payloads into the packet decryption: the header, the
// ciphertext and the checksum all come from the network. An input is the
// packet's own sequence number (two bytes, big-endian), then its payload.
#include <cstddef>
#include <cstdint>

#include "fuzz/sdk/rtc/engine/fuzz_packet_encryption.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavix::rtc;
  static fuzzing::EncryptionSetup* setup = new fuzzing::EncryptionSetup();
  if (size < 2) return 0;
  audio_packet_t audio;
  audio.uid = 5;
  audio.vad = 1;
  audio.sequence = static_cast<uint16_t>(data[0] << 8 | data[1]);
  audio.payload.assign(reinterpret_cast<const char*>(data) + 2, size - 2);
  size_t before = audio.payload.size();
  setup->filter->onFilterAudioPacket(audio);
  if (audio.payload.size() > before) __builtin_trap();
  video_packet_t video;
  video.uid = 5;
  video.sequence = audio.sequence;
  video.payload.assign(reinterpret_cast<const char*>(data) + 2, size - 2);
  setup->filter->onFilterVideoPacket(video);
  return 0;
}
