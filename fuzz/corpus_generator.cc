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
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "fuzz/seeds/seeds.h"
#include "fuzz/sdk/rtc/engine/fuzz_packet_encryption.h"
#include "modules/rtp_rtcp/source/bc/bc_manager.h"
#include "modules/rtp_rtcp/source/fec/fec_decoder.h"
#include "modules/rtp_rtcp/source/fec/fec_packet.h"
#include "modules/video_coding/tests/real_streams.h"
#include "sdk/protocol/catalogue.h"
#include "sdk/protocol/tests/test_support.h"
#include "sdk/rtc/cache/compact_io.h"
#include "sdk/rtc/report/policy_service.h"
#include "sdk/rtc/report/report_codec.h"
#include "sdk/rtc/report/report_datagram.h"
#include "speech_codecs/aac/src/aac_interface.h"
#include "speech_codecs/g722/g722_interface.h"
#include "speech_codecs/opus/opus_interface.h"
#include "system_wrappers/interface/clock.h"

namespace {

using kolvane::fuzz::FuzzInputWriter;
using Bytes = std::vector<uint8_t>;

// Output directory, set once by main before a corpus function runs. Each corpus function builds
// its seeds in memory with a real encoder, packer or serializer and hands them to Write, which
// alone touches the disk. Writers registered through SeedWriterRegistration run last and reach the
// same Write through WriteSeed, so this directory and the target filter below hold for them too.
std::string g_out;
std::vector<std::string> g_only;  // targets to write; empty writes all

// Compares whole target names, so a misspelt name on the command line matches nothing and its
// seeds are simply not written.
bool Wanted(const std::string& target) {
  return g_only.empty() || std::find(g_only.begin(), g_only.end(), target) != g_only.end();
}

// The mkdir results are ignored because the directories usually exist already; a directory that
// could not be made shows up as a failed fopen, which ends the run. mkdir makes one level only, so
// the parent of OUT_DIR must exist. A seed name used twice for one target replaces the earlier
// file.
void Write(const std::string& target, const std::string& name, const Bytes& bytes) {
  if (!Wanted(target)) return;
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

Bytes Packed(const tavix::commons::packet& message) { return kolvane::fuzz::PackedMessage(message); }

// Speech-like test audio: two harmonics with a slow tremolo.
std::vector<int16_t> Tone(int rate, int samples, int channels) {
  // samples counts per channel, so stereo needs twice the room.
  std::vector<int16_t> out(samples * channels);
  for (int i = 0; i < samples; ++i) {
    const double t = double(i) / rate;
    // The tremolo factor runs from 0.2 to 1.0 and the two harmonics add up to at most 1.5, so the
    // peak stays within 9000 * 1.5 = 13500 and the cast to 16 bits cannot overflow.
    const double v = 9000 * (0.6 + 0.4 * std::sin(2 * M_PI * 3 * t)) *
                     (std::sin(2 * M_PI * 220 * t) + 0.5 * std::sin(2 * M_PI * 660 * t));
    // Samples are interleaved and every channel gets the same value: sample i of channel c lies at
    // i * channels + c.
    for (int c = 0; c < channels; ++c) out[i * channels + c] = static_cast<int16_t>(v);
  }
  return out;
}

// Encodes a few frames per layout into FEC packets and leaves some out to imitate loss. A seed is
// the buffering flag, then an operation byte and a chunk for each packet kept.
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
    // One block backs all 255 packet pointers and is reused for every frame, so a packet has to be
    // copied into the seed before the next frame is encoded.
    std::vector<uint8_t> block(255 * kFecPacketBufferSize);
    uint8_t* packets[255];
    for (int i = 0; i < 255; ++i) packets[i] = &block[i * kFecPacketBufferSize];
    uint32_t seq = 100;
    int counter = 0;
    for (uint32_t frame = 0; frame < l.frames; ++frame) {
      Bytes payload(l.length);
      // The frame number shifts the pattern, so frames differ: frame 0 starts 0, 7, 14 and frame 1
      // starts 1, 8, 15, each value cut to 8 bits.
      for (size_t i = 0; i < payload.size(); ++i) payload[i] = uint8_t(i * 7 + frame);
      int total = 0, length = 0, k = 0;
      FEC_RTP_encode_a_frame(payload.data(), l.length, frame, kFecMaxPacketSize, l.level, &total,
                             packets, &length, 0x1234, frame * 3000, seq, &k);
      // Counts every packet of the frame, including those dropped below, so a loss appears to the
      // reader as a gap in the sequence numbers.
      seq += total;
      for (int i = 0; i < total; ++i) {
        // The counter runs on across frames: with drop_every 4, packets 4, 8, 12 and so on of the
        // whole layout are missing. The first test also keeps a zero drop_every away from the
        // modulo.
        if (l.drop_every && ++counter % l.drop_every == 0) continue;
        // op: key frame on the first frame, advance 8 ms and run the decode step.
        in.Write<uint8_t>(uint8_t((frame == 0) | 2 | 4 | (1 << 3)));
        in.Chunk(Bytes(packets[i], packets[i] + length));
      }
    }
    Write("fec_decoder_fuzzer", "layout_" + std::to_string(n++), in.bytes());
  }
}

// Variant 0 muxes audio and video, variant 1 passes an audio length of 0 and variant 2 a video
// length of 0. The output buffer is larger than both inputs together and is then cut to the length
// the muxer reports.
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

// Stands in for the network: it keeps a copy of each message in sending order and returns the full
// length, as if everything had been sent.
class Capture : public TavixRTC::IBcSender {
 public:
  int Send(unsigned int, const uint8_t* data, int length) override {
    messages.emplace_back(data, data + length);
    return length;
  }
  std::vector<Bytes> messages;
};

// Lets a decoder and a back-channel manager produce the messages, which end up in Capture. The
// simulated clock keeps wall time out of them. The clock and the sender are declared before the
// objects that hold pointers to them, so they are destroyed after those objects.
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
  // The picture report is built by hand and given straight to the manager, while the statistics
  // and the intra request above go through the decoder.
  report.payload = BuildPictureReport(1000, Bytes{1, 0, 1, 1, 0, 1, 1, 1, 0, 1}, 33);
  receiver.SendBcMessage(report, 1);
  // Collects every message into one more seed, so that a single input also exercises a sequence of
  // messages on the same receiver state.
  FuzzInputWriter all;
  all.Write<uint16_t>(0);
  for (size_t i = 0; i < sender.messages.size(); ++i) {
    Write("back_channel_fuzzer", "message_" + std::to_string(i),
          FuzzInputWriter().Write<uint16_t>(0).Write<uint8_t>(4 | 1).Chunk(sender.messages[i]).bytes());
    // The low two bits cycle with the index while the bits 4 and 0x10 stay set: messages 0 to 4
    // get 0x14, 0x15, 0x16, 0x17 and 0x14. The single-message seeds above use 5 instead.
    all.Write<uint8_t>(uint8_t(4 | (i & 3) | 0x10)).Chunk(sender.messages[i]);
  }
  Write("back_channel_fuzzer", "all", all.bytes());
}

// Encodes one short stream per profile. A seed starts with the 32-bit length of an application
// text and the text itself, followed by one byte and one chunk per access unit.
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
    // Only the "high" stream carries the text. The others write length 0, and then nothing stands
    // between the length and the first access unit.
    in.Write<uint32_t>(s == 1 ? uint32_t(application.size()) : 0);
    if (s == 1) in.Raw(Bytes(application.begin(), application.end()));
    int i = 0;
    for (const Bytes& au : h264_test::EncodeWithX264(settings[s])) {
      // The byte before each access unit varies with its position, 0, 37, 74 and so on, cut to 8
      // bits.
      in.Write<uint8_t>(uint8_t(i++ * 37)).Chunk(au);
    }
    Write("h264_parser_fuzzer", std::string(settings[s].profile) + "_stream", in.bytes());
  }
}

// Covers two rates, each in mono and stereo, with eight 20 ms frames per seed. The seed's head
// gives the rate as 2 for 16000 or 4 for 48000, not in hertz, and then a stereo flag.
void OpusCorpus() {
  const int rates[] = {16000, 48000};
  for (int r = 0; r < 2; ++r) {
    for (int channels = 1; channels <= 2; ++channels) {
      OpusEncInst* encoder = nullptr;
      TavixRtcOpus_EncoderCreate(&encoder, rates[r], channels, 0);
      TavixRtcOpus_SetBitRate(encoder, 24000 * channels);
      // The comma joins both calls under the if, so only the 48000 Hz streams have FEC and a loss
      // rate set; the 16000 Hz streams keep the encoder's defaults.
      if (r == 1) TavixRtcOpus_EnableFec(encoder), TavixRtcOpus_SetPacketLossRate(encoder, 20);
      // Samples per channel in 20 ms: 320 at 16000 Hz and 960 at 48000 Hz.
      const int frame = rates[r] / 50;
      const std::vector<int16_t> audio = Tone(rates[r], frame * 8, channels);
      FuzzInputWriter in;
      in.Write<uint32_t>(r == 0 ? 2 : 4).Write<uint8_t>(channels == 2);
      for (int f = 0; f < 8; ++f) {
        uint8_t packet[1500];
        // The audio is interleaved, so the offset counts all channels while the frame size passed
        // on counts one. Frame 1 of 48000 Hz stereo starts at 1 * 960 * 2 = 1920.
        const int bytes = TavixRtcOpus_Encode(encoder, &audio[f * frame * channels],
                                              int16_t(frame), sizeof(packet), packet);
        // A failed encode gives a negative result, which becomes an empty chunk instead of a
        // reversed range. The leading byte runs 0 to 3 twice over the eight frames.
        in.Write<uint8_t>(uint8_t(f % 4)).Chunk(Bytes(packet, packet + (bytes > 0 ? bytes : 0)));
      }
      TavixRtcOpus_EncoderFree(encoder);
      Write("opus_decoder_fuzzer", "rate" + std::to_string(rates[r]) + "_ch" + std::to_string(channels),
            in.bytes());
    }
  }
}

// Encodes each channel count once and writes two seeds from the same packets: one with the ADTS
// headers kept, one with them cut off and a decoder config in front. The first byte tells the two
// forms apart, 1 for ADTS and 0 for raw.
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
    // In mono, 0x14 0x08 is 00010 1000 0001 000 in bits: object type 2 (AAC-LC), frequency index 8
    // (16000 Hz), one channel. In stereo the second byte 0x10 makes the channel field 0010. The 2
    // written just before is the length of these two bytes, so the two must change together.
    raw.Write<uint8_t>(0x14).Write<uint8_t>(uint8_t(channels == 2 ? 0x10 : 0x08));
    for (int f = 0; f < 10; ++f) {
      uint8_t packet[4096];
      // Here the sample count covers all channels, 2048 for a stereo frame, unlike the Opus
      // encoder call, which takes the count of one channel.
      const int bytes = TavixRtcFDKAAC_Encode(encoder, &audio[f * 1024 * channels],
                                              int16_t(1024 * channels), sizeof(packet), packet);
      // The encoder may return nothing while it fills its delay, and a result no longer than the
      // header has no payload. Skipping before either chunk is added keeps both seeds in step and
      // keeps the raw range from running backwards.
      if (bytes <= kTavixRtcAacAdtsHeaderBytes) continue;
      adts.Chunk(Bytes(packet, packet + bytes));
      raw.Chunk(Bytes(packet + kTavixRtcAacAdtsHeaderBytes, packet + bytes));
    }
    TavixRtcFDKAAC_FreeEncoder(encoder);
    Write("aac_decoder_fuzzer", "adts_ch" + std::to_string(channels), adts.bytes());
    Write("aac_decoder_fuzzer", "raw_ch" + std::to_string(channels), raw.bytes());
  }
}

// Encodes five mono frames of 320 samples, 20 ms at 16000 Hz. G.722 at 64 kbit/s packs two samples
// into a byte, so a frame fills the 160-byte packet exactly.
void G722Corpus() {
  G722EncInst* encoder = nullptr;
  TavixRtcG722_CreateEncoder(&encoder);
  TavixRtcG722_EncoderInit(encoder);
  const std::vector<int16_t> audio = Tone(16000, 320 * 5, 1);
  FuzzInputWriter in;
  for (int f = 0; f < 5; ++f) {
    uint8_t packet[160];
    const int bytes = TavixRtcG722_Encode(encoder, &audio[f * 320], 320, packet);
    // The flag byte is 0 for the first four packets and 1 for the last.
    in.Write<uint8_t>(uint8_t(f == 4)).Chunk(Bytes(packet, packet + bytes));
  }
  TavixRtcG722_FreeEncoder(encoder);
  Write("g722_decoder_fuzzer", "speech", in.bytes());
}

void JsonCorpus() {
  // Each row is a pair whose second text mostly reuses keys of the first with other values or adds
  // new ones. In the last pair uid goes from 4294967295 to -1, the same 32 bits read as unsigned
  // and as signed.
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
    // Eight operation records follow the two texts, each an operation number and two 32-bit
    // arguments; operation 5, for example, gets 5 % 3 = 2 and 1.
    for (uint8_t op = 0; op < 8; ++op) in.Write<uint8_t>(op).Write<uint32_t>(op % 3).Write<uint32_t>(1);
    Write("json_wrapper_fuzzer", "texts_" + std::to_string(n++), in.bytes());
  }
}

// RTP packets as a receiver meets them: VP8 and H.264 payloads behind headers with
// CSRCs, extension blocks and padding, and an RTCP report.
void RtpCorpus() {
  // The fixed 12-byte RTP header: sequence number in network order, timestamp 3000 (0x0BB8) and a
  // constant source id. The first byte must agree with what the caller appends: 0x92 announces an
  // extension and two CSRCs, 0xA0 padding and 0x90 an extension. The top bit of pt is the marker.
  auto header = [](uint8_t first, uint8_t pt, uint16_t seq) {
    Bytes h = {first, pt, uint8_t(seq >> 8), uint8_t(seq), 0, 0, 0x0B, 0xB8, 0x12, 0x34, 0x56, 0x78};
    return h;
  };
  // Takes its first argument by value and returns the extended copy, so shared parts such as
  // vp8_key can be used in several packets unchanged.
  auto with = [](Bytes a, const Bytes& b) { a.insert(a.end(), b.begin(), b.end()); return a; };
  const Bytes vp8_key = {0x90, 0x80, 0xC8, 0x10, 0x02, 0x00, 0x9D, 0x01, 0x2A, 0x80, 0x02, 0xE0, 0x01};
  // The extension's length field 2 counts 32-bit words after the first four bytes, so exactly 8
  // bytes must follow.
  const Bytes extension = {0xBE, 0xDE, 0x00, 0x02, 0x12, 0x00, 0x00, 0x64, 0x40, 0x01, 0x00, 0x00};
  std::vector<std::vector<uint8_t>> units;
  {
    h264_test::EncoderSettings s;
    s.frames = 1;
    const Bytes au = h264_test::EncodeWithX264(s)[0];
    // Split the first access unit at its start codes.
    size_t at = 0;
    // Each pass finds the next start code, takes the bytes behind it up to the following one, and
    // goes on from there. Start codes are not part of the units, as RTP payloads carry units
    // without them. The bounds keep the look-ahead of up to three bytes inside the buffer.
    while (at + 3 < au.size()) {
      size_t start = at;
      while (start + 3 < au.size() && !(au[start] == 0 && au[start + 1] == 0 && au[start + 2] == 1)) ++start;
      start += 3;
      // The end search also accepts a four-byte start code, so the extra zero in front of 00 00 01
      // does not end up as the last byte of this unit.
      size_t end = start;
      while (end + 3 < au.size() && !(au[end] == 0 && au[end + 1] == 0 && (au[end + 2] == 1 || (au[end + 2] == 0 && au[end + 3] == 1)))) ++end;
      // With no further start code the search stops three bytes short, so the last unit is
      // extended to the end of the buffer.
      if (end + 3 >= au.size()) end = au.size();
      units.emplace_back(au.begin() + start, au.begin() + end);
      at = end;
    }
  }
  // Packet type 24 (STAP-A) bundles several units, each behind a 16-bit size in network order.
  // Only parameter sets are taken, types 7 and 8; a unit of 25 bytes is preceded by 0x00 0x19.
  Bytes stap = {0x18};
  for (const Bytes& u : units) {
    if (u.empty() || ((u[0] & 0x1F) != 7 && (u[0] & 0x1F) != 8)) continue;
    stap.push_back(uint8_t(u.size() >> 8));
    stap.push_back(uint8_t(u.size()));
    stap.insert(stap.end(), u.begin(), u.end());
  }
  // The first byte is a fragment indicator of type 28 (FU-A), the second has the start bit and
  // unit type 5. They replace the unit's own first byte, which is why copying begins at u.begin()
  // + 1; at most 899 bytes of a unit follow.
  Bytes fu_start = {0x7C, 0x85};
  for (const Bytes& u : units)
    if (!u.empty() && (u[0] & 0x1F) == 5) fu_start.insert(fu_start.end(), u.begin() + 1, u.begin() + std::min<size_t>(u.size(), 900));
  const Bytes csrc = {0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02};
  // The last padding byte counts the whole padding, itself included, so four bytes end in 4.
  const Bytes padding = {0, 0, 0, 4};
  // The h264 flag becomes the seed's first byte, ahead of the packet. In the RTCP report the
  // length field is the number of 32-bit words less one: 28 bytes are 7 words, hence 6.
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

// ---- reporting and the engine's outside answers -----------------------------

Bytes FromString(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Acknowledgements of the report server: the fuzz target's service waits for
// sequence numbers 1 to 8.
void AckCorpus() {
  using tavix::rtc::protocol::PReportHeader;
  // A refused datagram ends the whole run, so an unusable seed is never written in its place.
  auto datagram = [](const PReportHeader& header, const std::string& payload) {
    std::string out;
    if (tavix::rtc::protocol::buildReportDatagram(header, payload.data(), payload.size(), &out) != 0) {
      std::fprintf(stderr, "corpus: report datagram refused\n");
      std::exit(1);
    }
    return FromString(out);
  };
  auto ack = [](uint32_t seq, uint32_t seconds) {
    PReportHeader h;  // what the server answers: version and flags 0
    h.seq = seq;
    h.seconds = seconds;
    return h;
  };
  for (uint32_t seq = 1; seq <= 8; ++seq) {
    Write("ack_fuzzer", "ack_" + std::to_string(seq), datagram(ack(seq, 1700000000 + seq), ""));
  }
  // The next three are well formed but carry numbers outside 1 to 8: zero, one far too high and
  // the largest 32-bit value.
  Write("ack_fuzzer", "seq_0", datagram(ack(0, 1700000000), ""));
  Write("ack_fuzzer", "seq_unknown", datagram(ack(1000, 1700000000), ""));
  Write("ack_fuzzer", "seq_max", datagram(ack(0xFFFFFFFFu, 0xFFFFFFFFu), ""));
  Write("ack_fuzzer", "first_sending_form",
        datagram(tavix::rtc::protocol::firstSendingHeader(20, 3, 1700000000, 0x12345678, 99), ""));
  Write("ack_fuzzer", "resend_form", datagram(tavix::rtc::protocol::resendHeader(4, 1700000000), ""));
  // The length 4 is given explicitly because the report ends in a zero byte, which a plain C
  // string would lose.
  Write("ack_fuzzer", "with_report", datagram(ack(5, 1700000000), std::string("\x15\xd2\x0f\x00", 4)));
  // The length field and the datagram disagree.
  Bytes shortLength = datagram(ack(2, 1700000000), "");
  shortLength[0] = 19;
  Write("ack_fuzzer", "length_19", shortLength);
  Bytes trailing = datagram(ack(3, 1700000000), "");
  // Ten bytes are added behind the datagram while its length field stays as it was, so the field
  // now claims less than arrived.
  trailing.insert(trailing.end(), 10, 0xEE);
  Write("ack_fuzzer", "length_below_size", trailing);
  Write("ack_fuzzer", "length_only", Bytes{6, 0, 0, 0, 1, 0});
}

// Report load-balancer answers (and its request, which a client never reads).
void BalancerCorpus() {
  using tavix::commons::address_info_v2;
  using tavix::rtc::protocol::PJoinRes;
  auto answer = [](uint32_t code, std::vector<address_info_v2> servers) {
    PJoinRes res;
    res.code = code;
    res.servers = std::move(servers);
    return Packed(res);
  };
  std::vector<address_info_v2> many;
  for (int i = 1; i <= 12; ++i) {
    many.emplace_back("127.0.0." + std::to_string(i), std::vector<uint16_t>{uint16_t(8000 + i), 8443});
  }
  // The cases vary the address form, the ports, the error code and the number of servers, mostly
  // one at a time. The top-level name "invalid" is reserved, so the host name never resolves.
  const struct {
    const char* name;
    Bytes bytes;
  } seeds[] = {
      {"answer", answer(0, {{"127.0.0.1", {8000}}})},
      {"answer_two", answer(0, {{"127.0.0.1", {0}}, {"127.0.0.22", {8001, 8002}}})},
      {"ipv6", answer(0, {{"::1", {8000}}})},
      {"ipv6_bracketed", answer(0, {{"[::1]", {8000}}})},
      {"host_name", answer(0, {{"report.kolvane.invalid", {8000}}})},
      {"error_code", answer(5, {})},
      {"error_with_servers", answer(1, {{"127.0.0.1", {8000}}})},
      {"no_servers", answer(0, {})},
      {"port_zero", answer(0, {{"127.0.0.1", {0}}})},
      {"no_ports", answer(0, {{"127.0.0.1", {}}})},
      {"empty_ip", answer(0, {{"", {8000}}, {"0.0.0.0", {8000}}})},
      {"many", answer(0, many)},
      {"filled", Packed(protocol_test::filled<PJoinRes>())},
      {"request", Packed(protocol_test::filled<tavix::rtc::protocol::PJoinReq>())},
  };
  for (const auto& seed : seeds) Write("join_res_fuzzer", seed.name, seed.bytes);
}

// Policy documents: a compact document whose params hold the policy text,
// compressed and scrambled with the policy server's byte.
void PolicyBodyCorpus() {
  constexpr uint8_t kScramble = 0x5A;
  // A null params leaves the field unset, which is a different document from one whose params are
  // present but unreadable; the seeds "no_params" and "params_not_compressed" need that
  // difference.
  auto document = [](int version, const std::string* params) {
    tavix::rtc::cache::PolicyDocument d;
    d.__set_version(version);
    if (params != nullptr) d.__set_params(*params);
    std::string out;
    tavix::rtc::cache::encodeCompact(d, &out);
    return FromString(out);
  };
  auto policy = [&](int version, const std::string& json, uint8_t scramble) {
    std::string packed;
    if (!tavix::rtc::encodePolicyText(json, scramble, &packed)) std::exit(1);
    return document(version, &packed);
  };
  std::string wide = "{\"configVersion\": 9";
  // configVersion comes first, so every added key can start with a comma. The 400 keys run from
  // rtc.key0 with 0 to rtc.key399 with 2793.
  for (int i = 0; i < 400; ++i) wide += ", \"rtc.key" + std::to_string(i) + "\": " + std::to_string(i * 7);
  wide += "}";
  std::string deep = "{\"configVersion\": 2, \"deep\": ";
  // Forty arrays inside one another, closed by the same count below so that the text remains valid
  // JSON and only its depth is unusual.
  for (int i = 0; i < 40; ++i) deep += "[";
  for (int i = 0; i < 40; ++i) deep += "]";
  deep += "}";
  const std::string plain = "{\"configVersion\": 1}";
  // Each layer has seeds of its own: the JSON's shape, the document version, the scramble byte,
  // the compression and the presence of params. Most go through policy(); the last two call
  // document() directly to get round the packing.
  const struct {
    const char* name;
    Bytes bytes;
  } seeds[] = {
      {"global", policy(1, "{\"configVersion\": 3, \"rtc.k\": [1, {\"a\": \"b\"}]}", kScramble)},
      {"index", policy(1, "{\"MacBookPro\": \"mbp.apf\", \"iMac\": \"imac.apf\"}", kScramble)},
      {"parameters",
       policy(4,
              "{\"configVersion\": 12, \"rtc.lastmile_test\": true, \"rtc.channel_profile\": 1, "
              "\"che.audio.enable.agc\": false, \"che.video.profile\": {\"width\": 640, \"height\": 360}}",
              kScramble)},
      {"unicode", policy(1, "{\"configVersion\": 5, \"name\": \"\\u00e9\\u4e2d\", \"t\": \"a\\nb\"}", kScramble)},
      {"wide", policy(1, wide, kScramble)},
      {"deep", policy(1, deep, kScramble)},
      {"empty_object", policy(1, "{}", kScramble)},
      {"array", policy(1, "[1, 2, 3]", kScramble)},
      {"not_json", policy(1, "configVersion", kScramble)},
      {"version_zero", policy(0, plain, kScramble)},
      {"unscrambled", policy(1, plain, 0)},
      {"params_not_compressed", document(1, &plain)},
      {"no_params", document(1, nullptr)},
  };
  for (const auto& seed : seeds) Write("policy_body_fuzzer", seed.name, seed.bytes);
  Bytes trailing = policy(1, plain, kScramble);
  trailing.insert(trailing.end(), {0x15, 0x02, 0x00});
  Write("policy_body_fuzzer", "trailing_bytes", trailing);
}

// Device indexes as the policy server sends them, read for the device
// "MacBookPro11,5/x86_64/Darwin/10.12.6".
void DeviceIndexCorpus() {
  const std::string long_path(300, 'a');
  // The keys differ in how they relate to the device name: several beginnings of it, the full
  // name, one that runs past its end, and unrelated ones. The other cases keep a fitting key and
  // vary the path: dot segments, a leading slash, an empty segment, odd characters, 300
  // characters, or a value that is no string.
  const struct {
    const char* name;
    std::string text;
  } seeds[] = {
      {"index", "{\"\": \"all.apf\", \"MacBookPro\": \"mbp.apf\", \"MacBookPro11\": \"sub/mbp11.apf\"}"},
      {"exact_device", "{\"MacBookPro11,5/x86_64/Darwin/10.12.6\": \"exact/one.apf\"}"},
      {"longer_than_device", "{\"MacBookPro11,5/x86_64/Darwin/10.12.6/more\": \"x.apf\", \"Mac\": \"mac.apf\"}"},
      {"no_match", "{\"iMac\": \"imac.apf\", \"MacBookAir\": \"air.apf\"}"},
      {"dot_segments", "{\"MacBook\": \"a/../../etc/passwd\"}"},
      {"absolute", "{\"MacBook\": \"/etc/passwd\"}"},
      {"empty_segment", "{\"MacBook\": \"a//b.apf\"}"},
      {"bad_characters", "{\"MacBook\": \"a b?#.apf\"}"},
      {"long_path", "{\"MacBook\": \"" + long_path + "\"}"},
      {"empty_path", "{\"MacBook\": \"\"}"},
      {"not_string", "{\"MacBookPro\": 5, \"MacBook\": null}"},
      {"nested", "{\"MacBookPro\": {\"MacBookPro11\": \"in.apf\"}}"},
      {"duplicate_keys", "{\"MacBook\": \"a.apf\", \"MacBook\": \"b.apf\"}"},
      {"array", "[\"MacBookPro\", \"mbp.apf\"]"},
      {"empty_object", "{}"},
  };
  for (const auto& seed : seeds) Write("device_index_fuzzer", seed.name, FromString(seed.text));
}

// False by default; the specialization below is chosen only when T has a member named header,
// since otherwise its second argument fails to form and drops out. Member uses this to decide
// whether a header can be filled in.
template <typename T, typename = void>
struct HasHeader : std::false_type {};
template <typename T>
struct HasHeader<T, std::void_t<decltype(std::declval<T&>().header)>> : std::true_type {};

// The common header of event reports. cid is the largest unsigned 32-bit value, held in a 64-bit
// field.
io::tavix::varnel::QuarmoHeader EventHeader() {
  io::tavix::varnel::QuarmoHeader h;
  h.__set_sid("0123456789abcdef0123456789abcdef");
  h.__set_cname("demo");
  h.__set_cid(4294967295LL);
  h.__set_lts(1700000000123LL);
  h.__set_uid(1001);
  h.__set_elapse(250);
  return h;
}

void WriteItem(const std::string& name, const io::tavix::varnel::ReportItem& item) {
  std::string bytes;
  if (!tavix::rtc::serializeReportItem(item, &bytes)) std::exit(1);
  Write("report_item_fuzzer", name, FromString(bytes));
}

// One envelope member under its uri, with an event report's header unless
// it comes with its own.
template <typename T>
void Member(int uri, void (io::tavix::varnel::ReportItem::*set)(const T&), T value = T()) {
  // The branch must be resolved at compile time, because value.header would not compile for types
  // without one. A value that already has a header set, such as the counter report, keeps its own.
  if constexpr (HasHeader<T>::value) {
    if (!value.__isset.header) value.__set_header(EventHeader());
  }
  io::tavix::varnel::ReportItem item;
  // The uri and the setter are passed separately and nothing here checks that they belong
  // together, so each call has to pair them correctly. Calls without a value send a default-built
  // member.
  item.__set_uri(uri);
  (item.*set)(value);
  WriteItem("member_" + std::to_string(uri), item);
}

// Report envelopes: every member under its uri, members as their senders
// fill them, and edge forms (no member, an empty one, list limits, fields
// the reader skips).
void ReportItemCorpus() {
  using namespace io::tavix::varnel;
  using R = ReportItem;
  QuarmoCounter counter;
  for (int i = 0; i < 3; ++i) {
    QuarmoCounterItem c;
    c.__set_id(100 + i);
    // The values come out as -1, 999 and 1999, so one is negative, and only the third item carries
    // an error code.
    c.__set_value(i * 1000 - 1);
    if (i == 2) c.__set_tagErrorCode(6);
    counter.items.push_back(c);
  }
  // The items were pushed directly, not through a setter, so the presence flag must be set by hand
  // or the list would not be written. The same holds for the header flag below, which also stops
  // Member from putting the event header over this one.
  counter.__isset.items = true;
  // A counter report's header: session, time and the remote user.
  counter.header.__set_sid("0123456789abcdef0123456789abcdef");
  counter.header.__set_lts(1700000000123LL);
  counter.header.__set_peer(77);
  counter.__isset.header = true;
  Member(1000, &R::__set_quarmoCounter, counter);
  QuarmoSession session;
  session.__set_vk("0123456789abcdef0123456789abcdef");
  session.__set_ver("1.9.0_1");
  session.__set_net1(1);
  session.__set_localIp("127.0.0.1");
  session.__set_os1(8);
  session.__set_did("MacBookPro11,5/x86_64/Darwin/10.12.6");
  session.__set_info("");
  session.__set_installId("6f1c2a9e-8d4b-4c1e-9a7f-3b2d5e6f7a80");
  Member(1001, &R::__set_quarmoSession, session);
  QuarmoVocs vocs;
  vocs.__set_ec(104);
  vocs.__set_responseTime(0);
  vocs.__set_serverIpList({"127.0.0.1", "::1"});
  Member(1002, &R::__set_quarmoVocs, vocs);
  QuarmoVos vos;
  vos.__set_serverIp("127.0.0.1");
  vos.__set_firstSuccess(true);
  vos.__set_channelCount(1);
  vos.__set_responseTime(35);
  Member(1003, &R::__set_quarmoVos, vos);
  Member(1004, &R::__set_quarmoChan);
  QuarmoQuit quit;
  quit.__set_dnsParsedTime(-1);
  Member(1005, &R::__set_quarmoQuit, quit);
  Member(1006, &R::__set_quarmoPeer);
  QuarmoViLocalFrame local;
  local.__set_height(360);
  local.__set_width(640);
  Member(1007, &R::__set_quarmoViLocalFrame, local);
  Member(1008, &R::__set_quarmoViRemoteFrame);
  QuarmoRating rating;
  rating.__set_vk("0123456789abcdef0123456789abcdef");
  rating.__set_rating(5);
  rating.__set_description("");
  Member(1009, &R::__set_quarmoRating, rating);
  Member(1010, &R::__set_quarmoACodec);
  QuarmoNetOb netOb;
  // The explicit length keeps the leading zero byte, at which a C string would already end.
  netOb.__set_payload(std::string("\x00\x01\xff", 3));
  Member(1011, &R::__set_quarmoNetOb, netOb);
  Member(1012, &R::__set_quarmoStartStun);
  Member(1013, &R::__set_quarmoSendDataBeginning);
  QuarmoP2PJoinIce joinIce;
  joinIce.__set_peerUid(42);
  joinIce.__set_openTs(1700000000000LL);
  joinIce.__set_externalAddresses({{"127.0.0.1:8000", "127.0.0.2:9000"}, {"[::1]:8001", "[::1]:9001"}});
  joinIce.__set_localAddress({"127.0.0.1:4000", "[::1]:4001"});
  Member(1014, &R::__set_quarmoJoinIce, joinIce);
  QuarmoP2PSuccStun succStun;
  succStun.__set_peerAddr("127.0.0.1:4000");
  Member(1015, &R::__set_quarmoSuccStun, succStun);
  Member(1016, &R::__set_quarmoP2POpen);
  QuarmoErrorCode errors;
  // The list is set with two default items and only the second is then filled in, so the seed
  // holds an item without values beside one with them.
  errors.__set_errorList({QuarmoErrorCodeItem(), QuarmoErrorCodeItem()});
  errors.errorList[1].__set_lts(1700000000000LL);
  errors.errorList[1].__set_error(-3);
  Member(1017, &R::__set_quarmoErrorCode, errors);
  QuarmoP2PSwitch p2pSwitch;
  p2pSwitch.__set_status(1);
  Member(1018, &R::__set_quarmoP2PSwitch, p2pSwitch);
  QuarmoP2PStunStat stunStat;
  stunStat.__set_code(20);
  stunStat.__set_resource("0123456789abcdef0123456789abcdef-demo");
  stunStat.__set_fromId("peer-1700000000000");
  Member(1019, &R::__set_quarmoP2PStunStat, stunStat);
  QuarmoNetworkInformation network;
  network.__set_networkType(1);
  network.__set_localIp("");
  Member(1020, &R::__set_quarmoNetworkInformation, network);
  Member(1021, &R::__set_quarmoNetOb2);
  QuarmoNetOb3 netOb3;
  // Includes 127 and -128, the two ends of a signed byte.
  netOb3.__set_payload({0, 1, -1, 127, -128});
  Member(1022, &R::__set_quarmoNetOb3, netOb3);
  Member(1023, &R::__set_quarmoNetOb4);
  Member(1024, &R::__set_quarmoViRemoteFrameDecoded);
  QuarmoSwitchVideoStream switchStream;
  switchStream.__set_eventType(3);
  switchStream.__set_requestId(1);
  switchStream.__set_endTs(0);
  Member(1025, &R::__set_quarmoSwitchVideoStream, switchStream);
  Member(1026, &R::__set_quarmoDeviceStatChange);
  Vosb2s link;
  link.__set_source_port(-1);
  link.__set_lts(-1);
  Member(2000, &R::__set_vosB2s, link);
  Member(2001, &R::__set_wrtcBrowser2Gateway);
  Member(2002, &R::__set_wrtcProfile);
  WrtcPubStream pub;
  pub.__set_audio(true);
  pub.__set_video(false);
  Member(2003, &R::__set_wrtcPubStream, pub);
  Member(2004, &R::__set_wrtcUnpubStream);
  Member(2005, &R::__set_wrtcSubStream);
  Member(2006, &R::__set_wrtcUnsubStream);
  Member(2101, &R::__set_whiteBoardJoinCenter);
  Member(2102, &R::__set_whiteBoardJoinEdge);
  Member(2103, &R::__set_whiteBoardJoinWebSocket);
  Member(2104, &R::__set_whiteBoardUploadFile);
  Member(2105, &R::__set_whiteBoardQuitWebSocket);
  BCPushEvent push;
  push.__set_channelName("demo");
  push.__set_errorCode(8);
  Member(3000, &R::__set_bcPushEvent, push);
  Member(3001, &R::__set_bcPeriodicUsage);
  Member(4000, &R::__set_vosClientPeriodicState);
  Member(900, &R::__set_encryptedItem);

  ReportItem uriOnly;
  uriOnly.__set_uri(1001);
  WriteItem("uri_only", uriOnly);
  ReportItem emptyMember;
  emptyMember.__set_uri(1016);
  // Raising the flag without filling the member writes an entirely empty struct, whereas Member
  // would have supplied a header where the type has one.
  emptyMember.__isset.quarmoP2POpen = true;
  WriteItem("empty_member", emptyMember);
  ReportItem mismatched;  // a uri that names another member than the one filled
  mismatched.__set_uri(1005);
  mismatched.__set_quarmoPeer(QuarmoPeer());
  WriteItem("uri_of_another_member", mismatched);
  ReportItem limit;  // the most elements a list may hold
  limit.__set_uri(1014);
  // Filled in place, without a header, so the item's own flag has to be set by hand on the next
  // line.
  limit.quarmoJoinIce.__set_localAddress(std::vector<std::string>(1000, ""));
  limit.__isset.quarmoJoinIce = true;
  WriteItem("list_at_limit", limit);
  // Fields the reader skips: an unknown id and a known id of another wire type.
  std::string skipped;
  tavix::rtc::serializeReportItem(uriOnly, &skipped);
  // A serialized struct ends in a stop byte. It is removed so that more fields can follow, and put
  // back after them.
  skipped.pop_back();
  // Field ids are zigzag varints here: 5080 doubles to 10160, which is 48 + 79 * 128 and gives the
  // bytes 0xB0 0x4F. In the same way 1002 doubles to 2004 and gives 0xD4 0x0F. The explicit length
  // keeps the inner struct's stop byte.
  skipped += std::string("\x0c\xb0\x4f\x15\x02\x00", 6);  // id 5080: a struct holding an i32
  skipped += std::string("\x08\xd4\x0f\x01x", 5);          // id 1002 as a string
  skipped += '\0';
  Write("report_item_fuzzer", "skipped_fields", FromString(skipped));
}

// Received media payloads, encrypted by the send side of the fuzz target's
// own filter: two bytes of sequence number (big-endian), then the payload.
void EncryptedPayloadCorpus() {
  tavix::rtc::fuzzing::EncryptionSetup setup;
  if (!setup.filter->hasAdapter() || !setup.filter->hasCipher()) {
    std::fprintf(stderr, "corpus: no packet encryption in this build\n");
    std::exit(1);
  }
  auto encrypted = [&](uint16_t sequence, size_t length) {
    tavix::rtc::audio_packet_t packet;
    packet.uid = 0;  // an own packet goes through the send side
    packet.vad = 1;
    packet.sequence = sequence;
    packet.sent_ts = 1000000 + sequence;
    for (size_t i = 0; i < length; ++i) packet.payload += static_cast<char>(i * 31 + sequence);
    // The filter replaces the payload in place, so the plain bytes are saved first for the
    // comparison further down.
    const std::string plain = packet.payload;
    if (setup.filter->onFilterAudioPacket(packet) != 0) {
      std::fprintf(stderr, "corpus: encryption of %zu bytes failed\n", length);
      std::exit(1);
    }
    // The seed must be one the receive side takes: a remote user's packet
    // that decrypts to what was sent.
    tavix::rtc::audio_packet_t received;
    received.uid = 5;
    received.vad = 1;
    received.sequence = sequence;
    received.payload = packet.payload;
    // Decrypting needs the same sequence number as encrypting. If the result differs from what was
    // sent, the run ends, so the seeds named "valid" really do decrypt.
    if (setup.filter->onFilterAudioPacket(received) != 0 || received.payload != plain) {
      std::fprintf(stderr, "corpus: %zu encrypted bytes do not decrypt\n", length);
      std::exit(1);
    }
    Bytes out{uint8_t(sequence >> 8), uint8_t(sequence)};
    out.insert(out.end(), packet.payload.begin(), packet.payload.end());
    return out;
  };
  // 15, 16 and 17 lie on and around a multiple of 16, 1 is the smallest payload, and the last
  // length comes close to the filter's buffer size.
  const size_t lengths[] = {1, 15, 16, 17, 64, 200, 1000, tavix::rtc::PacketEncryption::kBufferSize - 26};
  uint16_t sequence = 1;
  for (size_t length : lengths) {
    Write("encrypted_payload_fuzzer", "valid_" + std::to_string(length), encrypted(sequence, length));
    // Spreads the sequence numbers over the 16-bit range by wrapping: 1, 258, 64765, 3094 and so
    // on.
    sequence = static_cast<uint16_t>(sequence * 251 + 7);
  }
  Write("encrypted_payload_fuzzer", "valid_sequence_max", encrypted(0xFFFF, 40));
  // The seeds below start valid and are then damaged at one spot. Bytes 0 and 1 are the sequence
  // number and the ten-byte header fills 2 to 11, with the length at 8 and 9 and a checksum byte
  // at 11; the ciphertext starts at 12. A change to the header layout must be followed here.
  constexpr size_t kSeq = 2;  // the payload's header follows the sequence number
  Bytes other = encrypted(10, 40);
  // The payload was encrypted under sequence 10 but now arrives under 11.
  other[1] = 11;
  Write("encrypted_payload_fuzzer", "sequence_mismatch", other);
  Bytes sum = encrypted(12, 40);
  sum[kSeq + 9] ^= 1;
  Write("encrypted_payload_fuzzer", "checksum_wrong", sum);
  Bytes flipped = encrypted(13, 40);
  flipped[kSeq + 10 + 5] ^= 0x80;
  Write("encrypted_payload_fuzzer", "ciphertext_flipped", flipped);
  Bytes longer = encrypted(14, 40);
  longer[kSeq + 6] = 0;
  longer[kSeq + 7] = 49;  // more than the 48 bytes of ciphertext
  Write("encrypted_payload_fuzzer", "length_over_ciphertext", longer);
  Bytes cut = encrypted(15, 40);
  // 40 plain bytes become 48 of ciphertext, so one byte less leaves 47.
  cut.pop_back();
  Write("encrypted_payload_fuzzer", "not_whole_blocks", cut);
  Bytes header = encrypted(16, 40);
  header.resize(kSeq + 10);
  Write("encrypted_payload_fuzzer", "header_only", header);
}

// Answers of the recording control service: the address service's JSON and
// the status text.
void RecordingAnswerCorpus() {
  // The addresses probe the split between host and port: bracketed and bare IPv6, a missing or
  // empty port, 0, 65536 as the first value beyond 16 bits, and 000080, a small port written with
  // six digits. Two seeds are bare status texts instead of JSON.
  const struct {
    const char* name;
    const char* body;
  } seeds[] = {
      {"ipv4_port", "{\"serverAddr\": \"127.0.0.1:8080\", \"publicKey\": \"MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE\"}"},
      {"ipv4", "{\"serverAddr\": \"127.0.0.1\"}"},
      {"ipv6_port", "{\"serverAddr\": \"[::1]:443\", \"publicKey\": \"k\"}"},
      {"ipv6", "{\"serverAddr\": \"[::1]\"}"},
      {"host_name", "{\"serverAddr\": \"recording.kolvane.invalid:8000\"}"},
      {"port_zero", "{\"serverAddr\": \"127.0.0.1:0\"}"},
      {"port_65536", "{\"serverAddr\": \"127.0.0.1:65536\"}"},
      {"port_six_digits", "{\"serverAddr\": \"127.0.0.1:000080\"}"},
      {"port_empty", "{\"serverAddr\": \"127.0.0.1:\"}"},
      {"two_colons", "{\"serverAddr\": \"::1:80\"}"},
      {"bracket_open", "{\"serverAddr\": \"[::1:80\"}"},
      {"authority_characters", "{\"serverAddr\": \"user@127.0.0.1:80/path?q#f\"}"},
      {"address_not_string", "{\"serverAddr\": 8080, \"publicKey\": null}"},
      {"no_address", "{\"publicKey\": \"k\"}"},
      {"not_object", "[\"127.0.0.1:8080\"]"},
      {"status", "3"},
      {"status_negative", "-1 recording"},
  };
  for (const auto& seed : seeds) {
    const std::string body(seed.body);
    Write("recording_answer_fuzzer", seed.name, FromString(body));
  }
}

}  // namespace

namespace kolvane {
namespace fuzz {

namespace {
// The map is a local static, so it is built on first use. Registrations may run during static
// initialization of other source files, whose order is not fixed, and a global map might not exist
// yet. Being sorted, it also makes the writers run in name order, whatever order they registered
// in.
std::map<std::string, SeedWriterFunction>& SeedWriters() {
  static std::map<std::string, SeedWriterFunction> writers;
  return writers;
}
}  // namespace

void WriteSeed(const std::string& target, const std::string& name, const std::vector<uint8_t>& bytes) {
  Write(target, name, bytes);
}

// Returns a copy, because the packer and its buffer end with this function.
std::vector<uint8_t> PackedMessage(const tavix::commons::packet& message) {
  tavix::commons::packer p;
  message.pack(p);
  return std::vector<uint8_t>(p.buffer(), p.buffer() + p.length());
}

// Only stores the writer, since the output directory is not known before main has run. A second
// registration under the same name replaces the first.
SeedWriterRegistration::SeedWriterRegistration(const char* name, SeedWriterFunction writer) {
  SeedWriters()[name] = writer;
}

// Calls every registered writer even when targets were named; unwanted seeds are dropped later, in
// WriteSeed's call to Write.
void RunRegisteredSeedWriters() {
  for (const auto& entry : SeedWriters()) entry.second();
}

}  // namespace fuzz
}  // namespace kolvane

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUT_DIR [TARGET...]\n", argv[0]);
    return 2;
  }
  g_out = argv[1];
  // With only OUT_DIR given the range is empty, which means all targets. The corpus functions
  // below run either way and Write discards what was not asked for.
  g_only.assign(argv + 2, argv + argc);
  FecCorpus();
  DemuxCorpus();
  BackChannelCorpus();
  H264Corpus();
  OpusCorpus();
  AacCorpus();
  G722Corpus();
  JsonCorpus();
  RtpCorpus();
  AckCorpus();
  BalancerCorpus();
  PolicyBodyCorpus();
  DeviceIndexCorpus();
  ReportItemCorpus();
  RecordingAnswerCorpus();
  // Tested here and not left to Write, because this function ends the program in a build without
  // packet encryption; a run for other targets must not fail on that.
  if (Wanted("encrypted_payload_fuzzer")) EncryptedPayloadCorpus();
  kolvane::fuzz::RunRegisteredSeedWriters();
  return 0;
}
