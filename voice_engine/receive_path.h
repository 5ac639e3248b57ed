// The receive path: remote users' audio packets (the 3-byte header and one,
// several or redundant frames) are checked, parsed and pushed frame by frame
// to the output mixer with timestamps in the codec's own timestamp clock; and
// the engine's playout-timestamp and packet-delay bookkeeping for lip sync.
#pragma once

#include <atomic>
#include <cstdint>

namespace TavixRTC {

class SharedData;
struct CodecInst;

// The clock a codec's timestamps run in: the table's rate, except G.722,
// whose timestamps run at half its sample rate.
int CodecTimestampRate(const CodecInst& codec);

class ReceivePath {
 public:
  static constexpr uint8_t kNoPayloadType = 0xFF;
  static constexpr uint16_t kDefaultPacketSamples = 640;

  explicit ReceivePath(SharedData* shared);
  ReceivePath(const ReceivePath&) = delete;
  ReceivePath& operator=(const ReceivePath&) = delete;

  // The engine carries no RTP media: a checked packet is dropped (0).
  int ReceivedRTPPacket(const void* data, unsigned int length);
  // A checked packet updates the RTCP playout timestamp.
  int ReceivedRTCPPacket(const void* data, unsigned int length);
  // One audio packet of user |uid|: 0 or 1 (a packet of no frames, or none
  // pushed), -1 when refused or incomplete.
  int ReceivedRawPacket(unsigned int uid, const unsigned char* data, unsigned short length, int payload_type,
                        unsigned int timestamp, unsigned short sequence_number);

  int GetPlayoutTimestamp(unsigned int& timestamp);
  // Asks the mixer for the user's; always 0.
  int GetPlayoutTimestampNir(unsigned int uid, unsigned int* timestamp);
  void UpdatePlayoutTimestamp(bool rtcp);
  void UpdatePacketDelay(uint32_t timestamp, uint16_t sequence_number);
  int OnInitializeDecoder(int id, int8_t payload_type, const char* name, int frequency, uint8_t channels,
                          uint32_t rate);

  uint8_t last_payload_type() const { return last_payload_type_; }
  uint16_t packet_samples() const { return packet_samples_; }
  uint32_t playout_timestamp() const { return playout_timestamp_.load(); }
  uint32_t rtcp_playout_timestamp() const { return rtcp_playout_timestamp_.load(); }
  uint32_t averaged_packet_delay() const { return averaged_delay_; }
  uint16_t packet_ms() const { return packet_ms_; }

 private:
  int Push(unsigned int uid, const uint8_t* frame, uint16_t length, int payload_type, uint32_t timestamp,
           uint16_t sequence_number, uint8_t background_noise);
  void PassHowlingFlag(uint8_t level_byte);
  // The timestamp clock of the engine's receive codec, or its playout
  // frequency; 0 when neither is known.
  int ReceiveTimestampRate() const;

  SharedData* const shared_;
  // Written only on the packet thread.
  uint8_t last_payload_type_ = kNoPayloadType;
  uint16_t packet_samples_ = kDefaultPacketSamples;
  // Timestamp steps of one frame, in the codec's timestamp clock.
  uint32_t frame_step_ = kDefaultPacketSamples;
  std::atomic<uint32_t> playout_timestamp_{0};
  std::atomic<uint32_t> rtcp_playout_timestamp_{0};
  uint32_t averaged_delay_ = 0;
  int least_required_delay_ = 0;
  uint32_t previous_timestamp_ = 0;
  uint16_t packet_ms_ = 20;
};

}  // namespace TavixRTC
