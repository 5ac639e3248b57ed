/*
 * Turns PCM blocks of varying size into AAC frames with a pull-style audio converter, and defines
 * the formats and codec lookup that the decoder shares. HwAACEncode appends to pcm_buffer_ and
 * asks for one packet; inInputDataProc lends the converter the front of that buffer, and
 * AdjustBufferStatus drops 1024 samples once a packet came out. HwAACCreateEncoder has to precede
 * HwAACInitEncoder, because it reads the max_packet_size_ from which the output buffer is sized.
 */
#include "modules/audio_coding/common/acm_hw_aac_encoder.h"

#include <cstring>
#include <vector>

#include "platform/foundation/foundation.h"

namespace TavixRTC {
namespace acm2 {

namespace {

// The formats of the converter: mono 16-bit PCM and mono AAC-LC at one rate.
AudioStreamBasicDescription PcmFormat(int rate) {
  AudioStreamBasicDescription f = {};
  f.mSampleRate = rate;
  f.mFormatID = kAudioFormatLinearPCM;
  // Non-interleaved means one buffer per channel; with one channel the samples lie in memory the
  // same way as interleaved ones.
  f.mFormatFlags =
      kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved;
  // In linear PCM a packet is a single frame, so both byte counts are 16 bits / 8 * 1 channel = 2.
  f.mBytesPerPacket = 2;
  f.mFramesPerPacket = 1;
  f.mBytesPerFrame = 2;
  f.mChannelsPerFrame = 1;
  f.mBitsPerChannel = 16;
  return f;
}

AudioStreamBasicDescription AacFormat(int rate) {
  // The byte and bit counts stay zero, as compressed packets vary in size.
  AudioStreamBasicDescription f = {};
  f.mSampleRate = rate;
  f.mFormatID = kAudioFormatMPEG4AAC;
  f.mFormatFlags = kMPEG4Object_AAC_LC;
  f.mFramesPerPacket = 1024;
  f.mChannelsPerFrame = 1;
  return f;
}

}  // namespace

// Shared with the decoder, which converts the other way.
AudioStreamBasicDescription HwAacPcmFormat(int rate) { return PcmFormat(rate); }
AudioStreamBasicDescription HwAacAacFormat(int rate) { return AacFormat(rate); }

ACMHwAACEncoderMac::ACMHwAACEncoderMac()
    : pcm_buffer_(new int16_t[kBufferSamples]()),
      buffered_(0),
      sample_rate_(0),
      bit_rate_(0),
      class_description_(),
      converter_(nullptr),
      output_list_(),
      output_buffer_(nullptr),
      max_packet_size_(0) {}

ACMHwAACEncoderMac::~ACMHwAACEncoderMac() {
  if (converter_) AudioConverterDispose(converter_);
  delete[] pcm_buffer_;
  delete[] output_buffer_;
}

int ACMHwAACEncoderMac::HwAACCreateEncoder(int sample_rate, int bit_rate) {
  sample_rate_ = sample_rate;
  bit_rate_ = bit_rate;
  if (converter_) {
    AudioConverterDispose(converter_);
    converter_ = nullptr;
  }
  const AudioStreamBasicDescription source = PcmFormat(sample_rate);
  const AudioStreamBasicDescription destination = AacFormat(sample_rate);
  OSStatus status = AudioConverterNew(&source, &destination, &converter_);
  if (status != 0) {
    platform::NSLog("setup converter failed: %d", static_cast<int>(status));
    converter_ = nullptr;
    return -1;
  }
  UInt32 rate = static_cast<UInt32>(bit_rate);
  status = AudioConverterSetProperty(converter_, kAudioConverterEncodeBitRate, sizeof(rate), &rate);
  if (status != 0) {
    platform::NSLog("set codec bitrate failed: %d", static_cast<int>(status));
    // Unlike the -1 case the converter exists here. It stays in converter_ until the next create,
    // HwAACDestructEncoder or the destructor disposes it.
    return -2;
  }
  // Left at 0 when the query fails, which makes HwAACEncode return 0 without buffering anything.
  UInt32 size = sizeof(max_packet_size_);
  if (AudioConverterGetProperty(converter_, kAudioConverterPropertyMaximumOutputPacketSize, &size,
                                &max_packet_size_) != 0)
    max_packet_size_ = 0;
  // HwAACInitEncoder has to follow each create: it resets buffered_ and sizes output_buffer_ for
  // the new max_packet_size_.
  delete[] pcm_buffer_;
  pcm_buffer_ = new int16_t[kBufferSamples]();
  return 0;
}

int ACMHwAACEncoderMac::HwAACInitEncoder() {
  delete[] output_buffer_;
  output_buffer_ = new uint8_t[max_packet_size_ > 0 ? max_packet_size_ : 1];
  buffered_ = 0;
  return 0;
}

OSStatus ACMHwAACEncoderMac::inInputDataProc(AudioConverterRef, UInt32* packets,
                                             AudioBufferList* data, AudioStreamPacketDescription**,
                                             void* user) {
  ACMHwAACEncoderMac* self = static_cast<ACMHwAACEncoderMac*>(user);
  // A PCM packet is one sample, so *packets is a sample count. If the converter wants 1024 and 960
  // are held, it gets none and the error ends the fill, with the 960 left in place.
  if (static_cast<UInt32>(self->buffered_) < *packets) {
    *packets = 0;
    return -1;
  }
  // The buffer advances only once a frame came out (HwAACEncode).
  data->mNumberBuffers = 1;
  data->mBuffers[0].mNumberChannels = 1;
  data->mBuffers[0].mDataByteSize = *packets * 2;
  // The samples are lent, not copied, so pcm_buffer_ must not shift before the fill call returns.
  data->mBuffers[0].mData = self->pcm_buffer_;
  return 0;
}

int ACMHwAACEncoderMac::HwAACEncode(const int16_t* pcm, int16_t samples, void* out,
                                    int max_bytes) {
  // A block larger than the whole buffer cannot be held at all.
  if (samples < 0 || samples > kBufferSamples || (samples > 0 && !pcm)) return -1;
  // Returns before the copy, so the samples of this block are not kept.
  if (!converter_ || !output_buffer_ || max_packet_size_ == 0) return 0;
  // On overflow the backlog goes and the new block stays: 1000 held plus 3500 new make 4500, over
  // 4096, so the 3500 are stored from the start.
  if (buffered_ + samples > kBufferSamples) buffered_ = 0;
  if (samples > 0) std::memcpy(pcm_buffer_ + buffered_, pcm, sizeof(int16_t) * samples);
  buffered_ = static_cast<int16_t>(buffered_ + samples);

  output_list_.mNumberBuffers = 1;
  output_list_.mBuffers[0].mNumberChannels = 1;
  // Set again for each call, since the fill replaces this capacity with the number of bytes it
  // produced.
  output_list_.mBuffers[0].mDataByteSize = max_packet_size_;
  output_list_.mBuffers[0].mData = output_buffer_;
  UInt32 packets = 1;
  OSStatus status = AudioConverterFillComplexBuffer(converter_, &inInputDataProc, this, &packets,
                                                    &output_list_, nullptr);
  // This is also the ordinary result while too few samples are buffered; they remain for the next
  // call.
  if (status != 0) return 0;
  const int bytes = static_cast<int>(output_list_.mBuffers[0].mDataByteSize);
  if (bytes < 1) return bytes;
  // Runs before the room check below, so a frame that does not fit the caller's buffer is lost
  // along with its 1024 samples. With two blocks of 960, 1920 - 1024 = 896 stay buffered.
  AdjustBufferStatus(kFrameSamples);
  // The frame was made; without room for it the caller gets nothing.
  if (bytes > max_bytes || !out) return -1;
  std::memcpy(out, output_buffer_, static_cast<size_t>(bytes));
  return bytes;
}

int ACMHwAACEncoderMac::HwAACDestructEncoder() {
  if (converter_) AudioConverterDispose(converter_);
  // Cleared so that a second call or the destructor does not dispose it again. Both buffers stay
  // allocated.
  converter_ = nullptr;
  return 0;
}

void ACMHwAACEncoderMac::AdjustBufferStatus(uint32_t n) {
  // Dropping as many samples as are held, or more, empties the buffer, which keeps the subtraction
  // below from going negative.
  if (n >= static_cast<uint32_t>(buffered_)) {
    buffered_ = 0;
    return;
  }
  // The ranges can overlap: with 3500 held and 1024 dropped, 2476 samples move down by 1024. That
  // rules out memcpy.
  std::memmove(pcm_buffer_, pcm_buffer_ + n, sizeof(int16_t) * (buffered_ - n));
  buffered_ = static_cast<int16_t>(buffered_ - n);
}

bool LookUpAudioClassDescription(uint32_t type, uint32_t manufacturer,
                                 AudioClassDescription* found) {
  UInt32 size = 0;
  OSStatus status =
      AudioFormatGetPropertyInfo(kAudioFormatProperty_Encoders, sizeof(type), &type, &size);
  if (status != 0) {
    platform::NSLog("error getting audio format propery info: %d", static_cast<int>(status));
    return false;
  }
  // The first query gave the size of the list in bytes, the second fills it. An empty list counts
  // as not found.
  std::vector<AudioClassDescription> list(size / sizeof(AudioClassDescription));
  if (list.empty()) return false;
  // Passed in as the capacity and returned as the bytes written, which then bound the search loop.
  size = static_cast<UInt32>(list.size() * sizeof(AudioClassDescription));
  status = AudioFormatGetProperty(kAudioFormatProperty_Encoders, sizeof(type), &type, &size,
                                  list.data());
  if (status != 0) {
    platform::NSLog("error getting audio format propery: %d", static_cast<int>(status));
    return false;
  }
  for (size_t i = 0; i < size / sizeof(AudioClassDescription); ++i) {
    if (list[i].mSubType == type && list[i].mManufacturer == manufacturer) {
      *found = list[i];
      return true;
    }
  }
  // *found is untouched on this path, so a caller's earlier match survives a failed lookup.
  return false;
}

bool ACMHwAACEncoderMac::getAudioClassDescriptionWithType(uint32_t type, uint32_t manufacturer) {
  return LookUpAudioClassDescription(type, manufacturer, &class_description_);
}

}  // namespace acm2
}  // namespace TavixRTC
