// Value types of the video engine's public interface.
#pragma once

#include <cstdint>

namespace tavix {
namespace media {

struct IVideoEngineTypes {
  // A capture format as the engine asks for it and as the input manager lists it.
  struct CaptureCapability {
    int32_t width = 0;
    int32_t height = 0;
    int32_t maxFPS = 0;
    int32_t rawType = 0;
    int32_t codecType = 99;
    int32_t expectedCaptureDelay = 0;
    bool interlaced = false;
  };
};

// The engine core's side of the video engine. PacketInfo is one video packet
// crossing between the two: filled by the engine for outgoing packets, given
// to it with incoming ones.
class IVideoListener {
 public:
  enum VideoStreamType { VIDEO_STREAM_HIGH = 0, VIDEO_STREAM_LOW = 1, VIDEO_STREAM_MEDIUM = 2 };

  struct PacketInfo {
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    uint32_t frameNumber = 0xFFFFFFFF;  // 0xFFFFFFFF when absent
    uint8_t packerByte = 0;             // passed through unchanged
    uint8_t packetIndex = 0;            // within its frame
    int codec = 0;
    int frameKind = 0;   // 0 key frame, 1 delta frame, 2 the encoder's type 7
    int streamType = 0;  // 0 high stream, 1 low stream
    int flags = 0;
    int senderVersion = 1;
  };

  // The statistics of one period as the video engine hands them over: the
  // local record's 33 ints and each remote user's 24, in the engine's order
  // (item n is values[n - 1]).
  struct LocalVideoStat {
    int values[33] = {};
  };
  struct RemoteVideoStat {
    int values[24] = {};
  };

  // Slots in the order the engine calls them; it calls no others.
  virtual int sendVideoPacket(const PacketInfo& info) = 0;
  virtual int sendVideoRtcpPacket(unsigned uid, const uint8_t* data, uint16_t length,
                                  bool toServer) = 0;
  virtual void onRemoteFirstFrameDrawed(int elapsed, unsigned uid, int width, int height) = 0;
  virtual void onLocalFirstFrameDrawed(int width, int height) = 0;
  virtual void onRemoteFirstFrameDecoded(unsigned uid, int width, int height) = 0;
  virtual void onRemoteVideoInterrupted(unsigned uid, int elapsedMs) = 0;
  virtual void onVideoStat(const LocalVideoStat& local, RemoteVideoStat* remotes, int count) = 0;
  virtual void switchVideoStream(unsigned uid, VideoStreamType type) = 0;
  virtual void onBandWidthLevelChanged(int level) = 0;
  virtual void onVideoViewSizeChanged(int uid, int width, int height) = 0;
  // Lets the listener supply SEI bytes for the frame being encoded.
  virtual void onEncodeVideoSEI(char** data, int* length) = 0;
  virtual void onVideoSizeChanged(unsigned uid, int width, int height, int rotation) = 0;

 protected:
  virtual ~IVideoListener() {}
};

}  // namespace media
}  // namespace tavix
