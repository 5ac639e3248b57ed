// Shared pieces of the RTP tests: transports that keep or really send what
// leaves the sender, and a video half that records what it is given.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"
#include "modules/rtp_rtcp/source/rtp_format.h"
#include "modules/rtp_rtcp/source/rtp_sender.h"
#include "tests/support/temp_dir.h"

namespace TavixRTC {
namespace rtp_test {

typedef std::vector<uint8_t> Bytes;

// Keeps every packet; answers with |result| (0 accepted).
class CapturingTransport : public Transport {
 public:
  // One call of SendPacket: its own copy of the bytes and the arguments as they were passed.
  struct Sent {
    Bytes data;
    int channel, frame_type;
    uint32_t frame_number;
    int32_t packet_count, packet_index, stream;
  };
  int SendPacket(int channel, const void* data, int length, int frame_type, uint32_t frame_number,
                 int32_t packet_count, int32_t packet_index, int32_t stream) override {
    // The lock covers only the append. The members are public, so a test that reads them while
    // another thread may still send has to take the mutex itself.
    std::lock_guard<std::mutex> lock(mutex);
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // The packet is kept before the answer is given, so packets refused through a non-zero result
    // are recorded too.
    packets.push_back(Sent{Bytes(p, p + length), channel, frame_type, frame_number, packet_count,
                           packet_index, stream});
    return result;
  }
  int SendRTCPPacket(int channel, const void* data, int length) override {
    std::lock_guard<std::mutex> lock(mutex);
    const uint8_t* p = static_cast<const uint8_t*>(data);
    messages.push_back(Bytes(p, p + length));
    // Set for control messages only; the channel of an RTP packet is in its Sent record.
    last_channel = channel;
    return rtcp_result;
  }
  std::mutex mutex;
  std::vector<Sent> packets;
  std::vector<Bytes> messages;
  int last_channel = -1;
  int result = 0;
  // This fixed value is returned whatever the message length, so a caller that expects a byte
  // count needs it set to suit.
  int rtcp_result = 1;
};

// A UDP socket bound to an ephemeral port on loopback.
class UdpSocket {
 public:
  // Binding to port 0 lets the system pick a free port, and getsockname is then needed to learn
  // which one. If any step fails the port stays 0 and ok() is false, so check ok() before using
  // the socket.
  UdpSocket() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr = Loopback(0);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    // getsockname reads this as the room available, so it must be set before the call.
    socklen_t len = sizeof(addr);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~UdpSocket() { close(fd_); }
  // A copy would share the descriptor, and both destructors would close it.
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  bool ok() const { return fd_ >= 0 && port_ != 0; }
  uint16_t port() const { return port_; }
  // Returns the number of bytes sent, or -1 on failure, as sendto does.
  int SendTo(uint16_t port, const void* data, size_t length) {
    sockaddr_in to = Loopback(port);
    return static_cast<int>(
        sendto(fd_, data, length, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)));
  }
  // One datagram, waiting up to |timeout_ms|; false on time-out.
  bool Receive(Bytes* out, int timeout_ms = 10000) {
    pollfd p{fd_, POLLIN, 0};
    // Covers both the time-out (0) and a poll error (-1).
    if (poll(&p, 1, timeout_ms) != 1) return false;
    // Larger than any UDP datagram, so recv does not cut one short. An empty datagram gives n = 0
    // and counts as received, with |out| empty.
    uint8_t buffer[65536];
    const ssize_t n = recv(fd_, buffer, sizeof(buffer), 0);
    if (n < 0) return false;
    out->assign(buffer, buffer + n);
    return true;
  }

 private:
  static sockaddr_in Loopback(uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
  }
  int fd_;
  uint16_t port_ = 0;
};

// Sends every RTP packet as one datagram to a port on loopback.
class UdpTransport : public Transport {
 public:
  explicit UdpTransport(uint16_t to_port) : to_port_(to_port) {}
  int SendPacket(int, const void* data, int length, int, uint32_t, int32_t, int32_t,
                 int32_t) override {
    // The two send methods answer differently: here a complete send becomes 0 and anything else
    // -1, while SendRTCPPacket returns the byte count itself.
    return socket_.SendTo(to_port_, data, static_cast<size_t>(length)) == length ? 0 : -1;
  }
  int SendRTCPPacket(int, const void* data, int length) override {
    return socket_.SendTo(to_port_, data, static_cast<size_t>(length));
  }

 private:
  UdpSocket socket_;
  uint16_t to_port_;
};

// The video half, as the tests play it: records payload registrations and frames.
class RecordingVideoSender : public VideoMediaSender {
 public:
  int32_t RegisterVideoPayload(const char payload_name[32], int8_t, uint32_t max_bitrate,
                               RtpPayloadRecord*& payload) override {
    // The record is handed over through the reference and nothing in this class deletes it, so the
    // caller takes it on.
    payload = new RtpPayloadRecord;
    strncpy(payload->name, payload_name, 31);
    // The names are compared exactly, case included, so "I420" and even "vp8" are registered as
    // generic.
    payload->video_info.videoCodecType = strcmp(payload_name, "VP8") == 0    ? kRtpVideoVp8
                                         : strcmp(payload_name, "H264") == 0 ? kRtpVideoH264
                                                                             : kRtpVideoGeneric;
    payload->video_info.maxRate = max_bitrate;
    return 0;
  }
  int32_t SendVideo(RtpVideoCodecTypes video_type, FrameType, int8_t payload_type, uint32_t,
                    int64_t, const uint8_t*, uint32_t payload_size, const RTPFragmentationHeader*,
                    VideoCodecInformation*, const RTPVideoTypeHeader*, uint32_t, int32_t) override {
    // Only the codec, payload type and size are kept, so tests can check which frames arrived but
    // not their bytes.
    frames.push_back(Frame{video_type, payload_type, payload_size});
    return 0;
  }
  void SetVideoCodecType(RtpVideoCodecTypes type) override { codec = type; }
  RtpVideoCodecTypes VideoCodecType() const override { return codec; }
  void SetMaxConfiguredBitrateVideo(uint32_t b) override { max_bitrate = b; }
  uint32_t MaxConfiguredBitrateVideo() const override { return max_bitrate; }
  uint16_t FECPacketOverhead() const override { return fec_overhead; }
  uint32_t VideoBitrateSent() const override { return 0; }
  uint32_t FecOverheadRate() const override { return 0; }
  VideoCodecInformation* CodecInformationVideo() override { return nullptr; }
  int SelectiveRetransmissions() const override { return 0; }
  int SetSelectiveRetransmissions(uint8_t) override { return 0; }
  int32_t SendRTPIntraRequest() override { return 0; }
  // The setters from here on accept the call and forget it. GenericFECStatus also returns 0 but
  // leaves its three outputs as they were, so callers must initialise them.
  int32_t SetGenericFECStatus(bool, uint8_t, uint8_t) override { return 0; }
  int32_t GenericFECStatus(bool&, uint8_t&, uint8_t&) const override { return 0; }
  int32_t NewH264PacketizerEnable(bool) override { return 0; }
  int32_t SetFecParameters(const FecProtectionParams*, const FecProtectionParams*) override {
    return 0;
  }
  void SetPacedSenderStatus(bool) override {}

  struct Frame {
    RtpVideoCodecTypes type;
    int8_t payload_type;
    uint32_t size;
  };
  std::vector<Frame> frames;
  RtpVideoCodecTypes codec = kRtpVideoGeneric;
  uint32_t max_bitrate = 0;
  // Written by a test to choose what FECPacketOverhead reports; no method of this class changes
  // it.
  uint16_t fec_overhead = 0;
};

class RecordingFactory : public MediaSenderFactory {
 public:
  VideoMediaSender* CreateVideoSender(int32_t, Clock*, RTPSenderInterface*, BcManager*) override {
    // Each call makes a new recorder and |video| follows the latest one. The pointer must not be
    // used after the RTP sender is gone.
    video = new RecordingVideoSender;
    return video;
  }
  AudioMediaSender* CreateAudioSender(int32_t, Clock*, RTPSenderInterface*,
                                      RtpAudioFeedback*) override {
    // There is no audio half, so a sender made with this factory can be used for video only.
    return nullptr;
  }
  RecordingVideoSender* video = nullptr;  // owned by the RTP sender
};

// Makes no media half at all.
class NoMediaFactory : public MediaSenderFactory {
 public:
  VideoMediaSender* CreateVideoSender(int32_t, Clock*, RTPSenderInterface*, BcManager*) override {
    return nullptr;
  }
  AudioMediaSender* CreateAudioSender(int32_t, Clock*, RTPSenderInterface*,
                                      RtpAudioFeedback*) override {
    return nullptr;
  }
};

// The NAL units of an Annex B stream (start codes removed) with their offsets.
struct NalUnit {
  // Counted from the start of the stream to the first byte after the start code, which is the NAL
  // header.
  size_t offset;
  size_t length;
};
// Finds each 00 00 01 and closes the previous unit there. For 00 00 00 01 67 42 00 00 01 68 the
// units are {4, 2} and {9, 1}. Bytes before the first start code are ignored, and a stream without
// one gives an empty list.
inline std::vector<NalUnit> SplitAnnexB(const Bytes& stream) {
  std::vector<NalUnit> units;
  size_t i = 0;
  // npos means that no start code has been seen yet, so there is no unit to close.
  size_t start = std::string::npos;
  // Written as a sum because size() - 3 would wrap round for a stream shorter than three bytes.
  while (i + 3 <= stream.size()) {
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
      if (start != std::string::npos) {
        size_t end = i;
        while (end > start && stream[end - 1] == 0) --end;  // a 4-byte start code
        units.push_back(NalUnit{start, end - start});
      }
      i += 3;
      start = i;
    } else {
      ++i;
    }
  }
  // The last unit has no start code after it and runs to the end of the buffer, with any trailing
  // zeros left in.
  if (start != std::string::npos) units.push_back(NalUnit{start, stream.size() - start});
  return units;
}

// One fragment per NAL unit of an Annex B access unit, as an encoder
// describes it; |nal_units| (when given) receives the units' bytes.
inline RTPFragmentationHeader NalFragmentation(const Bytes& au,
                                               std::vector<Bytes>* nal_units = nullptr) {
  const std::vector<NalUnit> nals = SplitAnnexB(au);
  RTPFragmentationHeader fragmentation;
  // The offset and length arrays exist only after this call, so it has to come before the loop.
  // The offsets refer to |au|, so the header must be sent together with those same bytes.
  fragmentation.VerifyAndAllocateFragmentationHeader(static_cast<uint16_t>(nals.size()));
  for (size_t i = 0; i < nals.size(); ++i) {
    fragmentation.fragmentationOffset[i] = static_cast<uint32_t>(nals[i].offset);
    fragmentation.fragmentationLength[i] = static_cast<uint32_t>(nals[i].length);
    if (nal_units != nullptr) {
      // Units are appended and |nal_units| is not cleared, so one vector can gather several access
      // units.
      nal_units->emplace_back(au.begin() + nals[i].offset,
                              au.begin() + nals[i].offset + nals[i].length);
    }
  }
  return fragmentation;
}

// Adds the NAL units a parsed H.264 payload holds (or completes) to |units|;
// |fu| gathers a fragmented unit until its last piece.
inline void CollectNalUnits(const RtpDepacketizer::ParsedPayload& parsed, const uint8_t* packet,
                            std::vector<Bytes>* units, Bytes* fu) {
  const uint8_t* p = parsed.payload;
  switch (parsed.type.h264.packetization_type) {
    case kH264StapA:
      // Starts at 1 to skip the aggregation header; each unit then has a two-byte big-endian
      // length before it. With units of 3 and 4 bytes, |at| goes 1, 6, 12 and stops at the payload
      // length of 12.
      for (size_t at = 1; at + 2 <= parsed.payload_length;) {
        const size_t n = (p[at] << 8) | p[at + 1];
        units->emplace_back(p + at + 2, p + at + 2 + n);
        at += 2 + n;
      }
      break;
    case kH264FuA:
      // The pieces are joined in call order, so packets must come in sequence and |fu| must be the
      // same buffer, empty at first, from call to call.
      fu->insert(fu->end(), p, p + parsed.payload_length);
      // Byte 1 is the FU header only if |packet| points at the RTP payload, not at the RTP header.
      if (packet[1] & 0x40) {  // the E bit
        units->push_back(*fu);
        fu->clear();
      }
      break;
    case kH264SingleNalu:
      units->emplace_back(p, p + parsed.payload_length);
      break;
  }
}

inline Bytes ReadFile(const std::string& path) {
  // A file that cannot be opened reads as empty, the same as an empty file, so callers should
  // check the size.
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs a shell command: its standard output, and whether it ended with 0.
inline bool RunCommand(const std::string& command, std::string* output) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return false;
  char buffer[4096];
  size_t n;
  // Cleared only once the command has started; if popen fails, |output| keeps its old contents.
  output->clear();
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) output->append(buffer, n);
  // pclose waits for the command, so it comes after the pipe is read to its end. Its status is 0
  // only for a normal exit with 0; a command the shell cannot find ends with 127 and gives false.
  return pclose(pipe) == 0;
}

// One UDP datagram of a capture and the time it was seen, in microseconds.
struct CapturedDatagram {
  int64_t time_us;
  Bytes payload;
};

// Writes |datagrams| as a classic pcap file of Ethernet, IPv4 and UDP from
// 127.0.0.1:|src_port| to 127.0.0.1:|dst_port| (UDP checksum 0, which IPv4
// allows), so tshark sees the arrival times we give.
inline bool WritePcap(const std::string& path, const std::vector<CapturedDatagram>& datagrams,
                      uint16_t src_port, uint16_t dst_port) {
  std::ofstream out(path, std::ios::binary);
  // Bytes are written lowest first whatever the host's order, so the file is little-endian
  // throughout, as its magic number then tells the reader.
  auto le32 = [&out](uint32_t v) {
    const char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    out.write(b, 4);
  };
  auto le16 = [&out](uint16_t v) {
    const char b[2] = {char(v), char(v >> 8)};
    out.write(b, 2);
  };
  // The global header: this magic announces microsecond time stamps, followed by format version
  // 2.4, two zero fields, the capture limit and the link type.
  le32(0xa1b2c3d4);
  le16(2);
  le16(4);
  le32(0);
  le32(0);
  le32(65535);
  le32(1);  // Ethernet
  uint16_t ip_id = 0;
  for (const CapturedDatagram& d : datagrams) {
    const size_t udp_length = 8 + d.payload.size();
    const size_t ip_length = 20 + udp_length;
    // The IPv4 length field has 16 bits, so the largest payload is 65535 - 28 = 65507 bytes. On a
    // larger one the records before it are already in the file.
    if (ip_length > 65535) return false;
    // Both Ethernet addresses stay zero, and only the type 0x0800 is filled in.
    Bytes frame(14, 0);
    frame[12] = 0x08;  // IPv4
    // Version 4 with a 20-byte header, don't-fragment, a time to live of 64 and protocol 17 for
    // UDP. The checksum bytes 10 and 11 must be zero while the sum is taken.
    const uint8_t ip[20] = {0x45, 0, uint8_t(ip_length >> 8), uint8_t(ip_length), uint8_t(ip_id >> 8),
                            uint8_t(ip_id), 0x40, 0, 64, 17, 0, 0, 127, 0, 0, 1, 127, 0, 0, 1};
    ++ip_id;
    frame.insert(frame.end(), ip, ip + 20);
    // The ones' complement sum of ten 16-bit words, with carries folded back in until none is
    // left. A sum of 0x1A2B3 folds to 0xA2B4, and its complement 0x5D4B is stored, high byte
    // first.
    uint32_t sum = 0;
    for (int i = 0; i < 20; i += 2) sum += (frame[14 + i] << 8) | frame[14 + i + 1];
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    frame[14 + 10] = uint8_t(~sum >> 8);
    frame[14 + 11] = uint8_t(~sum);
    // The UDP length includes the 8 bytes of this header.
    const uint8_t udp[8] = {uint8_t(src_port >> 8), uint8_t(src_port), uint8_t(dst_port >> 8),
                            uint8_t(dst_port), uint8_t(udp_length >> 8), uint8_t(udp_length), 0, 0};
    frame.insert(frame.end(), udp, udp + 8);
    frame.insert(frame.end(), d.payload.begin(), d.payload.end());
    // The record header splits the time into seconds and microseconds: 1500000 becomes 1 and
    // 500000.
    le32(static_cast<uint32_t>(d.time_us / 1000000));
    le32(static_cast<uint32_t>(d.time_us % 1000000));
    // Captured and original length are equal, which marks the packet as not cut short.
    le32(static_cast<uint32_t>(frame.size()));
    le32(static_cast<uint32_t>(frame.size()));
    out.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
  }
  // A stream keeps its error state, so a path that could not be opened or a failed write shows up
  // here.
  return static_cast<bool>(out);
}

// A new folder of our own under $TMPDIR, and its removal.
inline std::string MakeTempDir(const std::string& prefix) { return kolvane::test::MakeTempDir(prefix + "_"); }
inline void RemoveDir(const std::string& dir) { kolvane::test::RemoveTree(dir); }

// Gives upper-case pairs with a space between them and none at the end, such as "0A FF"; no bytes
// give an empty string.
inline std::string Hex(const uint8_t* data, size_t length) {
  std::string out;
  // Room for two digits, the space and the terminating zero.
  char buffer[4];
  for (size_t i = 0; i < length; ++i) {
    snprintf(buffer, sizeof(buffer), i + 1 < length ? "%02X " : "%02X", data[i]);
    out += buffer;
  }
  return out;
}
inline std::string Hex(const Bytes& data) {
  return Hex(data.data(), data.size());
}

}  // namespace rtp_test
}  // namespace TavixRTC
