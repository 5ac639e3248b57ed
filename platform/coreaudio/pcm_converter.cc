#include "platform/coreaudio/pcm_converter.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/audiotoolbox/audio_converter.h"

namespace platform {
namespace coreaudio {
namespace {

// As many as a device may have; libswresample mixes up to 64.
constexpr UInt32 kMaxChannels = 64;
// Beyond this the channels have no standard layout and the mix is ours.
constexpr int kLayoutChannels = 8;

struct PcmConverter {
  SwrContext* swr = nullptr;
  AudioStreamBasicDescription in{}, out{};
  ~PcmConverter() { swr_free(&swr); }
};

bool SampleFormat(const AudioStreamBasicDescription& f, AVSampleFormat* format) {
  if (f.mFormatID != kAudioFormatLinearPCM || (f.mFormatFlags & kAudioFormatFlagIsNonInterleaved) ||
      (f.mFormatFlags & kAudioFormatFlagIsBigEndian) || f.mChannelsPerFrame == 0 ||
      f.mChannelsPerFrame > kMaxChannels || !(f.mSampleRate >= 1000 && f.mSampleRate <= 768000) ||
      f.mFramesPerPacket != 1 || f.mBytesPerFrame != f.mChannelsPerFrame * (f.mBitsPerChannel / 8) ||
      f.mBytesPerPacket != f.mBytesPerFrame) {
    return false;
  }
  if ((f.mFormatFlags & kAudioFormatFlagIsFloat) && f.mBitsPerChannel == 32) {
    *format = AV_SAMPLE_FMT_FLT;
    return true;
  }
  if ((f.mFormatFlags & kAudioFormatFlagIsSignedInteger) && f.mBitsPerChannel == 16) {
    *format = AV_SAMPLE_FMT_S16;
    return true;
  }
  return false;
}

// Whether input channel |i| of |ic| goes into output channel |o| of |oc|:
// the same channel when the counts match, all into one, one into all, and
// otherwise even to even and odd to odd when one side is stereo.
bool Feeds(int i, int ic, int o, int oc) {
  if (ic == oc) return i == o;
  if (oc == 1 || ic == 1) return true;
  if (oc == 2) return i % 2 == o;
  if (ic == 2) return o % 2 == i;
  return i % oc == o;  // many to many: folded in turn
}

OSStatus Create(const AudioStreamBasicDescription* in, const AudioStreamBasicDescription* out,
                void** state) {
  AVSampleFormat inFormat, outFormat;
  if (!SampleFormat(*in, &inFormat) || !SampleFormat(*out, &outFormat)) {
    return kAudioConverterErr_FormatNotSupported;
  }
  AVChannelLayout inLayout, outLayout;
  av_channel_layout_default(&inLayout, static_cast<int>(in->mChannelsPerFrame));
  av_channel_layout_default(&outLayout, static_cast<int>(out->mChannelsPerFrame));
  auto* conv = new PcmConverter;
  conv->in = *in;
  conv->out = *out;
  if (swr_alloc_set_opts2(&conv->swr, &outLayout, outFormat, static_cast<int>(out->mSampleRate),
                          &inLayout, inFormat, static_cast<int>(in->mSampleRate), 0, nullptr) < 0) {
    delete conv;
    return kAudioConverterErr_FormatNotSupported;
  }
  // Level-keeping mixes for the one- and two-channel cases; the default
  // downmix adds the channels at -3 dB, a 3 dB rise for equal channels.
  // Beyond eight channels there is no layout to mix by: mono is the mean of
  // every channel, stereo's left the mean of the even channels and its right
  // of the odd ones, and one or two channels spread the same way.
  const int ic = static_cast<int>(in->mChannelsPerFrame), oc = static_cast<int>(out->mChannelsPerFrame);
  if ((ic != oc && ic <= 2 && oc <= 2) || ic > kLayoutChannels || oc > kLayoutChannels) {
    std::vector<double> matrix(static_cast<size_t>(ic) * oc, 0.0);
    for (int o = 0; o < oc; o++) {
      int feeding = 0;
      for (int i = 0; i < ic; i++) feeding += Feeds(i, ic, o, oc) ? 1 : 0;
      for (int i = 0; i < ic; i++) {
        if (Feeds(i, ic, o, oc)) matrix[static_cast<size_t>(o) * ic + i] = 1.0 / feeding;
      }
    }
    if (swr_set_matrix(conv->swr, matrix.data(), ic) < 0) {
      delete conv;
      return kAudioConverterErr_FormatNotSupported;
    }
  }
  if (swr_init(conv->swr) < 0) {
    delete conv;
    return kAudioConverterErr_FormatNotSupported;
  }
  *state = conv;
  return 0;
}

OSStatus Fill(void* state, AudioConverterRef converter, AudioConverterComplexInputDataProc proc,
              void* user, UInt32* ioFrames, AudioBufferList* list) {
  auto* conv = static_cast<PcmConverter*>(state);
  const UInt32 outBytesPerFrame = conv->out.mBytesPerFrame;
  UInt32 wanted = *ioFrames;
  const UInt32 room = list->mBuffers[0].mDataByteSize / outBytesPerFrame;
  if (wanted > room) wanted = room;
  uint8_t* dst = static_cast<uint8_t*>(list->mBuffers[0].mData);
  UInt32 made = 0;
  OSStatus inputResult = 0;
  while (made < wanted) {
    uint8_t* at = dst + static_cast<size_t>(made) * outBytesPerFrame;
    // What the resampler holds already comes first.
    int got = swr_convert(conv->swr, &at, static_cast<int>(wanted - made), nullptr, 0);
    if (got < 0) break;
    made += static_cast<UInt32>(got);
    if (made >= wanted) break;
    const double ratio = conv->in.mSampleRate / conv->out.mSampleRate;
    UInt32 ask = static_cast<UInt32>(std::ceil((wanted - made) * ratio));
    if (ask == 0) ask = 1;
    AudioBufferList input;
    input.mNumberBuffers = 1;
    input.mBuffers[0].mNumberChannels = conv->in.mChannelsPerFrame;
    input.mBuffers[0].mDataByteSize = 0;
    input.mBuffers[0].mData = nullptr;
    UInt32 given = ask;
    inputResult = proc(converter, &given, &input, nullptr, user);
    if (inputResult != 0 || given == 0 || input.mBuffers[0].mData == nullptr) break;
    const UInt32 available = input.mBuffers[0].mDataByteSize / conv->in.mBytesPerFrame;
    if (given > available) given = available;
    const uint8_t* src = static_cast<const uint8_t*>(input.mBuffers[0].mData);
    at = dst + static_cast<size_t>(made) * outBytesPerFrame;
    got = swr_convert(conv->swr, &at, static_cast<int>(wanted - made), &src, static_cast<int>(given));
    if (got < 0) break;
    made += static_cast<UInt32>(got);
  }
  *ioFrames = made;
  list->mBuffers[0].mDataByteSize = made * outBytesPerFrame;
  if (made == 0 && inputResult != 0) return inputResult;
  return 0;
}

void Dispose(void* state) { delete static_cast<PcmConverter*>(state); }

const audiotoolbox::PcmConverterFunctions kFunctions = {&Create, &Fill, &Dispose};

}  // namespace

void InstallPcmConverters() { audiotoolbox::InstallPcmConverters(&kFunctions); }

}  // namespace coreaudio
}  // namespace platform
