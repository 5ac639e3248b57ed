// The FEC video packet of the system's own video mode: a 20-byte header (an RTP
// fixed header followed by frame number, k, m and index) and an equal-length
// payload. A frame is cut into k data packets and protected by m parity packets,
// one Reed-Solomon code word per byte column, so that any k packets rebuild it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "modules/rtp_rtcp/source/fec/reed_solomon.h"
#include "modules/rtp_rtcp/source/random_32.h"

namespace TavixRTC {

constexpr int kFecHeaderLength = 20;
// Packets of one frame, data and parity together.
constexpr int kFecMaxPacketsPerFrame = 255;
// Largest packet the sender asks for, and the buffer that also holds the one
// byte more of a frame that is an exact multiple of the payload size.
constexpr int kFecMaxPacketSize = 1383;
constexpr int kFecPacketBufferSize = 1384;
// Payload type byte written by the packet layer (VP8's own value).
constexpr uint8_t kFecPayloadKind = 36;

// Data packets that share one parity packet, by protection level 0-10.
extern const int Data_number[11];

// Wall-clock milliseconds, wrapping modulo 2^32.
uint32_t TimeMs();
// Builds the shared field tables (safe to call from any thread, any number of times).
void Init_RS();

// Packet counts of a frame of |len| bytes: n, the packets without parity, and
// the k data and m parity packets chosen for |level|. Returns false (k = m = 0)
// when the frame needs 256 packets or more, or |max_packet| leaves no payload.
bool FEC_choose_packets(uint32_t len, int max_packet, int level, int* n, int* k, int* m);

// Cuts |len| bytes into k zero-padded packets (headers zeroed) and returns the
// payload length p = len / k + 1, or -1 for k outside 1..255 (a frame of 255 packets
// carries no parity but is still sent).
int FEC_get_data_packets(const uint8_t* src, uint32_t len, int k, uint8_t* const* packets);

// Writes the m parity packets of the k data packets of |length| bytes into
// packets k..k+m-1 (their header bytes come out zero, as the data headers are).
void FEC_encode(uint8_t* const* packets, int length, int k, int m, const rs::Generator& g);

// Protects and labels one frame into |packets| (255 buffers of
// kFecPacketBufferSize bytes). Returns 0, or -1 when the frame is refused (empty,
// a bad packet size, or 256 packets or more; that case is traced); on refusal the
// three outputs are 0.
int FEC_RTP_encode_a_frame(const uint8_t* src, uint32_t len, uint32_t frame_number, int max_packet,
                           int level, int* total_out, uint8_t* const* packets,
                           int* packet_length_out, uint32_t ssrc, uint32_t timestamp,
                           uint32_t first_sequence, int* k_out);

struct FecPacketInfo {
  uint32_t frame_number = 0;
  uint32_t k = 0;
  uint32_t m = 0;
  uint32_t index = 0;
  uint32_t timestamp = 0;
  uint16_t sequence = 0;
  uint32_t ssrc = 0;
  uint8_t marker = 0;
  uint8_t payload_type = 0;  // byte 1 masked with 127
  uint8_t rotation = 0;      // byte 1 masked with 3
};

// Parses the header. False (|info| untouched) for a null packet or one shorter
// than the header.
bool FEC_RTP_get_info(const uint8_t* packet, size_t length, FecPacketInfo* info);
// k >= m, k + m < 256 and index < k + m.
bool FecPacketInfoValid(const FecPacketInfo& info);

// One received packet of a frame, for rebuilding.
struct FecFramePacket {
  const uint8_t* data;
  int length;
  int index;
};

// Size of each of the 255 work buffers a rebuild needs at most (payload bytes).
constexpr int kFecWorkBufferSize = 1500;

// Rebuilds a frame of k data and m parity packets from |count| received
// packets. With |data_only| every packet is a data packet and is copied in
// place; otherwise the lost packets are recovered as erasures. |work| holds 255
// buffers of |work_size| bytes. Returns the output length, or -1 when the packets
// disagree in length or index, a payload exceeds the work buffers or the output
// does not fit.
int FecRebuildFrame(const FecFramePacket* packets, int count, int k, int m, bool data_only,
                    uint8_t* const* work, int work_size, uint8_t* out, int out_capacity);

// Rebuild from |count| whole packets of |packet_length| bytes, k and m taken from
// the first one.
int FEC_decode_a_frame(const uint8_t* const* packets, int count, uint8_t* const* work,
                       int packet_length, bool all_data, uint8_t* out, int out_capacity,
                       int* out_length);

// Window over received sequence numbers: one flag per sequence number from the
// base (1 received; the decoder also marks 2 for repaired ones).
struct FecRecvWindow {
  static constexpr int kSize = 16384;
  uint32_t count = 0;
  uint32_t base = 0;
  uint32_t max_end = 0;
  uint8_t restart = 1;
  uint8_t flags[kSize] = {0};
};

// Records one received packet (sequence number, index, k, m) in the window.
void update_stat_info(FecRecvWindow* window, uint16_t sequence, int index, int k, int m);

// Audio length (big-endian 16 bits), audio, video. Returns false when |out_capacity|
// or the audio length do not fit.
bool Mux_Audio_and_Video(const uint8_t* audio, int audio_len, const uint8_t* video, int video_len,
                         uint8_t* out, int out_capacity, int* out_len);
// The reverse; false when the input is too short for the length it declares.
bool Demux_Audio_and_Video(const uint8_t* in, int in_len, const uint8_t** audio, int* audio_len,
                           const uint8_t** video, int* video_len);

}  // namespace TavixRTC
