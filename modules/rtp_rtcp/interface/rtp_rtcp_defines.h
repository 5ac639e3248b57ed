// Types shared by the RTP/RTCP module, the video coding module and the video
// engine.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// Non-zero: video leaves in the system's own FEC video mode rather than with
// the standard RTP payload formats (set by the video engine). Atomic: the
// engine's API thread switches it while encode, packet and decode threads
// read it.
extern std::atomic<uint8_t> g_tv_fec;

namespace TavixRTC {

// A fixed underlying type: the audio coding module also passes its own frame
// kinds 8 and 9 through this type, outside the range of the values below.
enum FrameType : int {
  kEmptyFrame = 0,
  kAudioFrameSpeech = 1,
  kAudioFrameCN = 2,
  kVideoFrameKey = 3,
  kVideoFrameDelta = 4,
  // Further video kinds of the encoders (golden, alt-ref and one more).
  kVideoFrameGolden = 5,
  kVideoFrameAltRef = 6,
  kVideoFrameOther = 7,
};

enum RtpVideoCodecTypes {
  kRtpVideoNone = 0,
  kRtpVideoGeneric = 1,
  kRtpVideoVp8 = 2,
  kRtpVideoH264 = 3,
};

// Frame types exchanged between the encoder and the back-channel manager.
enum VideoFrameType {
  kKeyFrame = 0,
  kDeltaFrame = 1,
  kGoldenFrame = 2,
  kAltRefFrame = 3,
  // The encoder's own type for frames inside the key-frame interval.
  kIntervalFrame = 4,
  kOtherFrame = 5,
};

// Losses a FEC mask is made for.
enum FecMaskType {
  kFecMaskRandom = 0,
  kFecMaskBursty = 1,
};

// How strongly the packetiser protects one kind of frame.
struct FecProtectionParams {
  int fec_rate = 0;  // 0-255 scale
  bool use_uep_protection = false;
  int max_fec_frames = 0;
  FecMaskType fec_mask_type = kFecMaskRandom;
};

// RTP payload types of the two video codecs of the system's own video mode.
constexpr uint8_t kVp8PayloadType = 100;
constexpr uint8_t kH264PayloadType = 107;

// Most CSRCs an RTP header carries.
constexpr int kRtpCsrcSize = 15;
// RTP packets are built in buffers of this size.
constexpr int kRtpPacketBufferSize = 1400;
// Default maximum payload length of the RTP sender.
constexpr int kRtpDefaultMaxPayloadLength = 1372;

enum RTPExtensionType {
  kRtpExtensionNone = 0,
  kRtpExtensionTransmissionTimeOffset = 1,
  kRtpExtensionAudioLevel = 2,
  kRtpExtensionAbsoluteSendTime = 3,
  kRtpExtensionVideoRotation = 4,
};

enum StorageType {
  kDontStore = 0,
  kDontRetransmit = 1,
  kAllowRetransmission = 2,
};

enum RtxMode {
  kRtxOff = 0,
  kRtxRetransmitted = 1,
  kRtxAll = 2,
};

struct RTPHeaderExtension {
  int32_t transmissionTimeOffset = 0;  // 90 kHz units, sign-extended from 24 bits
  uint32_t absoluteSendTime = 0;       // 24 bits, 6.18 fixed-point seconds
  uint8_t videoRotation = 0;           // the orientation byte as sent
  // Which elements the packet carried: a value of 0 is a value like any other
  // (an absolute send time is 0 once every 64 s).
  bool hasTransmissionTimeOffset = false;
  bool hasAbsoluteSendTime = false;
  bool hasVideoRotation = false;
};

// A parsed RTP header (fixed header, CSRCs, one-byte extensions).
struct RTPHeader {
  bool markerBit = false;
  uint8_t payloadType = 0;
  uint16_t sequenceNumber = 0;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
  uint8_t numCSRCs = 0;
  uint32_t arrOfCSRCs[kRtpCsrcSize] = {};
  uint8_t paddingLength = 0;
  uint16_t headerLength = 0;
  int32_t payload_type_frequency = 0;  // set by the receiver from its payload registry
  RTPHeaderExtension extension;
};

struct RTPVideoHeaderVP8 {
  bool nonReference = false;
  int16_t pictureId = -1;      // -1 none
  int16_t tl0PicIdx = -1;      // -1 none
  uint8_t temporalIdx = 0xFF;  // 0xFF none
  bool layerSync = false;
  int32_t keyIdx = -1;  // -1 none
  int32_t partitionId = 0;
  bool beginningOfPartition = false;
};

// Packetization of an H.264 payload.
enum H264PacketizationTypes {
  kH264SingleNalu = 0,
  kH264StapA = 1,
  kH264FuA = 2,
};

struct RTPVideoHeaderH264 {
  uint32_t frameNumber = 0;
  uint8_t nalu_type = 0;  // of the (first) NAL unit in the packet
  H264PacketizationTypes packetization_type = kH264SingleNalu;
  uint32_t value = 0;
  // flags[1] marks a payload that is one whole NAL unit.
  uint8_t flags[2] = {0, 0};
  // 10 or more: the sender packs H.264 the current way (start codes inserted
  // by the receiver, STAP-A expanded).
  uint8_t senderVersion = 0;
};

// The codec-specific part of a video frame's description.
struct RTPVideoTypeHeader {
  RTPVideoHeaderVP8 VP8;
  RTPVideoHeaderH264 H264;
};

struct RTPVideoHeader {
  uint16_t width = 0;
  uint16_t height = 0;
  bool isFirstPacket = false;
  RtpVideoCodecTypes codec = kRtpVideoNone;
  RTPVideoHeaderVP8 vp8;
  RTPVideoHeaderH264 h264;
  uint8_t rotation = 0;  // 0-3
  uint8_t simulcastIdx = 0;
  // For the system's own VP8 payload: a byte derived from the encoded size.
  uint8_t sizeTag = 0;
  // Set by the unpacker when this packet is known to be its frame's first.
  uint32_t firstInFrame = 0;
  // Own FEC video mode: a frame of this stream before this one was lost, so
  // a picture it predicts from may be missing at the decoder.
  bool predecessorLost = false;
};

// What the audio receive strategy says about a packet.
struct RTPAudioHeader {
  uint8_t numEnergy = 0;                   // entries of arrOfEnergy in use
  uint8_t arrOfEnergy[kRtpCsrcSize] = {};  // one level per contributing source
  bool isCNG = false;                      // a comfort-noise packet
  uint8_t channel = 1;                     // channels of the payload
};

// A received frame's RTP header with its audio or video header.
struct TavixRtcRTPHeader {
  RTPHeader header;
  FrameType frameType = kEmptyFrame;
  RTPAudioHeader audio;
  RTPVideoHeader video;
  int64_t captureTimeMs = 0;
  int64_t ntpTimeMs = 0;
  // Given by whoever hands the packet to the RTP receiver.
  uint8_t senderVersion = 0;
  uint32_t unpackerWord = 0;  // filled by the unpacker
  int64_t receiveTimeMs = 0;
};

// Where the parts of one encoded frame lie (NAL units, partitions, audio
// blocks): parallel arrays of fragmentationVectorSize entries. An array may be
// absent (null) when its source never filled it.
class RTPFragmentationHeader {
 public:
  RTPFragmentationHeader() = default;
  ~RTPFragmentationHeader() { Free(); }
  // Copies go through CopyFrom; a move hands the arrays over.
  RTPFragmentationHeader(const RTPFragmentationHeader&) = delete;
  RTPFragmentationHeader& operator=(const RTPFragmentationHeader&) = delete;
  RTPFragmentationHeader(RTPFragmentationHeader&& other) noexcept { Take(&other); }
  RTPFragmentationHeader& operator=(RTPFragmentationHeader&& other) noexcept {
    if (&other != this) {
      Free();
      Take(&other);
    }
    return *this;
  }

  // Grows every array to |size| entries, keeping the old entries and zeroing
  // the new ones; a size not above the current one changes nothing.
  void VerifyAndAllocateFragmentationHeader(uint16_t size);
  // Becomes a copy of |other|, with the same arrays absent.
  void CopyFrom(const RTPFragmentationHeader& other);

  uint16_t fragmentationVectorSize = 0;
  uint32_t* fragmentationOffset = nullptr;
  uint32_t* fragmentationLength = nullptr;
  uint16_t* fragmentationTimeDiff = nullptr;
  uint8_t* fragmentationPlType = nullptr;

 private:
  void Free();
  void Take(RTPFragmentationHeader* other) {
    fragmentationVectorSize = other->fragmentationVectorSize;
    fragmentationOffset = other->fragmentationOffset;
    fragmentationLength = other->fragmentationLength;
    fragmentationTimeDiff = other->fragmentationTimeDiff;
    fragmentationPlType = other->fragmentationPlType;
    other->fragmentationVectorSize = 0;
    other->fragmentationOffset = nullptr;
    other->fragmentationLength = nullptr;
    other->fragmentationTimeDiff = nullptr;
    other->fragmentationPlType = nullptr;
  }
};

// The outgoing path of RTP packets and control (back-channel or RTCP) datagrams.
class Transport {
 public:
  // 0 when the packet was accepted.
  virtual int SendPacket(int channel, const void* data, int length, int frame_type,
                         uint32_t frame_number, int32_t packet_count, int32_t packet_index,
                         int32_t stream) = 0;
  // 0 or less counts as a failed send.
  virtual int SendRTCPPacket(int channel, const void* data, int length) = 0;
  virtual ~Transport() {}
};

// The sink of received media: payloads cut out of RTP packets, and whole RTP
// packets (received or rebuilt) coming out of the FEC receiver.
class RtpData {
 public:
  virtual ~RtpData() {}
  // 0 when accepted.
  virtual int32_t OnReceivedPayloadData(const uint8_t* payload_data, uint32_t payload_size,
                                        const TavixRtcRTPHeader* rtp_header) = 0;
  virtual bool OnRecoveredPacket(const uint8_t* packet, int packet_length) = 0;
};

// Told when a queued telephone event starts playing out.
class RtpAudioFeedback {
 public:
  virtual ~RtpAudioFeedback() {}
  virtual void OnPlayTelephoneEvent(int32_t id, uint8_t event, uint16_t length_ms,
                                    uint8_t volume) = 0;
};

// Payload types of RED and ULPFEC on the receive side of the standard video mode.
constexpr uint8_t kRedPayloadType = 116;
constexpr uint8_t kUlpfecPayloadType = 117;

}  // namespace TavixRTC
