// Received AAC frames into the platform AAC decoder, at the rates of the rows
// that use it, and straight into the audio converter with packet descriptions
// the input chooses (offsets and sizes that need not fit their buffer).
#include <cstring>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "modules/audio_coding/common/acm_hw_aac_decoder_mac.h"
#include "modules/audio_coding/common/acm_hw_aac_encoder.h"
#include "platform/audiotoolbox/audio_converter.h"

namespace {

// Drives AAC decoding by one of two paths: the low bit of the first input byte picks 48 or 32 kHz,
// that of the second picks the path. One sends each chunk through the decoder wrapper and bounds
// the sample count it returns. The other keeps a single converter for the whole input, so its
// state carries over between rounds; each round fills a Feed, which Provide hands over as one
// packet.
struct Feed {
  std::vector<uint8_t> bytes;
  AudioStreamPacketDescription desc;
  bool give_desc;
  bool given;
};

OSStatus Provide(AudioConverterRef, UInt32* packets, AudioBufferList* data,
                 AudioStreamPacketDescription** desc, void* user) {
  Feed* feed = static_cast<Feed*>(user);
  if (feed->given) {
    *packets = 0;
    // Nonzero with no packets stops this fill for lack of input; zero here would tell the
    // converter that the stream has ended.
    return 1;
  }
  feed->given = true;
  data->mBuffers[0].mData = feed->bytes.empty() ? nullptr : feed->bytes.data();
  data->mBuffers[0].mDataByteSize = static_cast<UInt32>(feed->bytes.size());
  if (desc && feed->give_desc) *desc = &feed->desc;
  *packets = 1;
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kolvane::fuzz::FuzzInput input(data, size);
  const int rate = input.ReadBool() ? 48000 : 32000;
  if (input.ReadBool()) {
    TavixRTC::ACMHwAACDecoderMac decoder;
    if (decoder.HwAACCreateDecoder(rate) != 0) return 0;
    decoder.HwAACDecoderInit();
    int16_t out[1024];
    while (!input.empty()) {
      std::vector<uint8_t> payload = input.ReadChunk();
      // Rounds up and is never empty: 5 bytes get 3 words, so the copy fits an odd length.
      std::vector<int16_t> words(payload.size() / 2 + 1);
      if (!payload.empty()) std::memcpy(words.data(), payload.data(), payload.size());
      int16_t type = 0;
      const int n = decoder.HwAACDecode(words.data(), static_cast<int16_t>(payload.size()), out, &type);
      if (n < 0 || n > 1024) kolvane::fuzz::Fail("sample count outside the output buffer");
    }
    decoder.HwAACFreeDecoder();
    return 0;
  }
  const AudioStreamBasicDescription aac = TavixRTC::acm2::HwAacAacFormat(rate);
  const AudioStreamBasicDescription pcm = TavixRTC::acm2::HwAacPcmFormat(rate);
  AudioConverterRef converter = nullptr;
  if (AudioConverterNew(&aac, &pcm, &converter) != 0) return 0;
  while (!input.empty()) {
    Feed feed;
    feed.give_desc = input.ReadBool();
    // Signed, so the packet may claim to start before the buffer, and its size is read
    // independently of the bytes supplied.
    feed.desc.mStartOffset = static_cast<int64_t>(input.Read<int16_t>());
    feed.desc.mVariableFramesInPacket = 0;
    feed.desc.mDataByteSize = input.Read<uint16_t>();
    feed.given = false;
    feed.bytes = input.ReadChunk();
    const UInt32 room = input.ReadRange(1, 2048);
    std::vector<int16_t> out(room);
    AudioBufferList list;
    list.mNumberBuffers = 1;
    list.mBuffers[0].mNumberChannels = 1;
    list.mBuffers[0].mDataByteSize = room * 2;
    list.mBuffers[0].mData = out.data();
    // May ask for more frames than room; the list's byte size states the real limit, for example
    // 960 bytes for a room of 480.
    UInt32 frames = input.ReadRange(0, 4096);
    AudioConverterFillComplexBuffer(converter, &Provide, &feed, &frames, &list, nullptr);
    if (frames > room || list.mBuffers[0].mDataByteSize > room * 2)
      kolvane::fuzz::Fail("more output than the buffer holds");
  }
  AudioConverterDispose(converter);
  return 0;
}
