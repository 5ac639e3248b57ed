// The send half: codec, size, frame rate and bitrate choices, captured frames
// to the encoder, encoded frames to packets for the engine core, key frames,
// protection, the low-bitrate stream, and the role and mode switches.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "chat_engine/video_engine/video_engine_impl.h"
#include "chat_engine/video_engine/video_engine_trace.h"
#include "chat_engine/parameters/parameter_collection.h"
#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"
#include "system_wrappers/interface/jtag.h"
#include "system_wrappers/interface/trace.h"
#include "common_video/media_globals.h"

namespace tavix {
namespace media {

using namespace TavixRTC;  // NOLINT: the modules' names throughout


namespace {

// The largest encoder side: larger requests are clamped before rounding.
constexpr int kMaxCodecSide = 4096;

// Negative requests become 0 and anything above 4096 becomes 4096. Since 4096 is itself a multiple
// of 4, rounding up afterwards cannot push a clamped side past the limit.
int clampSide(int side) { return std::min(std::max(side, 0), kMaxCodecSide); }
// Adding 3 and clearing the two low bits gives the next multiple of 4: 358 becomes 360, while 360
// stays 360. The callers here clamp first, so the input is never negative.
int roundUp4(int side) { return (side + 3) & ~3; }

// The id comes from the parameter store when the collection really is a CheParameterCollection. A
// null pointer or another collection type makes the cast yield null, and the id falls back to 4.
uint8_t headerExtensionId(MediaEngineParameterCollection* collection) {
  auto* store = dynamic_cast<CheParameterCollection*>(collection);
  return store != nullptr ? static_cast<uint8_t>(store->videoState().values[1]) : 4;
}

}  // namespace

// ------------------------------------------------------------ simple forwards

int VideoEngine::numOfCodecs() {
  if (!initialised_) return -1;
  return VideoCodingModule::NumberOfCodecs();
}

int VideoEngine::numOfCodecSizes() {
  if (!initialised_) return -1;
  return VideoCodingModule::NumberOfSizes();
}

int VideoEngine::getCodecInfo(int index, char* name, int size) {
  VideoCodec codec;
  if (VideoCodingModule::Codec(vcmConfig_.get(), index, &codec) != 0) {
    VE_TRACE(kTraceApiCall, "%s: Could not get codec for index: %u", static_cast<unsigned>(index));
    return -1;
  }
  // The name is optional: with a null buffer or a size of 0 the call still tells the caller
  // whether the index exists. snprintf cuts a long name to fit and keeps the terminator.
  if (name != nullptr && size > 0) snprintf(name, static_cast<size_t>(size), "%s", codec.plName);
  return 0;
}

int VideoEngine::getCodecSizeInfo(int index, char* text, int size) {
  uint16_t width = 0, height = 0;
  if (VideoCodingModule::CodecSize(index, &width, &height) != 0) {
    VE_TRACE(kTraceApiCall, "%s: Could not get codec size for index: %u", static_cast<unsigned>(index));
    return -1;
  }
  if (text != nullptr && size > 0) snprintf(text, static_cast<size_t>(size), "%d*%d", width, height);
  return 0;
}

// Two fallbacks differ here: before initialisation the answer is 0, while a negative rate from the
// bandwidth controller is reported as 200. A rate of 0 from the controller is passed on as 0.
int VideoEngine::getSendTargetBitRate() {
  if (!initialised_) return 0;
  const int rate = static_cast<int>(bcManager_->GetTargetSendRate());
  return rate < 0 ? 200 : rate;
}

int VideoEngine::setActualSendBitrate(int first, int second) {
  if (!initialised_) {
    Trace::Add(kTraceError, kTraceVideo, traceId_,
               "VideoEngine::setActualSendBitrate() VideoEngine not init");
    return -1;
  }
  return bcManager_->ActualSendBitrate(first, second);
}

int VideoEngine::setFecMode(int mode, int interval) {
  if (!initialised_) {
    Trace::Add(kTraceError, kTraceVideo, traceId_, "VideoEngine::setFecMode() VideoEngine not init");
    return -1;
  }
  fecMode_ = mode;
  sendVcm_->SetFecMode(mode, interval);
  return 0;
}

int VideoEngine::setSendFecLevel(unsigned int level) {
  if (!initialised_) return -1;
  return sendVcm_->SetSendFecLevel(static_cast<int>(level));
}

int VideoEngine::setCodecSEI(const void* data, unsigned int length) {
  // A null pointer is paired with length 0, so the traced copy is empty and nothing is read
  // through the pointer. The encoder module receives the caller's own pointer and length, not this
  // copy.
  const std::string text(static_cast<const char*>(data), data != nullptr ? length : 0);
  VE_TRACE(kTraceApiCall, "%s: %s", text.c_str());
  sendVcm_->SetCodecSEIInformation(static_cast<const char*>(data), static_cast<int>(length));
  return 0;
}

// Asks the local encoder for a key frame. RequestSendKeyFrame goes the other way and asks a remote
// sender for one.
int VideoEngine::RequestEncodeKeyFrame() {
  VE_TRACE(kTraceApiCall, "%s");
  return sendVcm_->IntraFrameRequest(0);
}

int VideoEngine::RequestSendKeyFrame(unsigned uid) {
  if (unpacker_ == nullptr) return -1;
  return unpacker_->RequestRemoteKeyFrame(uid);
}

// The listener supplies the data through the two out parameters. With no listener they are left as
// the caller set them and the result is still 0, so the caller must initialise them first.
int32_t VideoEngine::onEncodeVideoSEI(char** data, int* length) {
  IVideoListener* l = listener();
  if (l == nullptr) return 0;
  l->onEncodeVideoSEI(data, length);
  return 0;
}

int VideoEngine::SendVideoRTCPPacket(uint32_t uid, const void* data, int length) {
  IVideoListener* l = listener();
  // The listener takes a 16-bit length, so anything above 65535 is refused here rather than cut by
  // the cast below. The refusal answers 0, the same as having no listener.
  if (l == nullptr || length < 0 || length > 0xFFFF) return 0;
  return l->sendVideoRtcpPacket(uid, static_cast<const uint8_t*>(data),
                                static_cast<uint16_t>(length), false);
}

// Two places can drop frames, the encoder module's frame dropper and the preprocessor's temporal
// decimation, and they are switched together. Below 1 ms both are on; from 1 ms both are off.
int VideoEngine::SetSenderBufferingMode(int ms) {
  if (ms < 1) {
    vpm_->EnableTemporalDecimation(true);
    return sendVcm_->EnableFrameDropper(true);
  }
  sendVcm_->EnableFrameDropper(false);
  vpm_->EnableTemporalDecimation(false);
  return 0;
}

int VideoEngine::GetCodecConfigParameters(unsigned char* buffer, unsigned char& size) {
  // The encoder module is told it may write up to 128 bytes, so the caller's buffer must hold at
  // least that many whatever value size has on entry. A result of 128 or less also fits the
  // unsigned char below.
  const int result = sendVcm_->CodecConfigParameters(buffer, 128);
  if (result < 1) {
    size = 0;
    Trace::Add(kTraceError, kTraceVideo, traceId_, "Could not get config parameters");
    return -1;
  }
  size = static_cast<unsigned char>(result);
  return 0;
}

int VideoEngine::SendCodecStatistics(unsigned int* key, unsigned int* delta) {
  unsigned int count = 0;
  if (sendVcm_->SentFrameCount(count) != 0) {
    VE_TRACE(kTraceError, "%s: Could not get sent frame information");
    return -1;
  }
  if (key != nullptr) *key = 0;
  if (delta != nullptr) *delta = count;
  return 0;
}

// --------------------------------------------------------------------- codec

int VideoEngine::teardownRemotePaths() {
  std::deque<unsigned> uids;
  // The uids are gathered into a local list first, so the loop does not walk the user table while
  // teardownUser is working on its entries.
  users_->RemoteUids(&uids);
  for (unsigned uid : uids) teardownUser(uid);
  return 0;
}

// Takes the public codec type and splits it into a codec index and the custom flag. If the flag
// stays the same, this is an ordinary codec change. If it flips, the remote paths are torn down
// and the sender is initialised again before the codec is registered.
int VideoEngine::setCodec(VideoCodecType type) {
  VE_TRACE(kTraceApiCall, "%s: switch codec to index %d", static_cast<int>(type));
  if (static_cast<int>(type) >= 8 || static_cast<int>(type) < 0) {
    VE_TRACE(kTraceError, "%s: switch codec to invalid index %d", static_cast<int>(type));
    return -1;
  }
  const bool custom = type == VIDEO_CODEC_CUSTOM_VP8 || type == VIDEO_CODEC_CUSTOM_H264;
  // The two custom types share the indices of their plain counterparts: custom H264 gives 1 and
  // custom VP8 gives 0. Other types use their own value as the index. The custom flag alone keeps
  // the variants apart from here on.
  const int index = type == VIDEO_CODEC_CUSTOM_H264 ? 1 : (type == VIDEO_CODEC_CUSTOM_VP8 ? 0 : type);
  VideoCodec current;
  memset(&current, 0, sizeof(current));
  // The size is read before InitializeSender below, so the new codec can be given the dimensions
  // of the one it replaces. When no codec is available, the size last asked for is used.
  if (sendVcm_->SendCodec(&current) != 0) {
    current.width = static_cast<uint16_t>(sendWidth_.load());
    current.height = static_cast<uint16_t>(sendHeight_.load());
  }
  if (custom == customMode()) return setCodec(index, current.width, current.height);

  teardownRemotePaths();
  // The rotation header extension belongs to the non-custom mode. It is removed on the way into
  // custom mode and registered again on the way out; in custom mode SendVideoPacket writes the
  // rotation into the payload instead.
  if (custom && rtpRtcp_ != nullptr) rtpRtcp_->DeregisterSendRtpHeaderExtension(kRtpExtensionVideoRotation);
  setCustomMode(custom);
  sendVcm_->InitializeSender();
  setCodec(index, current.width, current.height);
  // The callbacks are registered again because the sender has just been initialised anew. On
  // failure the method returns with the custom flag already changed and the remote paths already
  // torn down.
  if (registerSendCallbacks() != 0) return -1;
  sendVcm_->SetListener(this);
  sendVcm_->IntraFrameRequest(0);
  unpacker_->RegisterAllBackChannelManager();
  if (rtpRtcp_ != nullptr) {
    if (custom) {
      rtpRtcp_->SetStartTimestamp(0);
    } else {
      rtpRtcp_->RegisterSendRtpHeaderExtension(kRtpExtensionVideoRotation,
                                               headerExtensionId(parameters()));
    }
  }
  return 0;
}

// True for a portrait size while an ordinary capture is running and swapPortrait_ is set. The test
// is strict, so a square is never swapped, and a swapped size fails it. That is why callers can
// call themselves once with the sides exchanged without looping.
bool VideoEngine::needSwapEncoderWidthAndHeight(int width, int height) {
  return width < height && swapPortrait_ && capturing_ && !isSpecialKind(captureKind_) &&
         captureKind_ >= 0;
}

// Applies the swap rule to a size stored earlier, since the rule depends on the capture state and
// may come out differently now. A stored 360 x 640 is set again as 640 x 360.
void VideoEngine::CheckEncoderResolution() {
  if (needSwapEncoderWidthAndHeight(sendWidth_, sendHeight_)) {
    VE_TRACE(kTraceStateInfo, "%s: swap width and height");
    setCodecResolution(static_cast<unsigned short>(sendHeight_.load()),
                       static_cast<unsigned short>(sendWidth_.load()));
  }
}

int VideoEngine::registerSendCodec(VideoCodec& codec) {
  // The encoder module is given the packer's payload limit along with the codec, so the two agree
  // on the packet size.
  return sendVcm_->RegisterSendCodec(&codec, static_cast<uint32_t>(numberOfCores_),
                                     static_cast<uint32_t>(packer_->MaxDataPayloadLength()));
}

// The full path for a codec change: settle the size and rate, fill a codec from the table entry,
// then hand it to the preprocessor, the encoder module and the packer in turn. A step that fails
// returns -1 at once, leaving the earlier steps in force but sendWidth_ and sendHeight_ unchanged.
int VideoEngine::setCodec(int index, unsigned short width, unsigned short height) {
  VE_TRACE(kTraceApiCall, "%s: index=%d width=%d height=%d framerate=%d", index, width, height,
           frameRate_.load());
  if (needSwapEncoderWidthAndHeight(width, height)) {
    VE_TRACE(kTraceStateInfo, "%s: swap width and height");
    return setCodec(index, height, width);
  }
  if (!initialised_) {
    VE_NOT_INIT();
    return -1;
  }
  int w = clampSide(width), h = clampSide(height);
  // In this mode the network type of either end overrides the requested frame rate, and for type 3
  // also some sizes: 240 x 240 becomes 180 x 180, and a width of 320 becomes 212 x 120 whatever
  // the height. Other sizes pass unchanged.
  if (readBool("che.dovn_mode")) {
    if (gLocalNetworkType == 3 || gRemoteNetworkType == 3) {
      maxFrameRate_ = frameRate_ = 10;
      if (w == 240 && h == 240) {
        w = h = 180;
      } else if (w == 320) {
        w = 212;
        h = 120;
      }
    } else {
      maxFrameRate_ = frameRate_ = 15;
    }
  }
  VideoCodec codec;
  if (VideoCodingModule::Codec(vcmConfig_.get(), index, &codec) != 0) {
    VE_TRACE(kTraceError, "%s: Could not get codec for index: %u", static_cast<unsigned>(index));
    return -1;
  }
  // Both sides are rounded even if just one is off: 642 x 360 becomes 644 x 360. This must come
  // before the comparison with the current codec, which holds rounded values.
  if (w % 4 != 0 || h % 4 != 0) {
    const int rw = roundUp4(w), rh = roundUp4(h);
    Trace::Add(kTraceWarning, kTraceVideo, traceId_,
               "Warning: requested video size is %d x %d. Change it to %d x %d", w, h, rw, rh);
    w = rw;
    h = rh;
  }
  // The index is stored before the codec is registered. Until the encoder reports the matching
  // type, DeliverFrame drops frames for indices 0 and 1, so no frame goes to the wrong encoder in
  // between.
  codecIndex_ = index;
  // Taken before the registration below, because afterwards the old type can no longer be read and
  // typeChanged could not be worked out.
  const TavixRTC::VideoCodecType currentType = sendVcm_->SendCodec();
  VideoCodec current;
  memset(&current, 0, sizeof(current));
  const bool haveCurrent = sendVcm_->SendCodec(&current) == 0;
  if (haveCurrent) hardwareEncoding_ = current.useHardware;
  // Nothing is registered again when every setting already matches. The low-stream fields belong
  // in this test: their setters only store values, and a difference here is what carries them to
  // the encoder.
  if (haveCurrent && current.codecType == codec.codecType && current.width == w &&
      current.height == h && current.maxFramerate == frameRate_ &&
      current.lowStreamWidth == lowWidth_ && current.lowStreamHeight == lowHeight_ &&
      current.lowStreamFramerate == lowFrameRate_ &&
      current.lowStreamBitrate == static_cast<uint32_t>(lowBitrate_)) {
    return 0;
  }
  if (w < h) VE_TRACE(kTraceStateInfo, "%s: codec resolution width (%u) < height (%u)", w, h);
  codec.width = static_cast<uint16_t>(w);
  codec.height = static_cast<uint16_t>(h);
  if (frameRate_ > 0) codec.maxFramerate = static_cast<uint8_t>(frameRate_);
  // maxBitrate_ is in bits per second and the codec field in thousands: 500000 gives 500. Below
  // 1000 the division would give 0, so the codec table's own maximum is kept.
  if (maxBitrate_ >= 1000) codec.maxBitrate = static_cast<uint32_t>(maxBitrate_ / 1000);
  if (vpm_->SetTargetResolution(codec.width, codec.height, codec.maxFramerate) != 0) {
    VE_TRACE(kTraceError, "%s : Could not set VPM target dimensions");
    return -1;
  }
  // Starts the encoder at the bandwidth controller's current target, so that a codec change does
  // not fall back to the table's start rate. If the target is 0 or negative, 200 is used.
  if (!customMode() && gApplicationMode == 1) {
    const int target = static_cast<int>(bcManager_->GetTargetSendRate());
    codec.startBitrate = target > 0 ? static_cast<uint32_t>(target) : 200;
  }
  codec.lowStreamWidth = lowWidth_;
  codec.lowStreamHeight = lowHeight_;
  codec.lowStreamFramerate = lowFrameRate_;
  codec.lowStreamBitrate = static_cast<uint32_t>(lowBitrate_);
  if (registerSendCodec(codec) != 0) {
    VE_TRACE(kTraceError, "%s: VCM Could not register send codec %d, %s", index, codec.plName);
    return -1;
  }
  VideoCodec registered;
  // The hardware flag is read back after registration, since the codec now in force may differ in
  // this from the one before. SendVideoPacket puts the flag into each packet's description.
  if (sendVcm_->SendCodec(&registered) == 0) hardwareEncoding_ = registered.useHardware;
  // These hold the registered size, which GetSendCodecSize reports. setCodecResolution may later
  // lower sendWidth_ and sendHeight_ without touching them.
  codecWidth_ = codec.width;
  codecHeight_ = codec.height;
  sendVcm_->SetListener(this);
  // With cropping on, the capturer has to follow the new size too.
  if (captureId_ > 0 && cropping_) setCapturerTarget(input_->Capturer(captureId_), w, h);
  // True for the first codec as well as for a real change of type. It is passed to the packer and
  // also decides on the key frame request, so a mere change of size or rate asks for none here.
  const bool typeChanged = !haveCurrent || currentType != static_cast<TavixRTC::VideoCodecType>(codec.codecType);
  if (packer_->RegisterSendPayload(codec, typeChanged) != 0) {
    VE_TRACE(kTraceError, "%s: VideoPacker could not register send codec %d, %s", index, codec.plName);
    return -1;
  }
  if (typeChanged) sendVcm_->IntraFrameRequest(0);
  unpacker_->RegisterAllBackChannelManager();
  // Stored last, after all steps have succeeded. setCodecResolution returns early when these equal
  // the request, so storing them before a failure would turn a retry into a no-op.
  sendWidth_ = w;
  sendHeight_ = h;
  VE_TRACE(kTraceApiCall, "%s : %d :%s", index, codec.plName);
  return 0;
}

// Chooses between a cheap rescale in the preprocessor and a full setCodec. The rescale leaves the
// registered codec and its larger size alone.
int VideoEngine::setCodecResolution(unsigned short width, unsigned short height) {
  if (needSwapEncoderWidthAndHeight(width, height)) {
    VE_TRACE(kTraceStateInfo, "%s: swap width and height");
    return setCodecResolution(height, width);
  }
  if (!initialised_) {
    VE_NOT_INIT();
    return -1;
  }
  int w = clampSide(width), h = clampSide(height);
  if (w % 4 != 0 || h % 4 != 0) {
    const int rw = roundUp4(w), rh = roundUp4(h);
    Trace::Add(kTraceWarning, kTraceVideo, traceId_,
               "Warning: requested video size is %d x %d. Change it to %d x %d", w, h, rw, rh);
    w = rw;
    h = rh;
  }
  VE_TRACE(kTraceApiCall, "%s: set to %d x %d", w, h);
  if (w == sendWidth_ && h == sendHeight_) return 0;
  VideoCodec codec;
  // Cleared first, so that if no codec is filled in, the area below is 0 and any size with a
  // non-zero area takes the full path.
  memset(&codec, 0, sizeof(codec));
  sendVcm_->SendCodec(&codec);
  // The rescale needs a running capture, an index other than 1 and an area no larger than the
  // registered one. With 640 x 360 registered (230400), 320 x 180 (57600) is rescaled, while 1280
  // x 720 (921600) goes through setCodec.
  if (codec.width * codec.height < w * h || !capturing_ || codecIndex_ == 1) {
    return setCodec(codecIndex_, static_cast<unsigned short>(w), static_cast<unsigned short>(h));
  }
  if (vpm_->SetTargetResolution(static_cast<uint32_t>(w), static_cast<uint32_t>(h),
                                static_cast<uint32_t>(frameRate_)) != 0) {
    VE_TRACE(kTraceError, "%s : Could not set resolution to %d x %d", w, h);
    return -1;
  }
  sendWidth_ = w;
  sendHeight_ = h;
  if (captureId_ >= 1 && cropping_) setCapturerTarget(input_->Capturer(captureId_), w, h);
  return 0;
}

// ---------------------------------------------------------------------- rates

int VideoEngine::setCodecRates(unsigned int, unsigned int frameRate) {
  if (!initialised_) {
    VE_NOT_INIT();
    return -1;
  }
  VE_TRACE(kTraceApiCall, "%s: set frame rate to %d", frameRate);
  // setCodec casts the rate to 8 bits, so it is capped at 255 here. A negative rate cast to
  // unsigned by a caller also ends up as 255.
  int fps = static_cast<int>(std::min(frameRate, 255u));
  if (readBool("che.dovn_mode")) {
    maxFrameRate_ = frameRate_ = (gLocalNetworkType == 3 || gRemoteNetworkType == 3) ? 10 : 15;
  } else if (capturing_) {
    // For externally pushed frames the application decides the pace, so the request becomes the
    // new maximum. For other captures the maximum stands and the request is cut: 30 asked against
    // a maximum of 15 gives 15.
    if (captureKind_ != kCaptureExternalPush) {
      if (fps > maxFrameRate_) {
        VE_TRACE(kTraceWarning,
                 "%s: set frame rate to %d might not work because it higher than the capture "
                 "frameRate is roughly %d",
                 fps, maxFrameRate_.load());
        fps = maxFrameRate_;
      }
    } else {
      maxFrameRate_ = fps;
    }
    if (vpm_->SetTargetResolution(static_cast<uint32_t>(sendWidth_.load()),
                                  static_cast<uint32_t>(sendHeight_.load()),
                                  static_cast<uint32_t>(fps)) != 0) {
      VE_TRACE(kTraceError, "%s : Could not set max frame rate to %d", fps);
      return -1;
    }
    sendVcm_->SetFrameRateToEncoder(static_cast<uint32_t>(fps));
    // Stored only after the preprocessor has accepted the rate, so a failed call leaves the
    // previous frame rate in force.
    frameRate_ = fps;
    return 0;
  } else {
    maxFrameRate_ = frameRate_ = fps;
  }
  return setCodec(codecIndex_, static_cast<unsigned short>(sendWidth_.load()),
                  static_cast<unsigned short>(sendHeight_.load()));
}

// A passing adjustment: frameRate_ is not updated, so the next resolution or codec change that
// sets the preprocessor goes back to the configured rate.
int VideoEngine::adjustCodecFrameRates(int fps) {
  if (!initialised_) return -1;
  if (fps > maxFrameRate_) {
    VE_TRACE(kTraceError, "%s: can not adjust frame rate greater than codec max framerate");
    return -1;
  }
  VE_TRACE(kTraceApiCall, "%s: adjust frame rate to %d", fps);
  if (vpm_->SetTargetResolution(static_cast<uint32_t>(sendWidth_.load()),
                                static_cast<uint32_t>(sendHeight_.load()),
                                static_cast<uint32_t>(fps)) != 0) {
    VE_TRACE(kTraceError, "%s : Could not adjust frame rate to %d", fps);
    return -1;
  }
  sendVcm_->SetFrameRateToEncoder(static_cast<uint32_t>(fps));
  return 0;
}

// Stores the limit in bits per second and passes it to the encoder module. The requested value
// counts only outside the network-dependent mode, which replaces it with a fixed cap.
int VideoEngine::setMaxVideoBitrate(unsigned int bps) {
  VE_TRACE(kTraceApiCall, "%s: max bitrate=%d", static_cast<int>(bps));
  if (!initialised_) return -1;
  if (readBool("che.dovn_mode")) {
    const int local = gLocalNetworkType, remote = gRemoteNetworkType;
    unsigned cap = 500000;
    // The tests run from the lowest cap upwards, so the worse end decides: local type 5 with
    // remote type 3 gives 80000, not 400000.
    if (local == 3 || remote == 3) {
      cap = 80000;
    } else if (local == 4 || remote == 4) {
      cap = 240000;
    } else if (local == 5 || remote == 5) {
      cap = 400000;
    }
    bps = cap;
    // A known supported maximum below the cap is raised to it, so the comparison below cannot
    // reduce the cap again: with 60000 supported and a cap of 80000, both end at 80000.
    if (maxBitrateSupported_ >= 1 && static_cast<unsigned>(maxBitrateSupported_) < cap) {
      maxBitrateSupported_ = static_cast<int>(cap);
    }
  }
  // A supported maximum below 1 means no ceiling is known. The request is then limited just to
  // what a signed int can hold.
  if (maxBitrateSupported_ < 1 || bps < static_cast<unsigned>(maxBitrateSupported_)) {
    maxBitrate_ = static_cast<int>(std::min(bps, 0x7FFFFFFFu));
  } else {
    maxBitrate_ = maxBitrateSupported_;
  }
  return sendVcm_->SetMaxVideoBitrate(static_cast<uint32_t>(maxBitrate_));
}

// Corrects the four values in place and returns a bit mask of what was changed, 0 meaning nothing
// was reported. Width uses 1 and 2, height 4 and 8, frame rate 16 and 32, bitrate 64 and 128, the
// lower of each pair meaning too large. Rounding a side to a multiple of 4 sets no bit by itself.
int VideoEngine::validateVideoParameters(int& width, int& height, int& frameRate, int& bitrate) {
  VE_TRACE(kTraceApiCall, "%s: validate video parameters resolution %dx%d, fps %d, rate %d", width,
           height, frameRate, bitrate);
  uint32_t widthLimit, heightLimit, fpsLimit;
  // During an ordinary capture the limit is the size of the last frame DeliverFrame handed on, so
  // nothing larger than the source is accepted. Otherwise fixed limits apply by orientation; a
  // square counts as portrait.
  if (capturing_ && !isSpecialKind(captureKind_)) {
    widthLimit = static_cast<uint32_t>(localFrameWidth_.load());
    heightLimit = static_cast<uint32_t>(localFrameHeight_.load());
    fpsLimit = static_cast<uint32_t>(maxFrameRate_);
  } else {
    const bool landscape = width > height;
    widthLimit = landscape ? 4096 : 2160;
    heightLimit = landscape ? 2160 : 4096;
    fpsLimit = 60;
  }
  int bits = 0;
  const bool texture = readBool("che.video.enable_external_texture_input");
  // One side rounded up to 4 (then down to 16 for textures) and brought
  // within limit..64; rounding works in 64 bits so that large values do not wrap.
  auto fitSide = [&](int& side, uint32_t limit, const char* name, int tooLarge, int tooSmall,
                     bool textureRounding) {
    // The side is read as unsigned, so a negative one becomes huge and is reported as too large:
    // -1 turns into 4294967295, rounds to 4294967296 and is cut to the limit. With texture
    // rounding 1000 becomes 992.
    uint64_t v = (static_cast<uint64_t>(static_cast<uint32_t>(side)) + 3) & ~uint64_t{3};
    if (textureRounding) v &= ~uint64_t{15};
    // Below 64 is judged on the side as asked: 63 rounds to 64 but is still
    // reported as raised.
    const bool small = static_cast<uint32_t>(side) < 64 || v < 64;
    // The upper limit is tested first, so when the limit itself is below 64 the limit wins and the
    // side is not raised to 64.
    if (v > limit) {
      Trace::Add(kTraceError, kTraceVideo, traceId_, "%s: %s larger than pre-set %d.",
                 "validateVideoParameters", name, static_cast<int>(limit));
      OnStatus(3, 1);
      v = limit;
      bits |= tooLarge;
    } else if (small) {
      Trace::Add(kTraceError, kTraceVideo, traceId_, "%s: %s smaller than supported %d.",
                 "validateVideoParameters", name, 64);
      OnStatus(3, 1);
      v = 64;
      bits |= tooSmall;
    }
    side = static_cast<int>(v);
  };
  fitSide(width, widthLimit, "width", 1, 2, texture);
  fitSide(height, heightLimit, "height", 4, 8, false);
  // The unsigned comparison sends negative rates down this branch as well, so they end at the
  // limit. Only an exact 0 reaches the branch that sets 1, and the power formula below never sees
  // a negative base.
  if (static_cast<uint32_t>(frameRate) > fpsLimit) {
    VE_TRACE(kTraceError, "%s: fps higher than pre-set %d.", static_cast<int>(fpsLimit));
    OnStatus(3, 2);
    frameRate = static_cast<int>(fpsLimit);
    bits |= 16;
  } else if (frameRate == 0) {
    VE_TRACE(kTraceError, "%s: fps higher than supported %d.", 1);
    OnStatus(3, 2);
    frameRate = 1;
    bits |= 32;
  }
  // The reference is 200000 at 640 x 360 and 15 fps, growing less than linearly with rate and
  // area. Four times the area, 1280 x 720, multiplies it by 4^0.75, about 2.83, giving roughly
  // 565685. The corrected size and frame rate are used, so this must follow the checks above.
  const double base = 200000.0 * std::pow(frameRate / 15.0, 0.6) *
                      std::pow(static_cast<double>(width) * height / 640.0 / 360.0, 0.75);
  const int64_t baseRate = static_cast<int64_t>(base);
  const bool communication = parameters() == nullptr || parameters()->engine_mode() == 0;
  // At the reference point the allowed range is 200000 to 600000 in engine mode 0 or without
  // parameters, and 400000 to 1200000 in other modes.
  const int64_t minimum = communication ? baseRate : 2 * baseRate;
  const int64_t maximum = communication ? 3 * baseRate : 6 * baseRate;
  // Unsigned again: a negative bitrate looks very large and is cut to the maximum, not raised to
  // the minimum.
  if (static_cast<uint32_t>(bitrate) > maximum) {
    VE_TRACE(kTraceError, "%s: rate too large, clip to a smaller value.");
    OnStatus(3, 3);
    bitrate = static_cast<int>(maximum);
    bits |= 64;
  } else if (bitrate < minimum) {
    VE_TRACE(kTraceError, "%s: rate too small, clip to a larger value.");
    OnStatus(3, 3);
    bitrate = static_cast<int>(minimum);
    bits |= 128;
  }
  return bits;
}

// Validates copies of the four values and applies the corrected ones. The result is the mask from
// validateVideoParameters; whether the three setters succeeded is not part of it.
int VideoEngine::setVideoParameters(int width, int height, int frameRate, int bitrate) {
  if (!initialised_) {
    VE_NOT_INIT();
    return -1;
  }
  int w = width, h = height, fps = frameRate, rate = bitrate;
  const int result = validateVideoParameters(w, h, fps, rate);
  // Bitrate and frame rate go first because setCodec, which either later call may reach, reads
  // maxBitrate_ and frameRate_ when it builds the codec.
  setMaxVideoBitrate(static_cast<unsigned>(rate));
  setCodecRates(0, static_cast<unsigned>(fps));
  setCodecResolution(static_cast<unsigned short>(w), static_cast<unsigned short>(h));
  return result;
}

// ------------------------------------------------------------ frames, packets

void VideoEngine::DeliverFrame(int, I420VideoFrame* frame, int numCsrcs, const uint32_t* csrcs) {
  if (!capturing_ || frame == nullptr) return;
  packer_->SetCSRCs(numCsrcs, csrcs);
  ++framesDelivered_;
  // Render time x 90 in 64 bits: the low 32 bits are the RTP time stamp.
  frame->set_timestamp(static_cast<uint32_t>(static_cast<uint64_t>(frame->render_time_ms()) * 90u));
  // Rotation is dealt with in one place only. With preRotation_ the pixels are turned here and
  // SendVideoPacket signals 0; without it the picture stays as captured and the packets carry the
  // rotation.
  const int rotation = preRotation_ ? GetVideoSourceRotation() * 90 : 0;
  I420VideoFrame* processed = nullptr;
  const int result = vpm_->PreprocessFrame(*frame, &processed, rotation, sendWidth_, sendHeight_);
  // A frame dropped by the preprocessor is a normal outcome and ends quietly. Other failures are
  // traced, and the frame still goes on to the encoder.
  if (result == VideoProcessingModule::kFrameDropped) return;
  if (result != 0) {
    VE_TRACE(kTraceError, "%s: Error preprocessing frame %u", frame->timestamp());
  }
  // The preprocessor leaves the pointer null when it has no new picture to offer, and the captured
  // frame is then encoded as it is.
  const I420VideoFrame& toEncode = processed != nullptr ? *processed : *frame;
  localFrameWidth_ = toEncode.width();
  localFrameHeight_ = toEncode.height();
  {
    // The same lock guards the counters in StatLocal and streamCounters, so a reader never sees a
    // width from one frame with a height from another.
    std::lock_guard<std::mutex> lock(statsLock_);
    highStream_.width = toEncode.width();
    highStream_.height = toEncode.height();
    lowStream_.width = toEncode.width() / 2;
    lowStream_.height = toEncode.height() / 2;
  }
  CheckVideoSizeChanged(0, toEncode.width(), toEncode.height(), 0);
  const TavixRTC::VideoCodecType encoderType = sendVcm_->SendCodec();
  const int wanted = codecIndex_;
  int32_t added = 0;
  if (wanted == 0 || wanted == 1) {
    // Skips the frame while the registered encoder does not match the chosen index, for example
    // when codecIndex_ has been set but the registration has not finished or has failed.
    if (static_cast<int>(encoderType) != wanted) return;
    CodecSpecificInfo info;
    memset(&info, 0, sizeof(info));
    added = sendVcm_->AddVideoFrame(toEncode, vpm_->ContentMetrics(), &info);
  } else {
    added = sendVcm_->AddVideoFrame(toEncode, nullptr, nullptr);
  }
  if (added != 0) VE_TRACE(kTraceError, "%s: Error encoding frame %u", toEncode.timestamp());
}

int32_t VideoEngine::SendData(FrameType frameType, uint8_t payloadType, uint32_t timestamp,
                              int64_t captureTimeMs, const uint8_t* payload, uint32_t length,
                              const RTPFragmentationHeader& fragmentation,
                              const RTPVideoHeader* videoHeader, unsigned int frameIndex,
                              int stream) {
  // Only stream 0 reports its frames to the bandwidth controller, and only outside custom mode
  // with application mode 1, the same condition under which setCodec takes its start rate from the
  // controller. Key frames are reported as 0, all others as 1.
  if (stream == 0 && !customMode() && gApplicationMode == 1) {
    BcManager::EncodeResult result;
    result.frame_index = frameIndex;
    result.frame_type = frameType != kVideoFrameKey ? 1 : 0;
    result.connected = 1;
    bcManager_->OnEncoderStatus(0, result);
  }
  return packer_->SendData(frameType, payloadType, timestamp, captureTimeMs, payload, length,
                           fragmentation, videoHeader, frameIndex, stream);
}

void VideoEngine::GetSendCodecSize(int* width, int* height) {
  if (width != nullptr) *width = codecWidth_;
  if (height != nullptr) *height = codecHeight_;
}

int VideoEngine::DeliverFrame(int captureId, I420VideoFrame& frame, int, void*) {
  DeliverFrame(captureId, &frame, 0, nullptr);
  return 0;
}

void VideoEngine::StatLocal(int bytes, bool isHigh, uint32_t frameNumber) {
  std::lock_guard<std::mutex> lock(statsLock_);
  StreamCounters& counters = isHigh ? highStream_ : lowStream_;
  counters.bytes += bytes;
  counters.packets += 1;
  // A frame spans several packets, so it is counted when the number changes: low-stream packets of
  // frames 7, 7 and 8 add three packets but two frames. Packets of a frame are expected to come
  // one after another. The high stream's frames are not counted here.
  if (frameNumber != counters.lastFrameNumber) {
    counters.lastFrameNumber = frameNumber;
    if (!isHigh) counters.frames += 1;
  }
}

// Returns a copy made under the lock, so the caller can read it at leisure while packets go on
// being counted.
VideoEngine::StreamCounters VideoEngine::streamCounters(bool high) {
  std::lock_guard<std::mutex> lock(statsLock_);
  return high ? highStream_ : lowStream_;
}

// The last step before the listener: checks whether sending is on, counts the packet, adds the
// rotation and fills the description. 0 means handled or quietly skipped, 1 means local sending is
// off, and other values come from the listener.
int VideoEngine::SendVideoPacket(const void* data, int length, int frameType, uint32_t frameNumber,
                                 int packerByte, int packetIndex, int isLowStream) {
  IVideoListener* l = listener();
  if (l == nullptr) {
    jtagLockedWriteRegister(kJtagNoListener, 1);
    return 0;
  }
  if (!localSendEnabled_) {
    jtagLockedWriteRegister(kJtagDisableLocalVidTx, 1);
    return 1;
  }
  if (data == nullptr || length < 0) return 0;
  jtagLockedIncreaseCounter(isLowStream != 0 ? kJtagToSendVPacksSmall : kJtagToSendVPacksMaster);
  // Counted ahead of the role and single-stream checks below, so the statistics include packets
  // that those checks hold back.
  StatLocal(length, isLowStream == 0, frameNumber);
  const int rotation = preRotation_ ? 0 : GetVideoSourceRotation();
  uint8_t* bytes = static_cast<uint8_t*>(const_cast<void*>(data));
  if (customMode()) {
    // Writes the rotation into the low two bits of the second byte and keeps the other six: 0x85
    // with rotation 2 becomes 0x86. The write goes through the const pointer into the caller's
    // buffer, so that memory must be writable.
    if (length >= 2) bytes[1] = static_cast<uint8_t>((bytes[1] & 0xFC) | rotation);
  } else if (rtpRtcp_ != nullptr) {
    rtpRtcp_->SetCVO(rotation);
  }
  IVideoListener::PacketInfo info;
  info.data = bytes;
  info.length = static_cast<uint32_t>(length);
  info.frameNumber = frameNumber;
  info.packerByte = static_cast<uint8_t>(packerByte);
  info.packetIndex = static_cast<uint8_t>(packetIndex);
  // Custom and plain codecs get separate numbers: index 0 gives 1 plain and 3 custom, index 1
  // gives 2 and 4.
  info.codec = codecIndex_ + (customMode() ? 3 : 1);
  info.frameKind = frameType == kVideoFrameOther ? 2 : (frameType == kVideoFrameKey ? 0 : 1);
  info.streamType = isLowStream != 0 ? 1 : 0;
  // Bit 0 marks single-stream sending and the hardware flag is shifted above it: a flag of 1 with
  // a single stream gives 5.
  info.flags = hardwareEncoding_ * 4 + (singleStream_ ? 1 : 0);
  info.senderVersion = webInterop_ ? 10 : 1;
  // In engine mode 1 a side that is not allowed to send gets 0, so the caller does not see an
  // error.
  if (!sendAllowed_ && parameters() != nullptr && parameters()->engine_mode() == 1) return 0;
  if (!(isLowStream != 0 && singleStream_)) {
    const int result = l->sendVideoPacket(info);
    if (result != 0) return result;
  }
  jtagLockedIncreaseCounter(isLowStream != 0 ? kJtagSentVPacksSmall : kJtagSentVPacksMaster);
  return 0;
}

// ------------------------------------------------------------ encoder events

void VideoEngine::onLocalVideoQualityStat(int quality) {
  if (quality < 1) return;
  int level = bandwidthLevel_;
  if (quality >= 81) {
    lowQualitySinceMs_ = -1;
    level = 1;
  } else if (lowQualitySinceMs_ < 0) {
    lowQualitySinceMs_ = nowMs();
  } else if (nowMs() - lowQualitySinceMs_ >= 500) {
    level = 0;
  }
  // The exchange stores the level and returns the old one in a single step, so the listener hears
  // of changes only, not of every reading.
  if (level != bandwidthLevel_.exchange(level)) {
    if (IVideoListener* l = listener()) l->onBandWidthLevelChanged(level);
  }
}

// Lets the picture shrink below the configured size and grow back up to it. sendWidth_ and
// sendHeight_ are not changed, so later requests are still measured against the application's size
// and not against the last resize.
int VideoEngine::requestVideoFrameResize(int width, int height) {
  // A side of 0 or less has no ratio to compare.
  if (width <= 0 || height <= 0) return -1;
  if (!readBool("che.video.enableAutoVideoResize")) return -1;
  VideoCodec codec;
  memset(&codec, 0, sizeof(codec));
  sendVcm_->SendCodec(&codec);
  // A smaller size set while capturing only rescales: the registered codec
  // keeps the larger size, and the encoder's ladder (built from it) would
  // step the picture above the size the application asked for.
  const int64_t asked = static_cast<int64_t>(width) * height;
  if (asked > static_cast<int64_t>(codec.width) * codec.height ||
      asked > static_cast<int64_t>(sendWidth_.load()) * sendHeight_.load()) {
    VE_TRACE(kTraceError, "%s : resize to a bigger resolution than initialized values");
    return -1;
  }
  const float ratio = static_cast<float>(width) / static_cast<float>(height);
  const float current = static_cast<float>(sendWidth_.load()) / static_cast<float>(std::max(1, sendHeight_.load()));
  // The shape must stay nearly the same. While sending 640 x 360 (1.778), 320 x 180 passes, but
  // 320 x 240 (1.333) is refused.
  if (std::fabs(ratio - current) >= 0.05f) {
    VE_TRACE(kTraceError, "%s : Could not resize to a new ratio (%d / %d)", width, height);
    return -1;
  }
  if (vpm_->SetTargetResolution(static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                                static_cast<uint32_t>(frameRate_)) != 0) {
    VE_TRACE(kTraceError, "%s : Could not set VPM target dimensions");
    return -1;
  }
  if (codec.codecType == kVideoCodecH264) sendVcm_->ForceQuickEncKeyFrame(true);
  VE_TRACE(kTraceStateInfo, "%s: request (%d x %d)", width, height);
  return 0;
}

// ----------------------------------------------------------------- low stream

int VideoEngine::EnableLowBitRateStream(bool on) {
  singleStream_ = !on;
  bcManager_->SetCodingScheme(on ? kDualStream : kSingleStream);
  dualStream_ = on;
  VE_TRACE(kTraceApiCall, "%s: dual streams enabled %d", on ? 1 : 0);
  return 0;
}

// Only stores the size. It reaches the encoder when setCodec next runs and finds that the
// low-stream fields differ from the registered ones.
int VideoEngine::setCodecResolutionLow(int width, int height) {
  // Each side: 64 to 320 and even; the first failed check answers 22.
  auto sideFails = [this](const char* side, int value) {
    const char* problem = value < 64 ? "less than 64" : value > 320 ? "more than 320"
                          : value % 2 != 0 ? "not multiple of 2" : nullptr;
    if (problem == nullptr) return false;
    Trace::Add(kTraceError, kTraceVideo, traceId_, "%s: %s(%d) is %s", "setCodecResolutionLow", side,
               value, problem);
    return true;
  };
  // Width is checked first, and a failure there skips the height, so at most one problem is
  // traced. Nothing is stored unless both sides pass.
  if (sideFails("width", width) || sideFails("height", height)) return 22;
  VE_TRACE(kTraceApiCall, "%s: %d * %d", width, height);
  lowWidth_ = static_cast<uint16_t>(width);
  lowHeight_ = static_cast<uint16_t>(height);
  return 0;
}

int VideoEngine::setCodecFramerateLow(int fps) {
  if (fps >= 16) {
    VE_TRACE(kTraceError, "%s: framerate(%d) is more than 15", fps);
    return 22;
  }
  VE_TRACE(kTraceApiCall, "%s: %d", fps);
  // Rates up to 15 are accepted and a negative one is stored as 0, since the field is unsigned.
  lowFrameRate_ = static_cast<uint16_t>(std::max(fps, 0));
  return 0;
}

// Accepts 5 to 400 inclusive. The value goes into the codec unchanged, whereas maxBitrate_ for the
// main stream is divided by 1000 first.
int VideoEngine::setMaxVideoBitrateLow(int kbps) {
  if (kbps > 400) {
    VE_TRACE(kTraceError, "%s: bitrate(%d) is more than 400", kbps);
    return 22;
  }
  if (kbps < 5) {
    VE_TRACE(kTraceError, "%s: bitrate(%d) is less than 5", kbps);
    return 22;
  }
  VE_TRACE(kTraceApiCall, "%s: %d", kbps);
  lowBitrate_ = kbps;
  return 0;
}

int VideoEngine::requestEncodeStreamByUser(unsigned uid, VideoStreamType type) {
  VideoUser* user = users_->Lock(uid, false);
  if (user == nullptr) return -1;
  user->requestedStreamType = type;
  // The user entry is touched only between Lock and Unlock. The calls that follow use the uid and
  // the type, so they do not run under that lock.
  users_->Unlock();
  unpacker_->SetRequestedStreamType2Bcm(uid, type);
  // One request for a stream other than the high one is enough to start sending both, unless the
  // many-parties mode is on. Nothing here returns to a single stream when a user later asks for
  // the high one; EnableLowBitRateStream does that.
  if (!manyParties_ && type != IVideoListener::VIDEO_STREAM_HIGH) {
    Trace::Add(kTraceStateInfo, kTraceVideo, traceId_,
               "low bit rate stream requested - send Multi Streams");
    singleStream_ = false;
    bcManager_->SetCodingScheme(kDualStream);
  }
  if (type == IVideoListener::VIDEO_STREAM_HIGH || codecIndex_ == 0) sendVcm_->ForceQuickEncKeyFrame(true);
  return 0;
}

// Both flags are always set as opposites. While the mode is on, requestEncodeStreamByUser does not
// switch on the second stream by itself.
void VideoEngine::EnableManyParties(bool on) {
  Trace::Add(kTraceStateInfo, kTraceVideo, traceId_, "Large group video call mode: %d", on ? 1 : 0);
  notManyParties_ = !on;
  manyParties_ = on;
}

void VideoEngine::requestPeriodicKeyFrame() {
  // Zero means the periodic request is off. This method never starts it from zero; the time must
  // first be set elsewhere.
  if (lastPeriodicKeyFrameMs_ == 0) return;
  const int64_t now = nowMs();
  if (now - lastPeriodicKeyFrameMs_ < 30000) return;
  // The time is stored before the requests go out and whether or not they succeed, so a failed
  // round is not repeated until another 30 seconds have passed.
  lastPeriodicKeyFrameMs_ = now;
  std::deque<unsigned> uids;
  users_->RemoteUids(&uids);
  Trace::Add(kTraceStateInfo, kTraceVideo, traceId_, "Request Periodic KeyFrame from %d users",
             static_cast<int>(uids.size()));
  for (unsigned uid : uids) RequestSendKeyFrame(uid);
}

// ---------------------------------------------------------------------- roles

int VideoEngine::setClientRole(int role, bool videoEnabled) {
  // With video off the role is just remembered, and no capture or rendering is started or stopped.
  if (!videoEnabled) {
    roleMode_ = role;
    return 0;
  }
  if (role == roleMode_) return 0;
  // Moving into or out of role 0 restarts the whole engine. The role is stored after init, so a
  // value set during the restart cannot replace it.
  if (role == 0 || roleMode_ == 0) {
    terminate();
    init();
    roleMode_ = role;
    return 0;
  }
  if (parameters() == nullptr || parameters()->engine_mode() != 1) {
    Trace::Add(kTraceError, kTraceVideo, traceId_, "ASSERTION FAILED! %s (%s:%d)",
               "Bad application mode: should be APPLICATION_MODE_LIVE!",
               "src/chat_engine/video_engine", __LINE__);
  }
  if (role == 3) {
    LiveModeSwitchToAudience();
  } else if ((role == 2 && roleMode_ == 1) || (role == 1 && roleMode_ == 2)) {
    // Between the two broadcaster roles only the role changes.
  } else if (role == 1 || role == 2) {
    LiveModeSwitchToBroadcaster();
  } else {
    Trace::Add(kTraceError, kTraceVideo, traceId_, "ASSERTION FAILED! %s (%s:%d)", "Bad role mode!",
               "src/chat_engine/video_engine", __LINE__);
    LiveModeSwitchToBroadcaster();
  }
  roleMode_ = role;
  return 0;
}

// Allowed in engine mode 1 only. Rendering stops before the capture that feeds it;
// LiveModeSwitchToBroadcaster starts them in the opposite order.
int VideoEngine::LiveModeSwitchToAudience() {
  VE_TRACE(kTraceApiCall, "Call %s");
  if (parameters() == nullptr || parameters()->engine_mode() != 1) {
    Trace::Add(kTraceError, kTraceVideo, traceId_, "Cannot switch: only under LIVE mode");
    return -1;
  }
  stopLocalRender();
  stopCapture();
  if (!readBool("che.audienceMode")) {
    Trace::Add(kTraceError, kTraceVideo, traceId_, "ASSERTION FAILED! %s (%s:%d)",
               "Failed to set profile of receive mode", "src/chat_engine/video_engine", __LINE__);
  }
  return 0;
}

int VideoEngine::LiveModeSwitchToBroadcaster() {
  VE_TRACE(kTraceApiCall, "Call %s");
  if (parameters() == nullptr || parameters()->engine_mode() != 1) {
    Trace::Add(kTraceError, kTraceVideo, traceId_, "Cannot switch: only under LIVE mode");
    return -1;
  }
  if (readBool("che.audienceMode")) {
    Trace::Add(kTraceError, kTraceVideo, traceId_, "ASSERTION FAILED! %s (%s:%d)",
               "Failed to set profile of receive mode", "src/chat_engine/video_engine", __LINE__);
  }
  startCapture(nullptr);
  startLocalRender();
  return 0;
}

int VideoEngine::switchServerMode(bool mosaic) {
  VE_TRACE(kTraceApiCall, "%s : mosaic=%d", mosaic ? 1 : 0);
  // Turned off in both directions, so from now on the frames are not turned before encoding and
  // SendVideoPacket signals the rotation instead.
  preRotation_ = false;
  serverMode_ = mosaic;
  if (mosaic) {
    // The parameters are written before capture starts, and in the other branch capture stops
    // before they change. Capture therefore never runs here with the audience setting on.
    writeParameter("che.audienceMode", false);
    writeParameter("che.video.recording", false);
    startCapture(nullptr);
  } else {
    stopCapture();
    writeParameter("che.audienceMode", true);
    writeParameter("che.video.recording", true);
  }
  return 0;
}

int VideoEngine::h264WebInteropEnable(bool on) {
  VE_TRACE(kTraceApiCall, "%s: enable %d", on ? 1 : 0);
  if (!initialised_) return -1;
  // Written only when switching on; switching off leaves the profile parameter as it is.
  if (on) writeParameter("che.video.h264Profile", 66);
  rtpRtcp_->NewH264PacketizerEnable(on);
  // From here on SendVideoPacket announces sender version 10 instead of 1.
  webInterop_ = on;
  return 0;
}

int VideoEngine::notifyNetworkType(unsigned uid, int networkType) {
  if (networkType < 1) return 0;
  // Uid 0 stands for the local end. All remote users share one slot, so the latest report from any
  // of them replaces the one before.
  std::atomic<int>& slot = uid == 0 ? gLocalNetworkType : gRemoteNetworkType;
  // A repeated report of the same type changes nothing and avoids setting the codec up again.
  if (slot.exchange(networkType) != networkType) {
    VE_TRACE(kTraceStateInfo, "%s: might have to reinit codec for network changed uid %u network %d",
             uid, networkType);
    // Both calls pass the stored values back in. In the network-dependent mode they ignore them
    // and work out rate, size and cap from the new type; otherwise they ask again for what is
    // already set.
    setCodecRates(0, static_cast<unsigned>(frameRate_));
    setMaxVideoBitrate(static_cast<unsigned>(maxBitrate_));
  }
  return 0;
}

}  // namespace media
}  // namespace tavix
