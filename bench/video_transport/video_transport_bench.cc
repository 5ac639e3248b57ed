// One 720p VP8 frame through the packer, a real RTP/RTCP module and the
// unpacker (standard mode), beside libvpx decoding it. "ratio" is transport /
// decode (goal: at most 0.1).
#include "bench/echo/alternating_ratio.h"
#include <benchmark/benchmark.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <cstring>
#include <memory>
#include <vector>

#include "modules/rtp_rtcp/interface/rtp_rtcp.h"
#include "modules/rtp_rtcp/tests/vp8_stream.h"
#include "video_engine/vie_packer.h"
#include "video_engine/vie_unpacker.h"

namespace {

using namespace TavixRTC;
// A single key frame is encoded when Setup is built, and each Transport call sends it round again.
// The packer passes it to the RTP module, whose outgoing transport is the packer itself, and the
// finished packets land in Loop. They are fed to the unpacker only after SendData has returned.
// The three benchmarks share one Setup, so module state and the timestamp carry on from one to the
// next.
typedef std::vector<uint8_t> Bytes;

// Keeps the packer's packets and hands them to the unpacker.
class Loop : public ViEPackerReceiver, public ViEUnpackerReceiver {
 public:
  int SendVideoPacket(const void* data, int length, int, uint32_t, int, int, int) override {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // Copied, because the packets are read again after this call has returned.
    packets.emplace_back(p, p + length);
    return length;
  }
  // RTCP is discarded but reported as fully sent.
  int SendVideoRTCPPacket(uint32_t, const void*, int length) override { return length; }
  int32_t OnReceivePayload(uint32_t, const uint8_t*, uint32_t length, const TavixRtcRTPHeader*,
                           int) override {
    received += length;
    return 0;
  }
  void RegisterDecoderBcManager(uint32_t, BcManager*) override {}
  int32_t OnInitializeDecoder(int32_t, int8_t, const char*, int, uint8_t, uint32_t) override {
    return 0;
  }
  std::vector<Bytes> packets;
  size_t received = 0;
};

VideoCodec Vp8Codec() {
  VideoCodec codec;
  // Zeroed first, so that a field Codec leaves alone does not hold a random value.
  std::memset(&codec, 0, sizeof(codec));
  VideoCodingModule::Codec(nullptr, kVideoCodecVP8, &codec);
  return codec;
}

struct Setup {
  // No coding module: nothing on this road asks the packer for one.
  Setup() : packer(1, 2, nullptr, nullptr, nullptr), unpacker(1, nullptr) {
    g_tv_fec = 0;
    std::vector<bool> key;
    frame = rtp_test::EncodeVp8(1280, 720, 1, {0}, &key)[0];
    RtpRtcp::Configuration c;
    c.outgoing_transport = &packer;
    // The module needs the packer as its transport, and the packer needs the module, so the packer
    // is built first and is given the module afterwards.
    rtp.reset(RtpRtcp::CreateRtpRtcp(c));
    packer.SetRtpRtcpModule(rtp.get());
    packer.Init();
    packer.RegisterReceiver(&loop);
    packer.RegisterSendPayload(Vp8Codec(), false);
    unpacker.RegisterReceiver(&loop);
    unpacker.SetReceiveCodec(Vp8Codec());
    unpacker.StartReceive();
    vpx_codec_dec_init(&decoder, vpx_codec_vp8_dx(), nullptr, 0);
  }
  void Transport() {
    // Without this, packets of earlier calls would be unpacked again and the time would grow with
    // each iteration.
    loop.packets.clear();
    RTPVideoHeader video;
    video.codec = kRtpVideoVp8;
    RTPFragmentationHeader fragmentation;
    // The new timestamp makes the same bytes count as a new frame. A step of 3000 is 1/30 s at 90
    // kHz; the unsigned sum wraps after about 1.43 million calls.
    packer.SendData(kVideoFrameKey, Vp8Codec().plType, ts += 3000, 0, frame.data(),
                    static_cast<uint32_t>(frame.size()), fragmentation, &video, 0, 0);
    ViEUnpacker::PacketInfo info;
    for (const Bytes& p : loop.packets)
      unpacker.ReceivedRTPPacket(7, p.data(), static_cast<int>(p.size()), 0, nullptr, 0, &info);
  }
  // The same data can be decoded over and over because a key frame needs no earlier frame.
  void Decode() {
    vpx_codec_decode(&decoder, frame.data(), static_cast<unsigned int>(frame.size()), nullptr, 0);
    vpx_codec_iter_t it = nullptr;
    while (vpx_codec_get_frame(&decoder, &it) != nullptr) {
    }
  }
  Bytes frame;
  Loop loop;
  ViEPacker packer;
  ViEUnpacker unpacker;
  std::unique_ptr<RtpRtcp> rtp;
  vpx_codec_ctx_t decoder;
  uint32_t ts = 0;
};

Setup& Shared() {
  // Made on the first call and never deleted, so no destructor runs at exit. Each benchmark calls
  // this before its loop, which keeps the encoding and setup out of the timing.
  static Setup* setup = new Setup();
  return *setup;
}

void BM_PackAndUnpack720pVp8(benchmark::State& state) {
  Setup& s = Shared();
  for (auto _ : state) s.Transport();
  // The size of the encoded frame, without packet headers.
  state.counters["bytes"] = static_cast<double>(s.frame.size());
}
BENCHMARK(BM_PackAndUnpack720pVp8)->Unit(benchmark::kMicrosecond);

void BM_LibvpxDecode720pVp8(benchmark::State& state) {
  Setup& s = Shared();
  for (auto _ : state) s.Decode();
}
BENCHMARK(BM_LibvpxDecode720pVp8)->Unit(benchmark::kMicrosecond);

void BM_TransportToDecodeRatio(benchmark::State& state) {
  Setup& s = Shared();
  double transport_s = 0, decode_s = 0;
  for (auto _ : state) {
    const double t0 = kolvane::bench::ThreadCpuSeconds();
    s.Transport();
    const double t1 = kolvane::bench::ThreadCpuSeconds();
    s.Decode();
    const double t2 = kolvane::bench::ThreadCpuSeconds();
    transport_s += t1 - t0;
    decode_s += t2 - t1;
  }
  // For example, 30 us of transport against 600 us of decoding gives 0.05.
  kolvane::bench::ReportRatio(state, decode_s > 0 ? transport_s / decode_s : 0, 0.1);
}
BENCHMARK(BM_TransportToDecodeRatio)->Unit(benchmark::kMicrosecond);

}  // namespace
