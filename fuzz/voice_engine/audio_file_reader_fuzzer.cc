// The file readers on mutated files: the first byte picks the reader (any
// file libavformat reads, or a G.722.1C frame file at one of its rates
// through a stand-in coder), then come the file bytes behind a u32 length
// and a list of operations: reads, frame and millisecond seeks, rewinds.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "fuzz/temp_file.h"
#include "speech_codecs/g7221c_adapter.h"
#include "voice_engine/mixing/files/audio_file_reader.h"

namespace {

// The handle is a heap int, so that Free has a real allocation to give back for each Create.
int Create(void** h) {
  *h = new int(0);
  return 0;
}
// 24000 gives 30 and 48000 gives 60, so the result follows the rate picked for the reader.
int Init(void*, int rate) { return rate / 800; }
// Writes 640 samples whatever the frame length, so `out` must have room for them. The frame's
// bytes repeat, each in the high half of a sample: a 2-byte frame 01 80 gives 256, -32768, 256 and
// so on. `bytes` is the divisor and must not be 0.
int Decode(void*, const void* frame, int bytes, short* out) {
  const uint8_t* b = static_cast<const uint8_t*>(frame);
  for (int i = 0; i < 640; i++) out[i] = static_cast<short>(b[i % bytes] << 8);
  return 640;
}
int Free(void* h) {
  delete static_cast<int*>(h);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kolvane::fuzz::FuzzInput in(data, size);
  const uint8_t kind = in.Read<uint8_t>();
  const std::vector<uint8_t> file = in.ReadBytes(in.ReadRange(0, 1 << 20));
  const std::string path = kolvane::fuzz::WriteTempFile("audio_file_reader_fuzzer", file);
  if (path.empty()) return 0;

  std::vector<short> block(3840);
  // Bit 0 picks the reader and bits 1-2 the rate: 5 is binary 101, so the G.722.1C reader runs
  // with kRates[2], 48000.
  if (kind & 1) {
    TavixRtcG7221CCoder coder = {Create, Create, Init, nullptr, Decode, nullptr, Free, Free};
    TavixRtcG7221C_InstallCoder(&coder);
    TavixRTC::AudioFileReaderG7221c reader;
    static const int kRates[] = {24000, 32000, 48000, 16000};
    reader.SetFileDecodeRate(kRates[(kind >> 1) & 3]);
    if (reader.AudioFileOpen(path.c_str())) {
      int count = 0;
      for (int i = 0; i < 64 && !in.empty(); i++) {
        if (in.ReadBool()) reader.AudioFileRewind();
        if (reader.AudioFileRead(block.data(), count) &&
            (count < 0 || count > TavixRTC::AudioFileReaderG7221c::kFrameSamples))
          kolvane::fuzz::Fail("decoded count out of range");
      }
      reader.AudioFileClose();
    }
    // `coder` is a local of this block, so it is uninstalled before it goes out of scope.
    TavixRtcG7221C_InstallCoder(nullptr);
  } else {
    TavixRTC::AudioFileReaderMac reader;
    if (reader.AudioFileOpen(path.c_str())) {
      // The block grows to a reported size above 3840; a size of 0 or less still leaves one
      // element, so data() points at real storage.
      if (reader.AudioFile10msSize() > 3840 || reader.AudioFile10msSize() < 1)
        block.resize(static_cast<size_t>(reader.AudioFile10msSize() > 0 ? reader.AudioFile10msSize() : 1));
      for (int i = 0; i < 256 && !in.empty(); i++) {
        switch (in.ReadRange(0, 4)) {
          case 0:
          case 1:
            reader.AudioFileRead(block.data());
            break;
          case 2:
            // The cast turns the upper half of the u32 range into negative positions, so seeks
            // before the start are tried too.
            reader.SetAudioFileCurrentPosition(static_cast<int32_t>(in.Read<uint32_t>()));
            break;
          case 3:
            reader.SeekToPositionMillisecond(static_cast<int32_t>(in.Read<uint32_t>()));
            break;
          default:
            reader.AudioFileRewind();
            break;
        }
        const int64_t position = reader.GetAudioFileCurrentPosition();
        if (position < 0) kolvane::fuzz::Fail("negative position");
        reader.GetCurrentPositionMillisecond();
      }
      reader.AudioFileClose();
    }
  }
  std::remove(path.c_str());
  return 0;
}
