// The decoder classes over the codec adapters.
#pragma once

#include <memory>
#include <vector>

#include "modules/audio_coding/netjitter/audio_decoder.h"

namespace TavixRTC {

// Forward declarations are enough here because the classes below hold just pointers to these
// types.
class ACMHwAACDecoder;
class AudioFilePCMBuffer;

// Init has no state to prepare and reports 0 at once, so a call between packets changes nothing.
// PLC is not overridden, so the base class's answer applies.
class AudioDecoderPcmU : public AudioDecoder {
 public:
  AudioDecoderPcmU() : AudioDecoder(kDecoderPCMu) {}
  int Decode(const uint8_t* encoded, size_t encoded_len, int16_t* decoded,
             SpeechType* speech_type) override;
  int Init() override { return 0; }
  int PacketDuration(const uint8_t* encoded, size_t encoded_len) override;
};

class AudioDecoderPcmA : public AudioDecoder {
 public:
  AudioDecoderPcmA() : AudioDecoder(kDecoderPCMa) {}
  int Decode(const uint8_t* encoded, size_t encoded_len, int16_t* decoded,
             SpeechType* speech_type) override;
  int Init() override { return 0; }
  int PacketDuration(const uint8_t* encoded, size_t encoded_len) override;
};

// Decoding and duration are inherited; the difference lies in two base-class fields.
class AudioDecoderPcmUMultiCh : public AudioDecoderPcmU {
 public:
  explicit AudioDecoderPcmUMultiCh(size_t channels) {
    // The base constructor has already stored kDecoderPCMu, so the type has to be replaced in the
    // body. It becomes the _2ch type for whatever count is passed; channels_ is what carries the
    // real number.
    codec_type_ = kDecoderPCMu_2ch;
    channels_ = channels;
  }
};

class AudioDecoderPcmAMultiCh : public AudioDecoderPcmA {
 public:
  explicit AudioDecoderPcmAMultiCh(size_t channels) {
    // Same order as in AudioDecoderPcmUMultiCh: this overwrites the kDecoderPCMa set by the base
    // constructor.
    codec_type_ = kDecoderPCMa_2ch;
    channels_ = channels;
  }
};

class AudioDecoderPcm16B : public AudioDecoder {
 public:
  // The type comes from the caller, as this class has no single type of its own to pass on.
  explicit AudioDecoderPcm16B(NetJitterDecoder type) : AudioDecoder(type) {}
  int Decode(const uint8_t* encoded, size_t encoded_len, int16_t* decoded,
             SpeechType* speech_type) override;
  int Init() override { return 0; }
  int PacketDuration(const uint8_t* encoded, size_t encoded_len) override;
};

class AudioDecoderPcm16BMultiCh : public AudioDecoderPcm16B {
 public:
  AudioDecoderPcm16BMultiCh(NetJitterDecoder type, size_t channels) : AudioDecoderPcm16B(type) {
    // Unlike the PCMu and PCMa variants, the type already went through the base constructor, so
    // just the channel count is replaced.
    channels_ = channels;
  }
};

class AudioDecoderG722 : public AudioDecoder {
 public:
  AudioDecoderG722();
  ~AudioDecoderG722() override;
  int Decode(const uint8_t* encoded, size_t encoded_len, int16_t* decoded,
             SpeechType* speech_type) override;
  bool HasDecodePlc() const override { return false; }
  int Init() override;
  int PacketDuration(const uint8_t* encoded, size_t encoded_len) override;
};

// Decodes stereo as two mono streams. SplitStereoPacket first gathers each side's nibbles, so a
// 160-byte payload becomes 80 left bytes followed by 80 right bytes, and each half can then go to
// a decoder state of its own.
class AudioDecoderG722Stereo : public AudioDecoderG722 {
 public:
  AudioDecoderG722Stereo();
  ~AudioDecoderG722Stereo() override;
  // Halves that decode to different counts are an error (-1).
  int Decode(const uint8_t* encoded, size_t encoded_len, int16_t* decoded,
             SpeechType* speech_type) override;
  int Init() override;
  // Regroups the nibble-interleaved payload: all left bytes, then all right bytes.
  static void SplitStereoPacket(const uint8_t* encoded, size_t encoded_len, uint8_t* encoded_deinterleaved);

 private:
  // Codec state for the right half, separate because each side's decoding depends on its own past
  // samples. It is an untyped raw pointer, so nothing releases it automatically.
  void* state_right_;
};

class AudioDecoderOpus : public AudioDecoder {
 public:
  explicit AudioDecoderOpus(NetJitterDecoder type);
  ~AudioDecoderOpus() override;
  int Decode(const uint8_t* encoded, size_t encoded_len, int16_t* decoded,
             SpeechType* speech_type) override;
  // Works on the in-band FEC data, which describes audio from before the packet's own;
  // PacketHasFec tells whether a packet carries it.
  int DecodeRedundant(const uint8_t* encoded, size_t encoded_len, int16_t* decoded,
                      SpeechType* speech_type) override;
  int Init() override;
  // Counted at the rate this decoder writes (the adapter counts at 48000 Hz).
  int PacketDuration(const uint8_t* encoded, size_t encoded_len) override;
  int PacketDurationRedundant(const uint8_t* encoded, size_t encoded_len) const override;
  bool PacketHasFec(const uint8_t* encoded, size_t encoded_len) const override;

 private:
  // Rescales a count without changing its time span: 960 samples at 48000 Hz are 20 ms, which is
  // 320 samples for a decoder writing at 16000 Hz.
  int ToDecoderRate(int samples_48khz) const;
  // Samples written for a packet of |duration| per channel (0: not known, the longest).
  size_t OutputBound(int duration) const;
};

// The class here that offers its own concealment: HasDecodePlc returns true and DecodePlc is
// overridden to match. The two must change together. PacketDuration is not overridden, so the base
// class answers it.
class AudioDecoderSilk : public AudioDecoder {
 public:
  explicit AudioDecoderSilk(NetJitterDecoder type);
  ~AudioDecoderSilk() override;
  int Decode(const uint8_t* encoded, size_t encoded_len, int16_t* decoded,
             SpeechType* speech_type) override;
  bool HasDecodePlc() const override { return true; }
  int DecodePlc(int num_frames, int16_t* decoded) override;
  int Init() override;

 private:
  // Sample limit over all channels, so two channels double it. It is computed on each call and
  // therefore follows channels_ if that changes.
  size_t AdapterBound() const { return kDecodedBufferSamplesPerChannel * channels_; }
  // Points to const, so the adapters can be used but not altered through this member.
  const NetJitterSpeechAdapters* adapters_;
};

// Has no concealment of its own: HasDecodePlc is false and DecodePlc is left to the base class.
class AudioDecoderZube : public AudioDecoder {
 public:
  explicit AudioDecoderZube(NetJitterDecoder type);
  ~AudioDecoderZube() override;
  int Decode(const uint8_t* encoded, size_t encoded_len, int16_t* decoded,
             SpeechType* speech_type) override;
  bool HasDecodePlc() const override { return false; }
  int Init() override;

 private:
  // Counts all channels together, as in AudioDecoderSilk.
  size_t AdapterBound() const { return kDecodedBufferSamplesPerChannel * channels_; }
  const NetJitterSpeechAdapters* adapters_;
};

// Built like AudioDecoderZube, again without concealment or a PacketDuration override.
class AudioDecoderHvxc : public AudioDecoder {
 public:
  explicit AudioDecoderHvxc(NetJitterDecoder type);
  ~AudioDecoderHvxc() override;
  int Decode(const uint8_t* encoded, size_t encoded_len, int16_t* decoded,
             SpeechType* speech_type) override;
  bool HasDecodePlc() const override { return false; }
  int Init() override;

 private:
  size_t AdapterBound() const { return kDecodedBufferSamplesPerChannel * channels_; }
  const NetJitterSpeechAdapters* adapters_;
};

// Re-blocks AAC output into the fixed frames the jitter buffer expects. A frame
// that fails to decode enters the FIFO as silence, so the timeline never slips.
class AacFrameFifo {
 public:
  // The two sizes may differ: the first is what each push adds, the second what each pop takes.
  AacFrameFifo(size_t decoded_samples, size_t frame_samples);
  ~AacFrameFifo();
  void Reset();
  // Pushes |decoded_samples| of |frame| (zeros when |frame| is null) and pops one frame.
  int PushAndPop(const int16_t* frame, int16_t* out);
  // Needed because surplus samples add up. If 1024 are pushed and 960 popped per call, 64 stay
  // behind each time; after 15 calls that is 960, one whole extra frame, which PopFrame can fetch
  // without another push.
  bool FrameAvailable() const;
  int PopFrame(int16_t* out);
  // The object can exist without a buffer behind it, so its owner has to ask before relying on it.
  bool exists() const { return fifo_ != nullptr; }

 private:
  size_t decoded_samples_;
  size_t frame_samples_;
  // Raw pointer to a type that is just declared here; it is not released automatically.
  AudioFilePCMBuffer* fifo_;
};

// Decoded AAC goes through an AacFrameFifo, so the frame length handed out is fixed at
// kFrameSamples and does not depend on the codec's own frame length.
class AudioDecoderFdkaac : public AudioDecoder {
 public:
  // Samples per channel of every frame handed out.
  static constexpr size_t kFrameSamples = 1920;

  explicit AudioDecoderFdkaac(NetJitterDecoder type);
  ~AudioDecoderFdkaac() override;
  int Decode(const uint8_t* encoded, size_t encoded_len, int16_t* decoded,
             SpeechType* speech_type) override;
  bool HasDecodePlc() const override { return false; }
  int Init() override;
  // Asks whether a surplus frame is waiting; GetExtraCacheDataPointer is its counterpart that
  // delivers into |out|.
  bool ExtraCacheDataAvailable() override;
  int GetExtraCacheDataPointer(int16_t* out) override;

 private:
  // Holds samples from one packet to the next, so it carries part of the decoder's timeline.
  std::unique_ptr<AacFrameFifo> fifo_;
  std::vector<int16_t> decode_buffer_;
};

// Decodes AAC in hardware or software, with SwitchToSoftware as the step from the first to the
// second. Both paths share the FIFO, so frames keep the same length of 960 samples per channel.
class AudioDecoderHwaac : public AudioDecoder {
 public:
  // Has to cover header and payload together: after the 7 header bytes, 1017 bytes remain for a
  // raw frame.
  static constexpr size_t kAdtsBufferBytes = 1024;
  // Length of an ADTS header without a checksum. The length field in such a header counts the
  // header too, so a 300-byte payload is announced as 307.
  static constexpr size_t kAdtsHeaderBytes = 7;
  // Samples per channel of every frame handed out.
  static constexpr size_t kFrameSamples = 960;

  AudioDecoderHwaac(const Config* config, NetJitterDecoder type);
  ~AudioDecoderHwaac() override;
  int Decode(const uint8_t* encoded, size_t encoded_len, int16_t* decoded,
             SpeechType* speech_type) override;
  bool HasDecodePlc() const override { return false; }
  int Init() override;
  bool ExtraCacheDataAvailable() override;
  int GetExtraCacheDataPointer(int16_t* out) override;

  // May change during the decoder's life, since SwitchToSoftware exists; do not cache the answer.
  bool hardware_in_use() const { return use_hardware_; }
  // Kept from creation; nothing reads it further.
  const Config* config() const { return config_; }
  // The 7-byte header placed in front of a raw frame of |payload_bytes|.
  static void WriteAdtsHeader(int sample_rate_hz, size_t channels, size_t payload_bytes,
                              uint8_t* header);

 private:
  void SwitchToSoftware();
  // Decodes into decode_buffer_; false when the frame could not be decoded.
  bool DecodeSoftware(const uint8_t* encoded, size_t encoded_len, int16_t* speech_type);

  const Config* config_;
  bool use_hardware_;
  ACMHwAACDecoder* hardware_;
  std::unique_ptr<AacFrameFifo> fifo_;
  std::vector<uint8_t> adts_buffer_;
  // Filled by DecodeSoftware; its contents count just when that call returned true.
  std::vector<int16_t> decode_buffer_;
};

// Fills the decoder interface for comfort noise without producing audio. Decode and IncomingPacket
// refuse whatever they are given with -1, so noise packets have to be handled outside these two
// calls.
class AudioDecoderCng : public AudioDecoder {
 public:
  explicit AudioDecoderCng(NetJitterDecoder type);
  ~AudioDecoderCng() override;
  int Decode(const uint8_t*, size_t, int16_t*, SpeechType*) override { return -1; }
  int Init() override;
  int IncomingPacket(const uint8_t*, size_t, uint16_t, uint32_t, uint32_t) override { return -1; }
};

}  // namespace TavixRTC
