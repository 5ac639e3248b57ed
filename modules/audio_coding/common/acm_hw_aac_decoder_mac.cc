/*
 * Decodes AAC by feeding single frames to a pull-style audio converter and copying out the PCM it
 * yields. HwAACDecode stages the payload in input_buffer_ and input_length_, then the fill call
 * asks inOutputDataProc for input, which hands the frame over once and reports no data after that.
 * Decoding gives samples only after HwAACCreateDecoder succeeded; a null converter_ marks a
 * decoder that was refused, freed or not yet created.
 */
#include "modules/audio_coding/common/acm_hw_aac_decoder_mac.h"

#include <cstring>

#include "modules/audio_coding/common/acm_hw_aac_encoder.h"
#include "platform/foundation/foundation.h"

namespace TavixRTC {

ACMHwAACDecoderMac::ACMHwAACDecoderMac()
    : input_buffer_(new uint8_t[kInputBytes]()),
      input_length_(0),
      sample_rate_(0),
      class_description_(),
      converter_(nullptr),
      output_list_(),
      output_buffer_(new uint8_t[kOutputBytes]()),
      packet_description_(),
      output_description_() {}

ACMHwAACDecoderMac::~ACMHwAACDecoderMac() {
  if (converter_) AudioConverterDispose(converter_);
  delete[] input_buffer_;
  delete[] output_buffer_;
}

int ACMHwAACDecoderMac::HwAACCreateDecoder(int sample_rate) {
  sample_rate_ = sample_rate;
  if (converter_) {
    AudioConverterDispose(converter_);
    converter_ = nullptr;
  }
  AudioStreamBasicDescription source = acm2::HwAacAacFormat(sample_rate);
  UInt32 size = sizeof(source);
  // Asks the format service to complete the fields of the AAC description that HwAacAacFormat
  // leaves zero.
  AudioFormatGetProperty(kAudioFormatProperty_FormatInfo, 0, nullptr, &size, &source);
  const AudioStreamBasicDescription destination = acm2::HwAacPcmFormat(sample_rate);
  OSStatus status = AudioConverterNew(&source, &destination, &converter_);
  if (status != 0) {
    platform::NSLog("setup decode converter failed: %d", static_cast<int>(status));
    // Null makes HwAACDecode return 0 and keeps the destructor from disposing a converter that was
    // not made.
    converter_ = nullptr;
    return -1;
  }
  return 0;
}

int ACMHwAACDecoderMac::HwAACDecoderInit() {
  delete[] output_buffer_;
  output_buffer_ = new uint8_t[kOutputBytes]();
  delete[] input_buffer_;
  input_buffer_ = new uint8_t[kInputBytes]();
  input_length_ = 0;
  return 0;
}

int ACMHwAACDecoderMac::HwAACFreeDecoder() {
  if (converter_) AudioConverterDispose(converter_);
  // Cleared so that a later create, free or destructor does not dispose the same converter twice.
  converter_ = nullptr;
  return 0;
}

OSStatus ACMHwAACDecoderMac::inOutputDataProc(AudioConverterRef, UInt32* packets,
                                              AudioBufferList* data,
                                              AudioStreamPacketDescription** desc, void* user) {
  ACMHwAACDecoderMac* self = static_cast<ACMHwAACDecoderMac*>(user);
  data->mNumberBuffers = 1;
  data->mBuffers[0].mNumberChannels = 1;
  data->mBuffers[0].mDataByteSize = static_cast<UInt32>(self->input_length_);
  data->mBuffers[0].mData = self->input_buffer_;
  if (desc) {
    self->packet_description_.mStartOffset = 0;
    self->packet_description_.mVariableFramesInPacket = 0;
    self->packet_description_.mDataByteSize = static_cast<UInt32>(self->input_length_);
    *desc = &self->packet_description_;
  }
  if (self->input_length_ == 0) {
    *packets = 0;
    // Zero packets with status 0 would tell the converter that the stream has ended; a nonzero
    // status just stops this fill.
    return 1;  // no data
  }
  *packets = 1;
  // A second request within the same fill then finds no data instead of the same frame again. The
  // bytes themselves stay in input_buffer_ for the converter to read.
  self->input_length_ = 0;  // consumed
  return 0;
}

int ACMHwAACDecoderMac::HwAACDecode(int16_t* payload, int16_t length_bytes, int16_t* out,
                                    int16_t*) {
  // The length limit keeps the copy within input_buffer_. The size of out is not passed, so the
  // caller must provide room for 1024 samples.
  if (!converter_ || !out || length_bytes < 0 || length_bytes > kInputBytes ||
      (length_bytes > 0 && !payload))
    return 0;
  if (length_bytes > 0) std::memcpy(input_buffer_, payload, static_cast<size_t>(length_bytes));
  input_length_ = length_bytes;
  output_list_.mNumberBuffers = 1;
  output_list_.mBuffers[0].mNumberChannels = 1;
  output_list_.mBuffers[0].mDataByteSize = kOutputBytes;
  output_list_.mBuffers[0].mData = output_buffer_;
  // 2048 bytes of 16-bit mono are 1024 frames, as many as one AAC packet holds, so a single
  // callback can meet the request.
  UInt32 frames = kOutputBytes / 2;
  OSStatus status = AudioConverterFillComplexBuffer(converter_, &inOutputDataProc, this, &frames,
                                                    &output_list_, &output_description_);
  input_length_ = 0;
  if (status != 0) return 0;
  const int bytes = static_cast<int>(output_list_.mBuffers[0].mDataByteSize);
  if (bytes < 1) return bytes / 2;
  std::memcpy(out, output_buffer_, static_cast<size_t>(bytes));
  return bytes / 2;
}

bool ACMHwAACDecoderMac::getAudioClassDescriptionWithType(uint32_t type, uint32_t manufacturer) {
  return acm2::LookUpAudioClassDescription(type, manufacturer, &class_description_);
}

namespace {
ACMHwAACDecoder* NewPlatformDecoder() { return new ACMHwAACDecoderMac; }
}  // namespace

// Decoders created before this call do not come from here, so it has to run before the first
// CreateACMHwAACDecoder that should get one.
void InstallPlatformAACDecoder() { SetACMHwAACDecoderFactory(&NewPlatformDecoder); }

}  // namespace TavixRTC
