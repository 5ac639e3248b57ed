// The call's face on the media-engine bridge. It is itself the receive
// filter of priority 3 for audio and video: a received packet given to it
// goes to the media engine.
#pragma once

#include <cstdint>
#include <string>

#include "sdk/rtc/call_base/net_options.h"
#include "sdk/rtc/call_base/rtc_packet.h"

namespace tavix {
namespace rtc {

class MediaEngine : public AudioPacketFilter, public VideoPacketFilter {
 public:
  ~MediaEngine() override = default;
  int onFilterAudioPacket(audio_packet_t& p) override = 0;
  virtual void onRecvVideoRtcpPacket(unsigned uid, std::string& data, bool fromServer) = 0;
  virtual void startVideoRenderer(unsigned uid) = 0;
  virtual int setAudioNetOptions(const AudioNetOptions& options) = 0;
  virtual int setVideoNetOptions(const VideoNetOptions& options) = 0;
  virtual void onRequestPeerKeyFrame(unsigned uid) = 0;
  virtual int getSendTargetBitrate(unsigned& bitrate) const = 0;
  virtual int requestSwitchVideoStream(unsigned uid, video_packet_t::VIDEO_STREAM_TYPE type) = 0;
  virtual int setVideoMinimumPlayout(unsigned uid, int delayMs) = 0;
  virtual void setActualSendBitrate(int first, int second) = 0;
  virtual void onApplicationModeChanged(bool localViewChanged) = 0;
  virtual int applyVideoProfile() = 0;
  virtual void notifyPeerNetworkType(unsigned uid, int networkType) = 0;
  int onFilterVideoPacket(video_packet_t& p) override = 0;
};

// The media engine's global event words, given by a bridge that can read
// them (the first 33 words of the voice engine's event record).
class MediaEngineEvents {
 public:
  virtual ~MediaEngineEvents() = default;
  // 0 with |words| filled; non-zero when there is no media engine to ask.
  virtual int getEngineEvents(uint32_t (&words)[33]) = 0;
};

}  // namespace rtc
}  // namespace tavix
