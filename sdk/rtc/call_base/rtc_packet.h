// The packet records that carry media and in-channel data between the
// media-engine bridge, the call manager and the network links, and the filter
// interfaces they pass. A filter answers 0 to let a packet go on; any other
// value stops it there: later filters and the link do not see it.
#pragma once

#include <cstdint>
#include <string>

namespace tavix {
namespace rtc {

struct rtc_packet_t {
  virtual ~rtc_packet_t() = default;

  uint32_t uid = 0;       // sender on received packets; 0 on packets being sent
  uint32_t sequence = 0;  // 16-bit values except for data-stream messages
  uint16_t length = 0;    // payload size, set by the call manager before the filters
  uint64_t sent_ts = 0;   // steady ms of creation (outgoing) or the sender's stamp (received)
  uint64_t recv_ts = 0;   // steady ms of arrival; 0 on outgoing packets
  int32_t link_id = -1;   // the media-server link that carried it; -1 for none
  std::string payload;
};

struct audio_packet_t : rtc_packet_t {
  uint32_t ts = 0;      // codec timestamp
  uint8_t vad = 0;      // 0 marks a silent packet
  uint8_t codec = 0;    // payload type
  uint32_t reserved = 0;
};

struct video_packet_t : rtc_packet_t {
  enum VIDEO_STREAM_TYPE { VIDEO_STREAM_HIGH = 0, VIDEO_STREAM_LOW = 1, VIDEO_STREAM_MEDIUM = 2 };
  static constexpr uint8_t FLAG_RESEND_ANSWER = 1;
  static constexpr uint8_t FLAG_REQUEST_VALUE = 4;

  uint32_t frame = 0;  // low 24 bits of the media engine's frame field on send
  // Frame-descriptor bytes copied unchanged between the media engine and the
  // wire; the second is the stream type.
  uint8_t descriptor[7] = {0, 0, 0, 0, 0, 0, 0};
  uint8_t flags = 0;
  uint32_t request_value = 0;

  uint8_t streamType() const { return descriptor[1]; }
  void setStreamType(uint8_t type) { descriptor[1] = type; }
};

struct broadcast_packet_t : rtc_packet_t {
  // Outgoing: the message may leave while the own client is an audience
  // member. Received: the message was a quit.
  uint8_t flag1 = 0;
  // Received: the message was video RTCP. 0 on outgoing packets.
  uint8_t flag2 = 0;
};

struct data_stream_packet_t : rtc_packet_t {
  uint16_t stream_id = 0;
};

struct data_stream_sync_packet_t : rtc_packet_t {
  uint16_t stream_id = 0;
  uint32_t last_sequence = 0;  // the sequence field carries the sync counter
};

struct data_stream_rexferred_packet_t : rtc_packet_t {
  uint16_t stream_id = 0;
  uint32_t nak_ts = 0;  // copied from the retransmitted message
};

class AudioPacketFilter {
 public:
  virtual ~AudioPacketFilter() = default;
  virtual int onFilterAudioPacket(audio_packet_t& p) = 0;
};

class VideoPacketFilter {
 public:
  virtual ~VideoPacketFilter() = default;
  virtual int onFilterVideoPacket(video_packet_t& p) = 0;
};

class BroadcastPacketFilter {
 public:
  virtual ~BroadcastPacketFilter() = default;
  virtual int onFilterBroadcastPacket(broadcast_packet_t& p) = 0;
};

class DataStreamPacketFilter {
 public:
  virtual ~DataStreamPacketFilter() = default;
  virtual int onFilterDataStreamPacket(data_stream_packet_t& p) = 0;
  virtual int onFilterDataStreamRexferredPacket(data_stream_rexferred_packet_t& p) = 0;
};

}  // namespace rtc
}  // namespace tavix
