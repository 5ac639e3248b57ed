/*
 * Cuts an encoded frame into equal-length packets, adds Reed-Solomon parity computed across them
 * byte column by byte column, and rebuilds the frame from the packets that arrive. On the sending
 * side the packet counts are chosen first, then the payloads are laid out, parity is computed and
 * the headers are written last. On the receiving side the parsed header gives each packet its
 * place in the code word. The packet buffers and work rows belong to the caller. Receive-window
 * marking for loss measurement and a simple audio/video container sit alongside.
 */
#include "modules/rtp_rtcp/source/fec/fec_packet.h"

#include <sys/time.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "modules/rtp_rtcp/source/byte_io.h"
#include "system_wrappers/interface/trace.h"

namespace TavixRTC {

// Data packets per parity packet, indexed by level. The zeros at both ends are never used as
// divisors, because FEC_choose_packets takes only levels 1 to 9.
const int Data_number[11] = {0, 1, 2, 3, 4, 5, 6, 8, 10, 20, 0};

// Wall-clock milliseconds cut to 32 bits, which wrap after about 49.7 days, so compare two values
// by unsigned difference.
uint32_t TimeMs() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<uint32_t>(static_cast<uint64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000);
}

void Init_RS() {
  rs::generate_gf();
}

// Gives the smallest packet count n and the layout to send, k data and m parity packets. k is
// rounded up to whole groups of d: n = 10 at level 3 gives m = 4 and k = 12. False means the frame
// needs 256 packets or more, or max_packet leaves no payload.
bool FEC_choose_packets(uint32_t len, int max_packet, int level, int* n_out, int* k_out,
                        int* m_out) {
  *n_out = *k_out = *m_out = 0;
  if (max_packet <= kFecHeaderLength) return false;
  // 64 bits: a length close to 2^32 must not wrap round to a small count.
  const uint64_t payload = static_cast<uint64_t>(max_packet - kFecHeaderLength);
  const uint64_t n = (static_cast<uint64_t>(len) + payload - 1) / payload;
  *n_out = static_cast<int>(n > 1000000 ? 1000000 : n);
  if (n >= 256) return false;
  int k = static_cast<int>(n);
  int m = 0;
  // With 255 data packets there is no room left for even one parity packet.
  if (level >= 1 && level <= 9 && n <= 254) {
    // Moves on to weaker protection until the layout fits: n = 200 at level 1 would need 400
    // packets, then 300, then 268, and level 4 fits with 200 + 50. If no level fits, the frame
    // goes out with m = 0.
    for (int l = level; l <= 9; ++l) {
      const int d = Data_number[l];
      const int mm = (static_cast<int>(n) + d - 1) / d;
      if (d * mm + mm <= kFecMaxPacketsPerFrame) {
        k = d * mm;
        m = mm;
        break;
      }
    }
  }
  *k_out = k;
  *m_out = m;
  return true;
}

int FEC_get_data_packets(const uint8_t* src, uint32_t len, int k, uint8_t* const* packets) {
  if (k < 1 || k > kFecMaxPacketsPerFrame) return -1;
  // Rounds up past an exact fit, so k * p is always greater than len: 2000 bytes in 2 packets give
  // p = 1001 and the tail is zero padding. The packet header carries no frame length, so a rebuilt
  // frame includes this padding.
  const uint32_t p = len / static_cast<uint32_t>(k) + 1;
  for (int i = 0; i < k; ++i) {
    uint8_t* packet = packets[i];
    std::memset(packet, 0, kFecHeaderLength);
    uint8_t* payload = packet + kFecHeaderLength;
    const uint64_t begin = static_cast<uint64_t>(i) * p;
    uint32_t copied = 0;
    // With a short frame and a large k, the last packets can start beyond the data and then hold
    // only padding.
    if (begin < len) {
      const uint64_t end = begin + p < len ? begin + p : len;
      copied = static_cast<uint32_t>(end - begin);
      std::memcpy(payload, src + begin, copied);
    }
    std::memset(payload + copied, 0, p - copied);
  }
  return static_cast<int>(p);
}

void FEC_encode(uint8_t* const* packets, int length, int k, int m, const rs::Generator& g) {
  if (m < 1) return;
  const int* index_of = rs::IndexOf();
  uint8_t log[256];
  for (int v = 0; v < 256; ++v) log[v] = static_cast<uint8_t>(index_of[v]);
  std::vector<uint8_t> mul;
  rs::BuildGeneratorTables(g, &mul);
  std::vector<uint8_t> feedback(length);
  uint8_t* const* parity = packets + k;
  for (int j = 0; j < m; ++j) std::memset(parity[j], 0, length);
  // The shift registers of all byte columns run side by side, one data packet
  // at a time. The shortened positions k..254-m are zero and leave an all-zero
  // register unchanged, so the registers start at data packet k-1. The header
  // columns are zero in every packet and keep zero parity.
  for (int i = k - 1; i >= 0; --i) {
    const uint8_t* data = packets[i];
    const uint8_t* top = parity[m - 1];
    // Taken for all columns before any register moves, since the last parity row is overwritten
    // first below.
    for (int b = kFecHeaderLength; b < length; ++b) feedback[b] = log[data[b] ^ top[b]];
    // Runs downwards so that parity[j - 1] is still the old value when it is shifted into
    // parity[j].
    for (int j = m - 1; j > 0; --j) {
      const uint8_t* row = &mul[j * 256];
      const uint8_t* src = parity[j - 1];
      uint8_t* dst = parity[j];
      for (int b = kFecHeaderLength; b < length; ++b) dst[b] = src[b] ^ row[feedback[b]];
    }
    const uint8_t* row = &mul[0];
    uint8_t* dst = parity[0];
    for (int b = kFecHeaderLength; b < length; ++b) dst[b] = row[feedback[b]];
  }
}

int FEC_RTP_encode_a_frame(const uint8_t* src, uint32_t len, uint32_t frame_number, int max_packet,
                           int level, int* total_out, uint8_t* const* packets,
                           int* packet_length_out, uint32_t ssrc, uint32_t timestamp,
                           uint32_t first_sequence, int* k_out) {
  *total_out = 0;
  *packet_length_out = 0;
  *k_out = 0;
  if (src == nullptr || len == 0 || max_packet <= kFecHeaderLength ||
      max_packet > kFecMaxPacketSize) {
    Trace::Add(kTraceError, kTraceVideo, -1, "Could not send out video frame of %u bytes", len);
    return -1;
  }
  int n = 0, k = 0, m = 0;
  if (!FEC_choose_packets(len, max_packet, level, &n, &k, &m)) {
    Trace::Add(kTraceError, kTraceVideo, -1,
               "Could not send out video frame whose packet num is > 255");
    return -1;
  }
  const int p = FEC_get_data_packets(src, len, k, packets);
  const int length = kFecHeaderLength + p;
  if (m > 0) {
    rs::Generator g;
    rs::gen_poly(m, &g);
    FEC_encode(packets, length, k, m, g);
  }
  const int total = k + m;
  // Headers are written after the parity, which therefore does not cover them; a lost packet's
  // header cannot be rebuilt. The marker bit is set on the first packet of the frame. Sequence
  // numbers follow the index, so sequence minus index gives the frame's first sequence number,
  // which update_stat_info relies on.
  for (int i = 0; i < total; ++i) {
    uint8_t* h = packets[i];
    h[0] = 0x80;
    h[1] = i == 0 ? (0x80 | kFecPayloadKind) : kFecPayloadKind;
    PutBe16(h + 2, (first_sequence + static_cast<uint32_t>(i)) & 0xFFFF);
    PutBe32(h + 4, timestamp);
    PutBe32(h + 8, ssrc);
    PutBe32(h + 12, frame_number);
    h[16] = static_cast<uint8_t>(k);
    h[17] = static_cast<uint8_t>(m);
    h[18] = static_cast<uint8_t>(i);
    h[19] = 0;
  }
  *total_out = total;
  *packet_length_out = length;
  *k_out = k;
  return 0;
}

bool FEC_RTP_get_info(const uint8_t* packet, size_t length, FecPacketInfo* info) {
  if (packet == nullptr) {
    printf("FEC_RTP_get_info's src is NULL!!!, Somehing is wrong!\n");
    return false;
  }
  if (length < static_cast<size_t>(kFecHeaderLength)) return false;
  info->marker = packet[1] >> 7;
  info->payload_type = packet[1] & 127;
  // Shares its two bits with payload_type, as both are read from the same byte.
  info->rotation = packet[1] & 3;
  info->sequence = static_cast<uint16_t>((packet[2] << 8) | packet[3]);
  info->timestamp = GetBe32(packet + 4);
  info->ssrc = GetBe32(packet + 8);
  info->frame_number = GetBe32(packet + 12);
  info->k = packet[16];
  info->m = packet[17];
  info->index = packet[18];
  return true;
}

// Accepts the layouts FEC_choose_packets can produce, where parity never outnumbers data. k = 0 is
// refused as well: m must then be 0 and no index is below 0.
bool FecPacketInfoValid(const FecPacketInfo& info) {
  return info.k >= info.m && info.k + info.m < 256 && info.index < info.k + info.m;
}

// Returns the bytes written to out, or -1 for unusable input. With data_only the payloads are
// copied straight to their places and the result is count * p, which spans the frame only when all
// k data packets are given. Otherwise work needs a row for each code word position up to 254.
int FecRebuildFrame(const FecFramePacket* packets, int count, int k, int m, bool data_only,
                    uint8_t* const* work, int work_size, uint8_t* out, int out_capacity) {
  if (count < 1 || k < 1 || m < 0 || k + m > kFecMaxPacketsPerFrame) return -1;
  const int length = packets[0].length;
  const int p = length - kFecHeaderLength;
  if (p < 1 || p > work_size) return -1;
  for (int i = 0; i < count; ++i) {
    if (packets[i].length != length || packets[i].index < 0 || packets[i].index >= k + m) return -1;
  }
  if (data_only) {
    if (static_cast<int64_t>(count) * p > out_capacity) return -1;
    // A repeated index would make the length count bytes never written.
    bool seen[kFecMaxPacketsPerFrame] = {false};
    for (int i = 0; i < count; ++i) {
      const int index = packets[i].index;
      if (index >= k || seen[index] || static_cast<int64_t>(index + 1) * p > out_capacity)
        return -1;
      seen[index] = true;
      std::memcpy(out + index * p, packets[i].data + kFecHeaderLength, p);
    }
    return count * p;
  }
  if (static_cast<int64_t>(k) * p > out_capacity) return -1;

  // Code word positions: data 0..k-1, shortening zeros, parity 255-m..254.
  bool present[rs::kNN] = {false};
  const int parity_base = rs::kNN - m;
  for (int i = 0; i < count; ++i) {
    const int index = packets[i].index;
    // With k = 10 and m = 4, parity indexes 10 to 13 go to positions 251 to 254. A repeated index
    // only rewrites its own row.
    const int pos = index < k ? index : parity_base + (index - k);
    std::memcpy(work[pos], packets[i].data + kFecHeaderLength, p);
    present[pos] = true;
  }
  int erasures[rs::kNN];
  int erasure_count = 0;
  // Lost data positions are listed before lost parity, so the first lost_data entries are the rows
  // to restore. Losing packets 2, 7 and 11 of a 10 + 4 frame gives 2, 7, 252 with lost_data = 2,
  // within the 4 that parity can repair.
  for (int pos = 0; pos < k; ++pos) {
    if (!present[pos]) erasures[erasure_count++] = pos;
  }
  const int lost_data = erasure_count;
  for (int pos = parity_base; pos < rs::kNN; ++pos) {
    if (!present[pos]) erasures[erasure_count++] = pos;
  }
  if (lost_data > 0 && erasure_count <= m) {
    rs::ErasureDecoder decoder;
    decoder.Prepare(erasures, erasure_count, m);
    uint8_t word[rs::kNN] = {0};
    for (int b = 0; b < p; ++b) {
      // Lost positions are fed in as zero because their work rows are not cleared here and may
      // hold old bytes.
      for (int pos = 0; pos < k; ++pos) word[pos] = present[pos] ? work[pos][b] : 0;
      for (int pos = parity_base; pos < rs::kNN; ++pos) word[pos] = present[pos] ? work[pos][b] : 0;
      // An uncorrectable column keeps its lost bytes zero.
      decoder.Decode(word);
      for (int e = 0; e < lost_data; ++e) work[erasures[e]][b] = word[erasures[e]];
    }
  }
  if (lost_data > 0 && erasure_count > m) {
    // More lost than the parity covers: the lost packets stay zero.
    for (int e = 0; e < lost_data; ++e) std::memset(work[erasures[e]], 0, p);
  }
  // The length is k * p even if lost packets were left zero, so the result alone does not show
  // whether the repair succeeded.
  for (int pos = 0; pos < k; ++pos) std::memcpy(out + pos * p, work[pos], p);
  return k * p;
}

int FEC_decode_a_frame(const uint8_t* const* packets, int count, uint8_t* const* work,
                       int packet_length, bool all_data, uint8_t* out, int out_capacity,
                       int* out_length) {
  *out_length = 0;
  if (count < 1 || count > kFecMaxPacketsPerFrame || packets[0] == nullptr ||
      packet_length < kFecHeaderLength)
    return -1;
  FecFramePacket list[kFecMaxPacketsPerFrame];
  for (int i = 0; i < count; ++i) {
    if (packets[i] == nullptr) return -1;
    list[i] = {packets[i], packet_length, packets[i][18]};
  }
  // k and m come from the first packet only, so all packets must belong to the same frame.
  const int k = packets[0][16];
  const int m = packets[0][17];
  const int result =
      FecRebuildFrame(list, count, k, m, all_data, work, kFecWorkBufferSize, out, out_capacity);
  if (result < 0) return -1;
  *out_length = result;
  return 0;
}

// Marks a received packet in the window, whose flags are indexed by distance from base. max_end is
// one past the last sequence number of the frames seen.
void update_stat_info(FecRecvWindow* window, uint16_t sequence, int index, int k, int m) {
  if (window == nullptr) return;
  int64_t s = sequence;
  // Undoes the 16-bit wrap: sequence 2 with index 5 becomes 65538, so its frame starts at 65533.
  // With base 65530, sequence 3 becomes 65539, at offset 9.
  if (s < index || static_cast<int64_t>(window->base) - s > 32768) s += 65536;
  if (window->restart) {
    window->count = 0;
    if (s - index >= 65537) s -= 65536;
    const int64_t new_base = s - index;
    int64_t shift = new_base - static_cast<int64_t>(window->base);
    // A base that went round moves forward, not back: from 65530 to 10 is a shift of 16.
    if (shift < 0) shift += 65536;
    const int span = k + m;
    if (span < 255 && span + shift < FecRecvWindow::kSize) {
      // Keeps the marks of this frame's packets that arrived while the old window was in use, and
      // clears everything behind them.
      std::memmove(window->flags, window->flags + shift, span);
      std::memset(window->flags + span, 0, FecRecvWindow::kSize - span);
    } else {
      std::memset(window->flags, 0, FecRecvWindow::kSize);
    }
    window->base = static_cast<uint32_t>(new_base);
    window->max_end = static_cast<uint32_t>(new_base + span);
    window->restart = 0;
  }
  window->count += 1;
  const int64_t end = s - index + k + m;
  if (end > static_cast<int64_t>(window->max_end)) window->max_end = static_cast<uint32_t>(end);
  // A packet outside the window is counted but not marked, and makes the next packet open a new
  // window at its own frame's start.
  const int64_t offset = s - static_cast<int64_t>(window->base);
  if (offset >= 0 && offset < FecRecvWindow::kSize)
    window->flags[offset] = 1;
  else
    window->restart = 1;
}

// Writes a two-byte big-endian audio length, the audio, then the video: 160 and 1000 bytes give
// 1162. The video length is not stored.
bool Mux_Audio_and_Video(const uint8_t* audio, int audio_len, const uint8_t* video, int video_len,
                         uint8_t* out, int out_capacity, int* out_len) {
  if (audio_len < 0 || audio_len > 0xFFFF || video_len < 0 ||
      static_cast<int64_t>(audio_len) + video_len + 2 > out_capacity)
    return false;
  PutBe16(out, static_cast<uint32_t>(audio_len));
  if (audio_len > 0) std::memcpy(out + 2, audio, audio_len);
  if (video_len > 0) std::memcpy(out + 2 + audio_len, video, video_len);
  *out_len = audio_len + video_len + 2;
  return true;
}

// Returns pointers into the input without copying, so they last only as long as that buffer.
// Whatever follows the audio counts as video, possibly zero bytes, and on false the outputs are
// untouched.
bool Demux_Audio_and_Video(const uint8_t* in, int in_len, const uint8_t** audio, int* audio_len,
                           const uint8_t** video, int* video_len) {
  if (in_len < 2) return false;
  const int a = (in[0] << 8) | in[1];
  if (a > in_len - 2) return false;
  *audio = in + 2;
  *audio_len = a;
  *video = in + 2 + a;
  *video_len = in_len - 2 - a;
  return true;
}

}  // namespace TavixRTC
