// Writes the seed corpora of the fuzz targets with the project's own writers, so that
// the fuzzers start from real traffic: every catalogue message, FEC packets of several
// layouts, back-channel messages as a receiver sends them, libx264 access units and
// codec packets from our adapters.
//
//   fuzz_corpus_generator OUT_DIR      (writes OUT_DIR/<target>/<name>)
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "fuzz/sdk/rtc/call/vos_datagram_seeds.h"
#include "modules/rtp_rtcp/source/bc/bc_manager.h"
#include "modules/rtp_rtcp/source/fec/fec_decoder.h"
#include "modules/rtp_rtcp/source/fec/fec_packet.h"
#include "modules/video_coding/tests/real_streams.h"
#include "sdk/protocol/catalogue.h"
#include "sdk/protocol/tests/test_support.h"
#include "speech_codecs/aac/src/aac_interface.h"
#include "speech_codecs/g722/g722_interface.h"
#include "speech_codecs/opus/opus_interface.h"
#include "system_wrappers/interface/clock.h"

namespace {

using kolvane::fuzz::FuzzInputWriter;
using Bytes = std::vector<uint8_t>;

std::string g_out;
std::vector<std::string> g_only;  // targets to write; empty writes all

void Write(const std::string& target, const std::string& name, const Bytes& bytes) {
  if (!g_only.empty() && std::find(g_only.begin(), g_only.end(), target) == g_only.end()) return;
  const std::string dir = g_out + "/" + target;
  ::mkdir(g_out.c_str(), 0755);
  ::mkdir(dir.c_str(), 0755);
  FILE* f = std::fopen((dir + "/" + name).c_str(), "wb");
  if (!f) {
    std::perror(dir.c_str());
    std::exit(1);
  }
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

Bytes Packed(const tavix::commons::packet& message) {
  tavix::commons::packer p;
  message.pack(p);
  return Bytes(p.buffer(), p.buffer() + p.length());
}

// Speech-like test audio: two harmonics with a slow tremolo.
std::vector<int16_t> Tone(int rate, int samples, int channels) {
  std::vector<int16_t> out(samples * channels);
  for (int i = 0; i < samples; ++i) {
    const double t = double(i) / rate;
    const double v = 9000 * (0.6 + 0.4 * std::sin(2 * M_PI * 3 * t)) *
                     (std::sin(2 * M_PI * 220 * t) + 0.5 * std::sin(2 * M_PI * 660 * t));
    for (int c = 0; c < channels; ++c) out[i * channels + c] = static_cast<int16_t>(v);
  }
  return out;
}

template <typename... Link>
void DispatchCorpus(tavix::rtc::protocol::message_list<Link...>) {
  int n = 0;
  auto one = [&](const Bytes& packed, const char* name) {
    Write("dispatch_fuzzer", std::to_string(n++) + "_" + name,
          FuzzInputWriter().Write<uint8_t>(n % 2).Raw(packed).bytes());
  };
  (one(Packed(protocol_test::filled<Link>()), "link"), ...);
}

template <typename... Inner>
void BroadcastCorpus(tavix::rtc::protocol::message_list<Inner...>) {
  using namespace tavix::rtc::protocol;
  int n = 0;
  auto one = [&](const Bytes& inner) {
    PBroadcastPacket3 carrier = protocol_test::filled<PBroadcastPacket3>();
    carrier.packet.assign(inner.begin(), inner.end());
    Write("dispatch_fuzzer", "broadcast_" + std::to_string(n++),
          FuzzInputWriter().Write<uint8_t>(1).Raw(Packed(carrier)).bytes());
  };
  (one(Packed(protocol_test::filled<Inner>())), ...);
}

void FecCorpus() {
  using namespace TavixRTC;
  struct Layout {
    uint32_t frames, length;
    int level;
    bool buffering;
    int drop_every;  // 0 keeps every packet
  };
  const Layout layouts[] = {{3, 200, 0, false, 0},   {4, 3000, 3, false, 4},
                            {3, 30000, 9, true, 5},  {2, 1383 * 3, 5, true, 0},
                            {5, 600, 1, false, 2}};
  int n = 0;
  for (const Layout& l : layouts) {
    FuzzInputWriter in;
    in.Write<uint8_t>(l.buffering);
    std::vector<uint8_t> block(255 * kFecPacketBufferSize);
    uint8_t* packets[255];
    for (int i = 0; i < 255; ++i) packets[i] = &block[i * kFecPacketBufferSize];
    uint32_t seq = 100;
    int counter = 0;
    for (uint32_t frame = 0; frame < l.frames; ++frame) {
      Bytes payload(l.length);
      for (size_t i = 0; i < payload.size(); ++i) payload[i] = uint8_t(i * 7 + frame);
      int total = 0, length = 0, k = 0;
      FEC_RTP_encode_a_frame(payload.data(), l.length, frame, kFecMaxPacketSize, l.level, &total,
                             packets, &length, 0x1234, frame * 3000, seq, &k);
      seq += total;
      for (int i = 0; i < total; ++i) {
        if (l.drop_every && ++counter % l.drop_every == 0) continue;
        // op: key frame on the first frame, advance 8 ms and run the decode step.
        in.Write<uint8_t>(uint8_t((frame == 0) | 2 | 4 | (1 << 3)));
        in.Chunk(Bytes(packets[i], packets[i] + length));
      }
    }
    Write("fec_decoder_fuzzer", "layout_" + std::to_string(n++), in.bytes());
  }
}

void DemuxCorpus() {
  using namespace TavixRTC;
  const Bytes audio(40, 0x11), video(900, 0x22);
  for (int variant = 0; variant < 3; ++variant) {
    Bytes out(2000);
    int length = 0;
    Mux_Audio_and_Video(audio.data(), variant == 1 ? 0 : 40, video.data(), variant == 2 ? 0 : 900,
                        out.data(), static_cast<int>(out.size()), &length);
    out.resize(length);
    Write("av_demux_fuzzer", "mux_" + std::to_string(variant), out);
  }
}

class Capture : public TavixRTC::IBcSender {
 public:
  int Send(unsigned int, const uint8_t* data, int length) override {
    messages.emplace_back(data, data + length);
    return length;
  }
  std::vector<Bytes> messages;
};

void BackChannelCorpus() {
  using namespace TavixRTC;
  SimulatedClock clock(1000000000);
  Capture sender;
  BcManager receiver(nullptr, 2, &clock);
  receiver.SetSender(&sender);
  FecDecoder decoder(1, false, &clock, false);
  decoder.SetBcManager(&receiver);
  decoder.send_network_statistics(300, 0.1, 3, 1, 2, 5, -7);
  decoder.send_network_statistics(1200, 0.3, 9, 4, 8, 40, 12);
  decoder.send_intra_request();
  BackChannelMessage report;
  report.kind = kBcPictureReport;
  report.payload = BuildPictureReport(1000, Bytes{1, 0, 1, 1, 0, 1, 1, 1, 0, 1}, 33);
  receiver.SendBcMessage(report, 1);
  FuzzInputWriter all;
  all.Write<uint16_t>(0);
  for (size_t i = 0; i < sender.messages.size(); ++i) {
    Write("back_channel_fuzzer", "message_" + std::to_string(i),
          FuzzInputWriter().Write<uint16_t>(0).Write<uint8_t>(4 | 1).Chunk(sender.messages[i]).bytes());
    all.Write<uint8_t>(uint8_t(4 | (i & 3) | 0x10)).Chunk(sender.messages[i]);
  }
  Write("back_channel_fuzzer", "all", all.bytes());
}

void H264Corpus() {
  h264_test::EncoderSettings settings[3];
  settings[0].profile = "baseline";
  settings[0].frames = 4;
  settings[1].profile = "high";
  settings[1].bframes = 2;
  settings[1].references = 4;
  settings[1].frames = 6;
  settings[2].profile = "main";
  settings[2].frames = 3;
  settings[2].width = 176;
  settings[2].height = 144;
  const std::string application = "{\"x\":0.1,\"y\":0.2,\"w\":0.3,\"h\":0.4}";
  for (int s = 0; s < 3; ++s) {
    FuzzInputWriter in;
    in.Write<uint32_t>(s == 1 ? uint32_t(application.size()) : 0);
    if (s == 1) in.Raw(Bytes(application.begin(), application.end()));
    int i = 0;
    for (const Bytes& au : h264_test::EncodeWithX264(settings[s])) {
      in.Write<uint8_t>(uint8_t(i++ * 37)).Chunk(au);
    }
    Write("h264_parser_fuzzer", std::string(settings[s].profile) + "_stream", in.bytes());
  }
}

void OpusCorpus() {
  const int rates[] = {16000, 48000};
  for (int r = 0; r < 2; ++r) {
    for (int channels = 1; channels <= 2; ++channels) {
      OpusEncInst* encoder = nullptr;
      TavixRtcOpus_EncoderCreate(&encoder, rates[r], channels, 0);
      TavixRtcOpus_SetBitRate(encoder, 24000 * channels);
      if (r == 1) TavixRtcOpus_EnableFec(encoder), TavixRtcOpus_SetPacketLossRate(encoder, 20);
      const int frame = rates[r] / 50;
      const std::vector<int16_t> audio = Tone(rates[r], frame * 8, channels);
      FuzzInputWriter in;
      in.Write<uint32_t>(r == 0 ? 2 : 4).Write<uint8_t>(channels == 2);
      for (int f = 0; f < 8; ++f) {
        uint8_t packet[1500];
        const int bytes = TavixRtcOpus_Encode(encoder, &audio[f * frame * channels],
                                              int16_t(frame), sizeof(packet), packet);
        in.Write<uint8_t>(uint8_t(f % 4)).Chunk(Bytes(packet, packet + (bytes > 0 ? bytes : 0)));
      }
      TavixRtcOpus_EncoderFree(encoder);
      Write("opus_decoder_fuzzer", "rate" + std::to_string(rates[r]) + "_ch" + std::to_string(channels),
            in.bytes());
    }
  }
}

void AacCorpus() {
  for (int channels = 1; channels <= 2; ++channels) {
    AACENCInst* encoder = nullptr;
    TavixRtcFDKAAC_CreateEncoder(&encoder, 32000 * channels);
    TavixRtcFDKAAC_EncoderInit(encoder, kTavixRtcAacObjectTypeLc, 16000, int16_t(channels));
    const std::vector<int16_t> audio = Tone(16000, 1024 * 10, channels);
    FuzzInputWriter adts, raw;
    adts.Write<uint8_t>(1).Write<uint8_t>(channels == 2);
    // Raw frames after their AudioSpecificConfig: AAC-LC, 16000 Hz, 1 or 2 channels.
    raw.Write<uint8_t>(0).Write<uint8_t>(channels == 2).Write<uint32_t>(2);
    raw.Write<uint8_t>(0x14).Write<uint8_t>(uint8_t(channels == 2 ? 0x10 : 0x08));
    for (int f = 0; f < 10; ++f) {
      uint8_t packet[4096];
      const int bytes = TavixRtcFDKAAC_Encode(encoder, &audio[f * 1024 * channels],
                                              int16_t(1024 * channels), sizeof(packet), packet);
      if (bytes <= kTavixRtcAacAdtsHeaderBytes) continue;
      adts.Chunk(Bytes(packet, packet + bytes));
      raw.Chunk(Bytes(packet + kTavixRtcAacAdtsHeaderBytes, packet + bytes));
    }
    TavixRtcFDKAAC_FreeEncoder(encoder);
    Write("aac_decoder_fuzzer", "adts_ch" + std::to_string(channels), adts.bytes());
    Write("aac_decoder_fuzzer", "raw_ch" + std::to_string(channels), raw.bytes());
  }
}

void G722Corpus() {
  G722EncInst* encoder = nullptr;
  TavixRtcG722_CreateEncoder(&encoder);
  TavixRtcG722_EncoderInit(encoder);
  const std::vector<int16_t> audio = Tone(16000, 320 * 5, 1);
  FuzzInputWriter in;
  for (int f = 0; f < 5; ++f) {
    uint8_t packet[160];
    const int bytes = TavixRtcG722_Encode(encoder, &audio[f * 320], 320, packet);
    in.Write<uint8_t>(uint8_t(f == 4)).Chunk(Bytes(packet, packet + bytes));
  }
  TavixRtcG722_FreeEncoder(encoder);
  Write("g722_decoder_fuzzer", "speech", in.bytes());
}

void JsonCorpus() {
  const char* texts[][2] = {
      {"{\"rtc.video.profile\":30,\"che.audio.codec\":{\"name\":\"opus\",\"rate\":16000}}",
       "{\"rtc.video.profile\":40,\"extra\":[1,2,3]}"},
      {"{\"b\":{\"b\":1,\"c\":2},\"a\":[{\"x\":null},true,\"s\"]}", "{\"b\":{\"d\":3}}"},
      {"[1,2.5,-3,\"text\",{\"k\":[]},false,null]", "[9]"},
      {"{\"uid\":4294967295,\"mute\":true,\"name\":\"\\u00e9\\n\"}", "{\"uid\":-1}"},
  };
  int n = 0;
  for (auto& t : texts) {
    FuzzInputWriter in;
    for (const char* text : t) {
      const std::string s(text);
      in.Write<uint32_t>(uint32_t(s.size())).Raw(Bytes(s.begin(), s.end()));
    }
    for (uint8_t op = 0; op < 8; ++op) in.Write<uint8_t>(op).Write<uint32_t>(op % 3).Write<uint32_t>(1);
    Write("json_wrapper_fuzzer", "texts_" + std::to_string(n++), in.bytes());
  }
}

// RTP packets as a receiver meets them: VP8 and H.264 payloads behind headers with
// CSRCs, extension blocks and padding, and an RTCP report.
void RtpCorpus() {
  auto header = [](uint8_t first, uint8_t pt, uint16_t seq) {
    Bytes h = {first, pt, uint8_t(seq >> 8), uint8_t(seq), 0, 0, 0x0B, 0xB8, 0x12, 0x34, 0x56, 0x78};
    return h;
  };
  auto with = [](Bytes a, const Bytes& b) { a.insert(a.end(), b.begin(), b.end()); return a; };
  const Bytes vp8_key = {0x90, 0x80, 0xC8, 0x10, 0x02, 0x00, 0x9D, 0x01, 0x2A, 0x80, 0x02, 0xE0, 0x01};
  const Bytes extension = {0xBE, 0xDE, 0x00, 0x02, 0x12, 0x00, 0x00, 0x64, 0x40, 0x01, 0x00, 0x00};
  std::vector<std::vector<uint8_t>> units;
  {
    h264_test::EncoderSettings s;
    s.frames = 1;
    const Bytes au = h264_test::EncodeWithX264(s)[0];
    // Split the first access unit at its start codes.
    size_t at = 0;
    while (at + 3 < au.size()) {
      size_t start = at;
      while (start + 3 < au.size() && !(au[start] == 0 && au[start + 1] == 0 && au[start + 2] == 1)) ++start;
      start += 3;
      size_t end = start;
      while (end + 3 < au.size() && !(au[end] == 0 && au[end + 1] == 0 && (au[end + 2] == 1 || (au[end + 2] == 0 && au[end + 3] == 1)))) ++end;
      if (end + 3 >= au.size()) end = au.size();
      units.emplace_back(au.begin() + start, au.begin() + end);
      at = end;
    }
  }
  Bytes stap = {0x18};
  for (const Bytes& u : units) {
    if (u.empty() || ((u[0] & 0x1F) != 7 && (u[0] & 0x1F) != 8)) continue;
    stap.push_back(uint8_t(u.size() >> 8));
    stap.push_back(uint8_t(u.size()));
    stap.insert(stap.end(), u.begin(), u.end());
  }
  Bytes fu_start = {0x7C, 0x85};
  for (const Bytes& u : units)
    if (!u.empty() && (u[0] & 0x1F) == 5) fu_start.insert(fu_start.end(), u.begin() + 1, u.begin() + std::min<size_t>(u.size(), 900));
  const Bytes csrc = {0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02};
  const Bytes padding = {0, 0, 0, 4};
  const struct { const char* name; bool h264; Bytes packet; } packets[] = {
      {"vp8_key", false, with(header(0x80, 0xE0, 1), vp8_key)},
      {"vp8_csrc_extension", false, with(with(with(header(0x92, 0x60, 2), csrc), extension), vp8_key)},
      {"vp8_padding", false, with(with(header(0xA0, 0x60, 3), vp8_key), padding)},
      {"h264_stap_a", true, with(header(0x80, 0x61, 4), stap)},
      {"h264_fu_a_start", true, with(with(header(0x90, 0x61, 5), extension), fu_start)},
      {"h264_single_sps", true, with(header(0x80, 0xE1, 6), units.empty() ? Bytes() : units[0])},
      {"rtcp_sender_report", false, Bytes{0x80, 0xC8, 0x00, 0x06, 0x12, 0x34, 0x56, 0x78, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5}},
  };
  for (const auto& p : packets)
    Write("rtp_packet_fuzzer", p.name, FuzzInputWriter().Write<uint8_t>(p.h264).Raw(p.packet).bytes());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUT_DIR [TARGET...]\n", argv[0]);
    return 2;
  }
  g_out = argv[1];
  g_only.assign(argv + 2, argv + argc);
  DispatchCorpus(tavix::rtc::protocol::LinkMessages());
  BroadcastCorpus(tavix::rtc::protocol::BroadcastInnerMessages());
  FecCorpus();
  DemuxCorpus();
  BackChannelCorpus();
  H264Corpus();
  OpusCorpus();
  AacCorpus();
  G722Corpus();
  JsonCorpus();
  RtpCorpus();
  for (const auto& seed : kolvane::fuzz::VosDatagramSeeds(tavix::rtc::protocol::LinkMessages())) {
    Write("vos_datagram_fuzzer", seed.first, seed.second);
  }
  return 0;
}
