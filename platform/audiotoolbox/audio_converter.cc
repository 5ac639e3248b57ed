/*
 * Converts 16-bit PCM to AAC-LC packets and back with libavcodec, and passes PCM-to-PCM work to an
 * installed function table. AudioConverterNew settles which of the three a converter does; each
 * AudioConverterFillComplexBuffer call then pulls input through the caller's procedure until the
 * wanted amount is made or the input gives out. What is left over stays in the converter for the
 * next call, without a lock, so calls on one converter must not overlap. The injected faults, the
 * function table and the count of live converters are shared by the whole process and guarded by a
 * mutex or atomics. The AudioFormat calls at the end keep no state and only describe formats and
 * encoders.
 */
#include "platform/audiotoolbox/audio_converter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

constexpr int kFrameSamples = 1024;  // per channel, one AAC-LC packet
// The largest AAC packet: 6144 bits per channel.
constexpr UInt32 kMaxPacketBytesPerChannel = 768;

// Guards g_faults, which is read and replaced as a whole.
std::mutex g_faults_mutex;
platform::audiotoolbox::Faults g_faults;
// Raised when AudioConverterNew succeeds and lowered by AudioConverterDispose, so a balanced
// caller ends at 0.
std::atomic<int> g_live{0};

// Returns a copy, so a caller can test its fields without holding the lock while another thread
// sets new faults.
platform::audiotoolbox::Faults CurrentFaults() {
  std::lock_guard<std::mutex> lock(g_faults_mutex);
  return g_faults;
}

// The position in this table is the rate index written into the AudioSpecificConfig, so the order
// must not change: 48000 gives 3, 44100 gives 4. A rate not listed gives -1.
int FrequencyIndex(int rate) {
  static const int kRates[] = {96000, 88200, 64000, 48000, 44100, 32000,
                               24000, 22050, 16000, 12000, 11025, 8000};
  for (int i = 0; i < 12; ++i)
    if (kRates[i] == rate) return i;
  return -1;
}

// The comparison with the truncated value refuses fractional rates such as 44100.5. Every rate
// accepted here is also in FrequencyIndex's table, so OpenDecoder gets a valid index.
bool SupportedRate(double rate) {
  const int r = static_cast<int>(rate);
  return r == rate && (r == 16000 || r == 22050 || r == 24000 || r == 32000 || r == 44100 ||
                       r == 48000);
}

// Accepts only packed, native little-endian, signed 16-bit samples whose sizes agree with each
// other: interleaved stereo needs 4 bytes per frame, mono 2. The buffer arithmetic in Encode and
// Decode relies on this.
bool IsPcm16(const AudioStreamBasicDescription& f) {
  return f.mFormatID == kAudioFormatLinearPCM &&
         (f.mFormatFlags & kAudioFormatFlagIsSignedInteger) &&
         !(f.mFormatFlags & (kAudioFormatFlagIsFloat | kAudioFormatFlagIsBigEndian)) &&
         f.mBitsPerChannel == 16 && f.mFramesPerPacket == 1 &&
         (f.mChannelsPerFrame == 1 || f.mChannelsPerFrame == 2) &&
         // Non-interleaved stereo would need a buffer per channel.
         !(f.mChannelsPerFrame == 2 && (f.mFormatFlags & kAudioFormatFlagIsNonInterleaved)) &&
         f.mBytesPerFrame == 2 * ((f.mFormatFlags & kAudioFormatFlagIsNonInterleaved)
                                      ? 1
                                      : f.mChannelsPerFrame) &&
         f.mBytesPerPacket == f.mBytesPerFrame && SupportedRate(f.mSampleRate);
}

// A packet length of 0 counts as unspecified and is accepted; any other must be the 1024 frames
// the encoder is opened for.
bool IsAacLc(const AudioStreamBasicDescription& f) {
  return f.mFormatID == kAudioFormatMPEG4AAC && f.mFormatFlags == kMPEG4Object_AAC_LC &&
         (f.mFramesPerPacket == 0 || f.mFramesPerPacket == kFrameSamples) &&
         (f.mChannelsPerFrame == 1 || f.mChannelsPerFrame == 2) && SupportedRate(f.mSampleRate);
}

// The reverse of the division by 32768 in SendFrame: 0.5 gives 16384. Full scale, 1.0, would give
// 32768, which int16_t cannot hold, so it is cut to 32767. The limits are tested before the cast
// because casting an out-of-range float is undefined.
int16_t ToPcm(float v) {
  const float s = std::round(v * 32768.0f);
  if (s >= 32767.0f) return 32767;
  if (s > -32768.0f) return static_cast<int16_t>(s);
  return -32768;  // also a NaN from a damaged frame
}

}  // namespace

// State of one converter. A PCM-to-PCM converter uses the pcm pair and leaves the codec pointers
// null; a codec converter leaves pcm null, which is how the fill call tells them apart.
struct OpaqueAudioConverter {
  bool encoding = false;
  int rate = 0;
  int channels = 0;       // of the AAC stream
  int pcm_channels = 0;   // of the PCM side
  UInt32 bit_rate = 0;
  AVCodecContext* ctx = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  // Counted in samples per channel, so it grows by 1024 with each frame sent.
  int64_t next_pts = 0;
  std::vector<int16_t> staged;   // encoder: PCM waiting for a whole frame (interleaved)
  std::vector<int16_t> pending;  // decoder: decoded PCM not yet handed out
  std::vector<uint8_t> input;    // decoder: one packet with zeroed padding
  // Fill calls let through so far, compared with the fault setting fail_fill_after.
  int fills = 0;
  // A converter between two PCM formats, made by the installed functions.
  void* pcm = nullptr;
  // The table the converter was created with. It is kept here so that its state goes back to the
  // same functions even if another table is installed meanwhile; the table must outlive the
  // converter.
  const platform::audiotoolbox::PcmConverterFunctions* pcm_functions = nullptr;

  ~OpaqueAudioConverter() {
    if (pcm) pcm_functions->dispose(pcm);
    // The three free functions accept a pointer that is still null, so this also serves a PCM
    // converter and one whose opening failed halfway.
    avcodec_free_context(&ctx);
    av_frame_free(&frame);
    av_packet_free(&packet);
  }

  // Opens (again) the encoder with the current bit rate and hands it one frame
  // of silence, so that from then on every frame in gives one packet out.
  bool OpenEncoder() {
    // An opened context cannot take a new bit rate, so the old one is dropped along with whatever
    // it still held.
    avcodec_free_context(&ctx);
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec || !(ctx = avcodec_alloc_context3(codec))) return false;
    ctx->log_level_offset = AV_LOG_MAX_OFFSET;
    // Planar float: one array per channel, each sample nominally between -1 and 1. SendFrame
    // writes in this layout.
    ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
    ctx->sample_rate = rate;
    ctx->bit_rate = bit_rate;
    ctx->profile = FF_PROFILE_AAC_LOW;
    ctx->thread_count = 1;
    av_channel_layout_default(&ctx->ch_layout, channels);
    // The frame buffer, the staging in Encode and the timestamps all count on 1024 samples per
    // frame, so an encoder with another frame size is refused.
    if (avcodec_open2(ctx, codec, nullptr) < 0 || ctx->frame_size != kFrameSamples) {
      avcodec_free_context(&ctx);
      return false;
    }
    // Drops the buffers of an earlier opening; av_frame_get_buffer below expects a frame without
    // any.
    av_frame_unref(frame);
    frame->format = AV_SAMPLE_FMT_FLTP;
    frame->nb_samples = kFrameSamples;
    frame->sample_rate = rate;
    if (av_channel_layout_copy(&frame->ch_layout, &ctx->ch_layout) < 0 ||
        av_frame_get_buffer(frame, 0) < 0) {
      avcodec_free_context(&ctx);
      return false;
    }
    next_pts = 0;
    // Samples staged for the previous encoder are discarded, and the timestamps start over with
    // the new stream.
    staged.clear();
    std::vector<int16_t> silence(static_cast<size_t>(kFrameSamples) * pcm_channels, 0);
    if (!SendFrame(silence.data())) return false;
    // The priming frame gives no packet; a packet here would be a library change.
    if (avcodec_receive_packet(ctx, packet) == 0) av_packet_unref(packet);
    return true;
  }

  // One frame of interleaved PCM (pcm_channels) into the encoder.
  bool SendFrame(const int16_t* pcm) {
    // The encoder may still hold a reference to the last frame's buffers; writing into them
    // directly would change audio already handed over.
    if (av_frame_make_writable(frame) < 0) return false;
    for (int c = 0; c < channels; ++c) {
      // The channel index is capped at the last PCM channel: mono PCM feeds both channels of a
      // stereo stream, while a mono stream takes the left channel of stereo PCM.
      float* out = reinterpret_cast<float*>(frame->data[c]);
      for (int i = 0; i < kFrameSamples; ++i)
        out[i] = pcm[i * pcm_channels + std::min(c, pcm_channels - 1)] / 32768.0f;
    }
    frame->pts = next_pts;
    next_pts += kFrameSamples;
    return avcodec_send_frame(ctx, frame) >= 0;
  }

  bool OpenDecoder() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
    if (!codec || !(ctx = avcodec_alloc_context3(codec))) return false;
    ctx->log_level_offset = AV_LOG_MAX_OFFSET;
    ctx->thread_count = 1;
    // The stream's AudioSpecificConfig: object type, rate index, channels.
    const int index = FrequencyIndex(rate);
    // Must come from libavutil's allocator because avcodec_free_context frees it. The zeroed
    // padding is there for bit readers that run past the end.
    ctx->extradata = static_cast<uint8_t*>(av_mallocz(2 + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!ctx->extradata) return false;
    // The four-bit rate index straddles the two bytes. For 48000 Hz mono the index is 3: the first
    // byte is 2 << 3 | 1 = 0x11, the second 1 << 7 | 1 << 3 = 0x88.
    ctx->extradata[0] = static_cast<uint8_t>((kMPEG4Object_AAC_LC << 3) | (index >> 1));
    ctx->extradata[1] = static_cast<uint8_t>(((index & 1) << 7) | (channels << 3));
    ctx->extradata_size = 2;
    return avcodec_open2(ctx, codec, nullptr) >= 0;
  }
};

namespace platform {
namespace audiotoolbox {

void SetFaults(const Faults& faults) {
  std::lock_guard<std::mutex> lock(g_faults_mutex);
  g_faults = faults;
}

void ClearFaults() { SetFaults(Faults()); }

int LiveConverters() { return g_live.load(); }

namespace {
// Holds only the pointer, not a copy of the table. While it is null, PCM-to-PCM converters are
// refused.
std::atomic<const PcmConverterFunctions*> g_pcm_functions{nullptr};
}  // namespace

void InstallPcmConverters(const PcmConverterFunctions* functions) { g_pcm_functions = functions; }

}  // namespace audiotoolbox
}  // namespace platform

// Tries PCM to PCM first, then needs exactly one AAC-LC side and one 16-bit PCM side at the same
// sample rate, as nothing here resamples. Channel counts may differ. The result is null after
// every failure past the argument check.
OSStatus AudioConverterNew(const AudioStreamBasicDescription* in,
                           const AudioStreamBasicDescription* out, AudioConverterRef* result) {
  if (!in || !out || !result) return kAudio_ParamError;
  *result = nullptr;
  if (CurrentFaults().refuse_new) return kAudioConverterErr_FormatNotSupported;
  if (in->mFormatID == kAudioFormatLinearPCM && out->mFormatID == kAudioFormatLinearPCM) {
    const platform::audiotoolbox::PcmConverterFunctions* functions =
        platform::audiotoolbox::g_pcm_functions.load();
    if (!functions) return kAudioConverterErr_FormatNotSupported;
    void* state = nullptr;
    // The table's own error goes back to the caller unchanged, before any converter exists or is
    // counted.
    const OSStatus err = functions->create(in, out, &state);
    if (err != 0) return err;
    auto* conv = new OpaqueAudioConverter;
    conv->pcm = state;
    conv->pcm_functions = functions;
    ++g_live;
    *result = conv;
    return 0;
  }
  const bool encoding = IsPcm16(*in) && IsAacLc(*out);
  const bool decoding = IsAacLc(*in) && IsPcm16(*out);
  if ((!encoding && !decoding) || in->mSampleRate != out->mSampleRate)
    return kAudioConverterErr_FormatNotSupported;
  const AudioStreamBasicDescription& aac = encoding ? *out : *in;
  const AudioStreamBasicDescription& pcm = encoding ? *in : *out;
  auto* conv = new OpaqueAudioConverter;
  conv->encoding = encoding;
  conv->rate = static_cast<int>(aac.mSampleRate);
  conv->channels = static_cast<int>(aac.mChannelsPerFrame);
  conv->pcm_channels = static_cast<int>(pcm.mChannelsPerFrame);
  // A default rate until the caller sets one: 64 kbit/s per channel.
  conv->bit_rate = 64000u * aac.mChannelsPerFrame;
  conv->frame = av_frame_alloc();
  conv->packet = av_packet_alloc();
  // Must follow the fields set above: opening reads the rate and channels, and the encoder also
  // the bit rate, the frame and the packet.
  bool ok = conv->frame && conv->packet && (encoding ? conv->OpenEncoder() : conv->OpenDecoder());
  if (!ok) {
    // The destructor frees whatever was allocated before the failure; g_live has not been raised
    // yet.
    delete conv;
    return kAudioConverterErr_FormatNotSupported;
  }
  ++g_live;
  *result = conv;
  return 0;
}

OSStatus AudioConverterDispose(AudioConverterRef conv) {
  if (!conv) return kAudio_ParamError;
  delete conv;
  --g_live;
  return 0;
}

// Only the bit rate of an encoder can be set. Setting it reopens the encoder, so it belongs before
// the first fill: PCM staged by earlier fills is dropped.
OSStatus AudioConverterSetProperty(AudioConverterRef conv, AudioConverterPropertyID id,
                                   UInt32 size, const void* data) {
  if (!conv || !data) return kAudio_ParamError;
  if (CurrentFaults().fail_set_property) return kAudioConverterErr_UnspecifiedError;
  if (id != kAudioConverterEncodeBitRate || !conv->encoding)
    return kAudioConverterErr_PropertyNotSupported;
  if (size != sizeof(UInt32)) return kAudioConverterErr_BadPropertySizeError;
  UInt32 rate;
  // Copied bytewise, since the caller's pointer need not be aligned for a UInt32.
  std::memcpy(&rate, data, sizeof rate);
  // The encoder serves 8 to 320 kbit/s per channel.
  if (rate < 8000u * conv->channels || rate > 320000u * conv->channels)
    return kAudio_ParamError;
  const UInt32 old = conv->bit_rate;
  conv->bit_rate = rate;
  if (!conv->OpenEncoder()) {
    // Back to the rate that worked; the call still reports the failure.
    conv->bit_rate = old;
    conv->OpenEncoder();
    return kAudioConverterErr_UnspecifiedError;
  }
  return 0;
}

OSStatus AudioConverterGetProperty(AudioConverterRef conv, AudioConverterPropertyID id,
                                   UInt32* size, void* data) {
  if (!conv || !size || !data) return kAudio_ParamError;
  UInt32 value;
  if (id == kAudioConverterEncodeBitRate && conv->encoding) {
    value = conv->bit_rate;
  } else if (id == kAudioConverterPropertyMaximumOutputPacketSize) {
    // For a decoder a packet is one PCM frame, 4 bytes in stereo. A stereo encoder reports 2 * 768
    // = 1536.
    value = conv->encoding ? kMaxPacketBytesPerChannel * conv->channels
                           : static_cast<UInt32>(2 * conv->pcm_channels);
  } else {
    return kAudioConverterErr_PropertyNotSupported;
  }
  // A larger buffer is accepted, and the size is then set to the 4 bytes written.
  if (*size < sizeof(UInt32)) return kAudioConverterErr_BadPropertySizeError;
  std::memcpy(data, &value, sizeof value);
  *size = sizeof value;
  return 0;
}

namespace {

// Each turn of the loop takes the first step that applies: collect a finished packet, send a
// staged frame, or ask the procedure for more PCM. Output comes first because the encoder can
// refuse a new frame while a packet waits.
OSStatus Encode(AudioConverterRef conv, AudioConverterComplexInputDataProc proc, void* user,
                UInt32* packets, AudioBufferList* list, AudioStreamPacketDescription* descs) {
  const UInt32 wanted = *packets;
  *packets = 0;
  UInt32 made = 0;
  UInt32 written = 0;
  // On entry the byte size is the room in the caller's buffer; on return it is what was written.
  const UInt32 room = list->mBuffers[0].mDataByteSize;
  uint8_t* dst = static_cast<uint8_t*>(list->mBuffers[0].mData);
  const size_t frame_values = static_cast<size_t>(kFrameSamples) * conv->pcm_channels;
  OSStatus status = 0;
  while (made < wanted) {
    int res = avcodec_receive_packet(conv->ctx, conv->packet);
    if (res == 0) {
      const UInt32 n = static_cast<UInt32>(conv->packet->size);
      if (written + n > room) {
        av_packet_unref(conv->packet);
        status = kAudioConverterErr_InvalidInputSize;
        break;
      }
      std::memcpy(dst + written, conv->packet->data, n);
      // The offset is taken before written moves on: packets of 300 and 280 bytes are described as
      // starting at 0 and 300.
      if (descs) descs[made] = AudioStreamPacketDescription{written, 0, n};
      written += n;
      ++made;
      av_packet_unref(conv->packet);
      continue;
    }
    // EAGAIN only means that the encoder wants more input; any other result ends the call.
    if (res != AVERROR(EAGAIN)) {
      status = kAudioConverterErr_UnspecifiedError;
      break;
    }
    if (conv->staged.size() >= frame_values) {
      if (!conv->SendFrame(conv->staged.data())) {
        status = kAudioConverterErr_UnspecifiedError;
        break;
      }
      // What lies beyond one frame stays staged, as the procedure may hand over more than it was
      // asked for.
      conv->staged.erase(conv->staged.begin(), conv->staged.begin() + frame_values);
      continue;
    }
    // Asks for just what completes the frame: in stereo, with 600 of 2048 values staged, (2048 -
    // 600) / 2 = 724 frames.
    UInt32 frames = static_cast<UInt32>((frame_values - conv->staged.size()) / conv->pcm_channels);
    AudioBufferList in;
    in.mNumberBuffers = 1;
    in.mBuffers[0] = AudioBuffer{static_cast<UInt32>(conv->pcm_channels), 0, nullptr};
    AudioStreamPacketDescription* unused = nullptr;
    status = proc(conv, &frames, &in, &unused, user);
    if (status != 0 || frames == 0 || !in.mBuffers[0].mData) {
      // An empty answer without an error becomes one, so that it does not pass for success when
      // nothing was made.
      if (status == 0) status = kAudioConverterErr_InvalidInputSize;
      break;
    }
    // Never read beyond what the procedure says its buffer holds.
    const size_t values = std::min<size_t>(static_cast<size_t>(frames) * conv->pcm_channels,
                                           in.mBuffers[0].mDataByteSize / sizeof(int16_t));
    const int16_t* src = static_cast<const int16_t*>(in.mBuffers[0].mData);
    conv->staged.insert(conv->staged.end(), src, src + values);
  }
  list->mBuffers[0].mDataByteSize = written;
  *packets = made;
  // An error is reported only if no packet was made. If the procedure runs dry after two packets,
  // the call succeeds with a count of 2, and PCM already staged waits for the next call.
  return made > 0 ? 0 : status;
}

OSStatus Decode(AudioConverterRef conv, AudioConverterComplexInputDataProc proc, void* user,
                UInt32* frames_io, AudioBufferList* list) {
  // Counts whole frames only: 4096 bytes of stereo hold 1024, and a larger request is cut to that.
  const UInt32 room_frames =
      list->mBuffers[0].mDataByteSize / (sizeof(int16_t) * conv->pcm_channels);
  const UInt32 wanted = std::min(*frames_io, room_frames);
  *frames_io = 0;
  int16_t* dst = static_cast<int16_t*>(list->mBuffers[0].mData);
  UInt32 made = 0;
  OSStatus status = 0;
  while (made < wanted) {
    if (!conv->pending.empty()) {
      // Both amounts are multiples of pcm_channels, so a frame is never split between two calls.
      // With 1024 frames pending and 300 wanted, 724 stay for the next call.
      const size_t take =
          std::min<size_t>(conv->pending.size(), (wanted - made) * size_t(conv->pcm_channels));
      std::memcpy(dst + made * conv->pcm_channels, conv->pending.data(), take * sizeof(int16_t));
      conv->pending.erase(conv->pending.begin(), conv->pending.begin() + take);
      made += static_cast<UInt32>(take / conv->pcm_channels);
      continue;
    }
    // One packet at a time, and only once pending is empty, so pending never holds more than one
    // decoded packet.
    UInt32 packets = 1;
    AudioBufferList in;
    in.mNumberBuffers = 1;
    in.mBuffers[0] = AudioBuffer{static_cast<UInt32>(conv->channels), 0, nullptr};
    AudioStreamPacketDescription* desc = nullptr;
    status = proc(conv, &packets, &in, &desc, user);
    if (status != 0 || packets == 0) {
      if (status == 0) status = kAudioConverterErr_InvalidInputSize;
      break;
    }
    UInt32 bytes = in.mBuffers[0].mDataByteSize;
    const uint8_t* src = static_cast<const uint8_t*>(in.mBuffers[0].mData);
    if (desc) {
      // The size is checked before it is subtracted, as the unsigned difference would wrap around
      // otherwise. With 1000 bytes and a packet of 400, the offset may be at most 600.
      if (desc->mStartOffset < 0 || desc->mDataByteSize > bytes ||
          static_cast<uint64_t>(desc->mStartOffset) > bytes - desc->mDataByteSize) {
        status = kAudioConverterErr_InvalidInputSize;
        break;
      }
      src += desc->mStartOffset;
      bytes = desc->mDataByteSize;
    }
    if (!src || bytes == 0 || bytes > 0x1FFF) {
      status = kAudioConverterErr_InvalidInputSize;
      break;
    }
    conv->input.assign(src, src + bytes);
    // The decoder may read past the end of a packet, so it gets a copy with zeroed padding rather
    // than the caller's memory.
    conv->input.resize(bytes + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    conv->packet->data = conv->input.data();
    conv->packet->size = static_cast<int>(bytes);
    int res = avcodec_send_packet(conv->ctx, conv->packet);
    // The packet only borrowed the vector's memory, which the next assign may move; it must not
    // keep the pointer.
    conv->packet->data = nullptr;
    conv->packet->size = 0;
    // Each packet has to yield a frame right away; one that yields none ends the call as an error.
    if (res < 0 || avcodec_receive_frame(conv->ctx, conv->frame) < 0) {
      status = kAudioConverterErr_UnspecifiedError;
      break;
    }
    AVFrame* f = conv->frame;
    const int n = f->nb_samples;
    // Taken from the decoded frame, not from the description the converter was made with, since it
    // decides which planes exist.
    const int stream_channels = f->ch_layout.nb_channels;
    if (f->format != AV_SAMPLE_FMT_FLTP || stream_channels < 1 || n < 1 || n > 2048) {
      av_frame_unref(f);
      status = kAudioConverterErr_UnspecifiedError;
      break;
    }
    const float* left = reinterpret_cast<const float*>(f->extended_data[0]);
    // A mono stream uses its one plane for both sides, so stereo PCM gets each sample twice.
    const float* right =
        stream_channels > 1 ? reinterpret_cast<const float*>(f->extended_data[1]) : left;
    for (int i = 0; i < n; ++i) {
      if (conv->pcm_channels == 1) {
        // Averaging as floats before ToPcm keeps the sum in range: 0.8 and 0.6 give 0.7, with no
        // clipping at 1.4.
        conv->pending.push_back(ToPcm(stream_channels > 1 ? 0.5f * (left[i] + right[i]) : left[i]));
      } else {
        conv->pending.push_back(ToPcm(left[i]));
        conv->pending.push_back(ToPcm(right[i]));
      }
    }
    av_frame_unref(f);
  }
  list->mBuffers[0].mDataByteSize = made * sizeof(int16_t) * conv->pcm_channels;
  *frames_io = made;
  return made > 0 ? 0 : status;
}

}  // namespace

// Checks the arguments and passes the call on by kind of converter. The count is in AAC packets
// when encoding and in PCM frames when decoding; packet descriptions are filled in only when
// encoding.
OSStatus AudioConverterFillComplexBuffer(AudioConverterRef conv,
                                         AudioConverterComplexInputDataProc proc, void* user,
                                         UInt32* packets, AudioBufferList* list,
                                         AudioStreamPacketDescription* descs) {
  if (!conv || !proc || !packets || !list || list->mNumberBuffers != 1 ||
      !list->mBuffers[0].mData)
    return kAudio_ParamError;
  const platform::audiotoolbox::Faults faults = CurrentFaults();
  // A negative setting turns the fault off. With 2, the first two fills of each converter pass and
  // the later ones fail, because a failed fill is not counted.
  if (faults.fail_fill_after >= 0 && conv->fills >= faults.fail_fill_after) {
    *packets = 0;
    list->mBuffers[0].mDataByteSize = 0;
    return kAudioConverterErr_UnspecifiedError;
  }
  ++conv->fills;
  if (conv->pcm) return conv->pcm_functions->fill(conv->pcm, conv, proc, user, packets, list);
  return conv->encoding ? Encode(conv, proc, user, packets, list, descs)
                        : Decode(conv, proc, user, packets, list);
}

namespace {

// Completes an AAC-LC or PCM description the way the converter reads it.
OSStatus CompleteFormat(AudioStreamBasicDescription* f) {
  if (f->mFormatID == kAudioFormatMPEG4AAC) {
    // Only a missing channel count is filled in; the caller's sample rate and format flags stay as
    // they are.
    if (f->mChannelsPerFrame == 0) f->mChannelsPerFrame = 1;
    f->mFramesPerPacket = kFrameSamples;
    // Zero says that the value varies or has no meaning for compressed audio.
    f->mBytesPerPacket = 0;
    f->mBytesPerFrame = 0;
    f->mBitsPerChannel = 0;
    return 0;
  }
  if (f->mFormatID == kAudioFormatLinearPCM) {
    if (f->mBitsPerChannel == 0) f->mBitsPerChannel = 16;
    f->mFramesPerPacket = 1;
    // The size of one frame in one buffer: 16-bit stereo gives 2 * 2 = 4 interleaved, and 2 when
    // each channel has a buffer of its own.
    const UInt32 bytes = f->mBitsPerChannel / 8 *
                         ((f->mFormatFlags & kAudioFormatFlagIsNonInterleaved) ? 1
                                                                               : f->mChannelsPerFrame);
    f->mBytesPerFrame = bytes;
    f->mBytesPerPacket = bytes;
    return 0;
  }
  return kAudioFormatUnsupportedDataFormatError;
}

const AudioClassDescription kEncoders[] = {
    {kAudioEncoderComponentType, kAudioFormatMPEG4AAC, kAudioCodecManufacturerThisLayer},
};

}  // namespace

OSStatus AudioFormatGetPropertyInfo(AudioFormatPropertyID id, UInt32 spec_size, const void* spec,
                                    UInt32* size) {
  if (!size) return kAudio_ParamError;
  if (CurrentFaults().fail_format_property) return kAudioFormatUnsupportedPropertyError;
  if (id == kAudioFormatProperty_FormatInfo) {
    *size = sizeof(AudioStreamBasicDescription);
    return 0;
  }
  if (id == kAudioFormatProperty_Encoders) {
    // The specifier is the format whose encoders are wanted. Only AAC has an entry; another format
    // gives size 0 together with an error.
    if (!spec || spec_size != sizeof(AudioFormatID)) return kAudio_ParamError;
    AudioFormatID format;
    std::memcpy(&format, spec, sizeof format);
    *size = format == kAudioFormatMPEG4AAC ? sizeof kEncoders : 0;
    return format == kAudioFormatMPEG4AAC ? 0 : kAudioFormatUnsupportedDataFormatError;
  }
  return kAudioFormatUnsupportedPropertyError;
}

OSStatus AudioFormatGetProperty(AudioFormatPropertyID id, UInt32 spec_size, const void* spec,
                                UInt32* size, void* data) {
  if (!size || !data) return kAudio_ParamError;
  if (CurrentFaults().fail_format_property) return kAudioFormatUnsupportedPropertyError;
  if (id == kAudioFormatProperty_FormatInfo) {
    if (*size < sizeof(AudioStreamBasicDescription)) return kAudio_ParamError;
    // The description is both input and output: the caller sets at least the format ID, and the
    // rest is completed in place.
    OSStatus s = CompleteFormat(static_cast<AudioStreamBasicDescription*>(data));
    if (s == 0) *size = sizeof(AudioStreamBasicDescription);
    return s;
  }
  if (id == kAudioFormatProperty_Encoders) {
    UInt32 needed = 0;
    // Asking the info call first gives both calls the same checks on the specifier.
    OSStatus s = AudioFormatGetPropertyInfo(id, spec_size, spec, &needed);
    if (s != 0) return s;
    // Copies only whole entries that fit; a buffer too small for one gets a size of 0 and still
    // success.
    const UInt32 n = std::min<UInt32>(*size, needed) / sizeof(AudioClassDescription);
    std::memcpy(data, kEncoders, n * sizeof(AudioClassDescription));
    *size = n * sizeof(AudioClassDescription);
    return 0;
  }
  return kAudioFormatUnsupportedPropertyError;
}
