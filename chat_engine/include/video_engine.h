// The media engine's video engine as the chat engine owns it and the engine
// core's bridge drives it; packets and events leave it through the
// IVideoListener of video_engine/include/media_video_types.h.
#pragma once

#include <string>

#include "video_engine/include/media_video_types.h"

namespace tavix {
namespace media {

class IVideoEngine : public IVideoEngineTypes {
 public:
  // 6 is VP8 and 7 H.264 in the engine's own FEC-protected mode; other values
  // name the codec index itself.
  enum VideoCodecType { VIDEO_CODEC_VP8 = 0, VIDEO_CODEC_H264 = 1, VIDEO_CODEC_CUSTOM_VP8 = 6,
                        VIDEO_CODEC_CUSTOM_H264 = 7 };
  using VideoStreamType = IVideoListener::VideoStreamType;

  virtual ~IVideoEngine() {}
  virtual int init() = 0;
  virtual int terminate() = 0;
  virtual int receiveNetPacket(unsigned uid, const IVideoListener::PacketInfo& info) = 0;
  virtual int receiveRtcpPacket(unsigned uid, const unsigned char* data, unsigned length,
                                bool fromServer) = 0;
  virtual int setListener(IVideoListener* listener) = 0;
  virtual int deregisterTransport() = 0;
  virtual int checkUserOffline() = 0;
  virtual int startCapture(CaptureCapability* capability) = 0;
  virtual int stopCapture() = 0;
  virtual bool isCapturing() = 0;
  virtual int setRotateCapturedFrames(int rotation, int flags) = 0;
  virtual int startRemoteRender(unsigned uid) = 0;
  virtual int stopRemoteRender() = 0;
  virtual bool isRemoteRendering() = 0;
  virtual int startLocalRender() = 0;
  virtual int stopLocalRender() = 0;
  virtual int numOfCodecs() = 0;
  virtual int getCodecInfo(int index, char* buffer, int length) = 0;
  virtual int numOfCodecSizes() = 0;
  virtual int getCodecSizeInfo(int index, char* buffer, int length) = 0;
  virtual int setCodec(VideoCodecType type) = 0;
  virtual int setCodecResolution(unsigned short width, unsigned short height) = 0;
  virtual int setMaxVideoBitrate(unsigned int bitrate) = 0;
  virtual int getSendTargetBitRate() = 0;
  virtual int RequestEncodeKeyFrame() = 0;
  virtual int setVideoParameters(int width, int height, int frameRate, int bitrate) = 0;
  virtual int setCodecRates(unsigned int bitrate, unsigned int frameRate) = 0;
  virtual int RequestSendKeyFrame(unsigned uid) = 0;
  virtual int numberOfCaptureDevices() = 0;
  virtual int getCaptureDevice(int index, char* name, int nameSize, char* id, int idSize) = 0;
  virtual int setCaptureDevice(int index) = 0;
  virtual int setCaptureDevice(const char* id) = 0;
  virtual int requestEncodeStreamByUser(unsigned uid, VideoStreamType type) = 0;
  virtual int setVideoMinimumPlayout(unsigned uid, int ms) = 0;
  virtual int setActualSendBitrate(int first, int second) = 0;
  virtual int notifyNetworkType(unsigned uid, int networkType) = 0;

  // The engine's own operation that the parameter collection calls on an
  // engine-mode change; it follows the interface's members.
  virtual int setClientRole(int role, bool videoEnabled) {
    (void)role, (void)videoEnabled;
    return 0;
  }
  // The queries of the parameter helper: the current camera's identifier (0
  // when filled), one user's parameters as text (empty: nothing known), and
  // a fresh look at the cameras before they are listed.
  virtual int getCaptureDeviceId(char* id, int size) {
    (void)id, (void)size;
    return -1;
  }
  virtual std::string getUserParams(unsigned uid) {
    (void)uid;
    return std::string();
  }
  virtual void refreshCaptureDevices() {}
};

}  // namespace media
}  // namespace tavix
