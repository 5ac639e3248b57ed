/*
 * Turns a decoder kind into a decoder object and supplies the fallback behaviour a codec gets when
 * it does not provide its own. Creation first filters the kind by number, then picks the class;
 * the SILK, ZUBE and HVXC families also depend on a replaceable table of codec functions shared by
 * the whole process. That table therefore has to be installed before such a decoder is created.
 */
#include "modules/audio_coding/netjitter/audio_decoder.h"

#include <atomic>

#include "modules/audio_coding/netjitter/audio_decoder_impl.h"

namespace TavixRTC {

namespace {
// Only the pointer is atomic, not the table behind it. Nothing here copies or frees a table, so an
// installed one must outlive its use.
std::atomic<const NetJitterSpeechAdapters*> g_speech_adapters{DefaultNetJitterSpeechAdapters()};
}  // namespace

// Null is accepted: CreateAudioDecoder then returns nullptr for SILK, ZUBE and HVXC kinds, while
// the other kinds do not consult the table there.
void SetNetJitterSpeechAdapters(const NetJitterSpeechAdapters* adapters) {
  g_speech_adapters.store(adapters);
}

const NetJitterSpeechAdapters* GetNetJitterSpeechAdapters() { return g_speech_adapters.load(); }

void ResetNetJitterSpeechAdapters() { g_speech_adapters.store(DefaultNetJitterSpeechAdapters()); }

// By default a redundant payload is decoded like a primary one, and Decode's result is passed on
// unchanged.
int AudioDecoder::DecodeRedundant(const uint8_t* encoded, size_t encoded_len, int16_t* decoded,
                                  SpeechType* speech_type) {
  return Decode(encoded, encoded_len, decoded, speech_type);
}

bool AudioDecoder::HasDecodePlc() const { return false; }

// The negative result matches HasDecodePlc() returning false; a codec that offers concealment has
// to replace both together.
int AudioDecoder::DecodePlc(int, int16_t*) { return -1; }

int AudioDecoder::IncomingPacket(const uint8_t*, size_t, uint16_t, uint32_t, uint32_t) {
  return 0;
}

int AudioDecoder::ErrorCode() { return 0; }

// Negative, so an unknown duration cannot be mistaken for a sample count.
int AudioDecoder::PacketDuration(const uint8_t*, size_t) { return -2; }

int AudioDecoder::PacketDurationRedundant(const uint8_t*, size_t) const { return -2; }

bool AudioDecoder::PacketHasFec(const uint8_t*, size_t) const { return false; }

bool AudioDecoder::ExtraCacheDataAvailable() { return false; }

int AudioDecoder::GetExtraCacheDataPointer(int16_t*) { return 0; }

bool AudioDecoder::CodecSupported(NetJitterDecoder codec_type) {
  // The cast lets raw numbers serve as case labels. For example 35 is refused, 36 passes, and 47
  // fails the range check in the default branch.
  switch (static_cast<int>(codec_type)) {
    case 4: case 5: case 6: case 7:
    case 21: case 22: case 23: case 24:
    case 34: case 35:
      return false;
    default:
      return codec_type >= 0 && codec_type <= 46;
  }
}

// The rate can depend on the variant within a codec: Opus gives 16000, 32000 or 48000, and HE-AAC
// gives 32000 for kDecoderHeAac but 48000 for its _2ch kind. Unlisted kinds give -1, so check
// before dividing by the result.
int AudioDecoder::CodecSampleRateHz(NetJitterDecoder codec_type) {
  switch (codec_type) {
    case kDecoderPCMu: case kDecoderPCMa: case kDecoderPCMu_2ch: case kDecoderPCMa_2ch:
    case kDecoderPCM16B: case kDecoderPCM16B_2ch: case kDecoderPCM16B_5ch:
    case kDecoderCNGnb: case kDecoderSilk: case kDecoderHvxc2k: case kDecoderHvxc4k:
      return 8000;
    case kDecoderPCM16Bwb: case kDecoderPCM16Bwb_2ch: case kDecoderG722: case kDecoderG722_2ch:
    case kDecoderCNGwb: case kDecoderOpus: case kDecoderOpus_2ch: case kDecoderSilkWb:
    case kDecoderZube:
      return 16000;
    case kDecoderPCM16Bswb32kHz: case kDecoderPCM16Bswb32kHz_2ch: case kDecoderCNGswb32kHz:
    case kDecoderCNGswb48kHz: case kDecoderOpusSwb: case kDecoderQelt: case kDecoderHeAac:
    case kDecoderHwAac:
      return 32000;
    case kDecoderPCM16Bswb48kHz: case kDecoderPCM16Bswb48kHz_2ch: case kDecoderOpusFb:
    case kDecoderHeAac_2ch: case kDecoderAacLc: case kDecoderAacLc_2ch:
      return 48000;
    default:
      return -1;
  }
}

// The caller owns the returned object and must handle nullptr, which is possible even for a kind
// CodecSupported() accepts.
AudioDecoder* AudioDecoder::CreateAudioDecoder(const Config* config, NetJitterDecoder codec_type) {
  if (!CodecSupported(codec_type)) return nullptr;
  // Loaded once, so the null test and the entry tests below look at the same table even if another
  // thread swaps it meanwhile.
  const NetJitterSpeechAdapters* adapters = GetNetJitterSpeechAdapters();
  switch (codec_type) {
    case kDecoderPCMu:
      return new AudioDecoderPcmU;
    case kDecoderPCMa:
      return new AudioDecoderPcmA;
    case kDecoderPCMu_2ch:
      return new AudioDecoderPcmUMultiCh(2);
    case kDecoderPCMa_2ch:
      return new AudioDecoderPcmAMultiCh(2);
    case kDecoderPCM16B: case kDecoderPCM16Bwb: case kDecoderPCM16Bswb32kHz:
    case kDecoderPCM16Bswb48kHz:
      return new AudioDecoderPcm16B(codec_type);
    case kDecoderPCM16B_2ch: case kDecoderPCM16Bwb_2ch: case kDecoderPCM16Bswb32kHz_2ch:
    case kDecoderPCM16Bswb48kHz_2ch:
      return new AudioDecoderPcm16BMultiCh(codec_type, 2);
    case kDecoderPCM16B_5ch:
      return new AudioDecoderPcm16BMultiCh(codec_type, 5);
    case kDecoderG722:
      return new AudioDecoderG722;
    case kDecoderG722_2ch:
      return new AudioDecoderG722Stereo;
    case kDecoderCNGnb: case kDecoderCNGwb: case kDecoderCNGswb32kHz: case kDecoderCNGswb48kHz:
      return new AudioDecoderCng(codec_type);
    case kDecoderOpus: case kDecoderOpus_2ch: case kDecoderOpusSwb: case kDecoderOpusFb:
      return new AudioDecoderOpus(codec_type);
    case kDecoderSilk: case kDecoderSilkWb:
      // Create, decode and free must all be present; a partly filled table yields no decoder
      // instead of one that fails later.
      if (!adapters || !adapters->silk_create_decoder || !adapters->silk_decode ||
          !adapters->silk_free_decoder)
        return nullptr;
      return new AudioDecoderSilk(codec_type);
    case kDecoderZube: case kDecoderQelt:
      if (!adapters || !adapters->zube_create_decoder || !adapters->zube_decode ||
          !adapters->zube_free_decoder)
        return nullptr;
      return new AudioDecoderZube(codec_type);
    case kDecoderHvxc2k: case kDecoderHvxc4k:
      if (!adapters || !adapters->hvxc_create_decoder || !adapters->hvxc_decode ||
          !adapters->hvxc_free_decoder)
        return nullptr;
      return new AudioDecoderHvxc(codec_type);
    case kDecoderHeAac: case kDecoderHeAac_2ch:
      return new AudioDecoderFdkaac(codec_type);
    case kDecoderHwAac: case kDecoderAacLc: case kDecoderAacLc_2ch:
      return new AudioDecoderHwaac(config, codec_type);
    default:
      return nullptr;
  }
}

AudioDecoder::SpeechType AudioDecoder::ConvertSpeechType(int16_t type) {
  // Only 2 means comfort noise; any other value, negative ones included, counts as speech.
  return type == 2 ? kComfortNoise : kSpeech;
}

}  // namespace TavixRTC
