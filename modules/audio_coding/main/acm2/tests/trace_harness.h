// The receive-side system harness: a network trace (send and arrival per
// 20 ms frame) drives one stream of encoded frames into a receiver on a
// simulated clock, IncomingPayload at each arrival and a 10 ms playout every
// 10 ms, beside two anchors on the same frames: speexdsp's jitter buffer and
// a fixed-delay buffer at the trace's 95th-percentile jitter, both with
// libopus decoding and concealing.
#pragma once

#include <opus/opus.h>
#include <speex/speex_jitter.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common_audio/audio_frame/audio_frame.h"
#include "modules/audio_coding/common/tests/audio_measures.h"
#include "modules/audio_coding/main/acm2/audio_coding_module.h"
#include "modules/audio_coding/main/acm2/tests/spectral_measures.h"
#include "speech_codecs/opus/opus_interface.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/config.h"
#include "system_wrappers/interface/media_engine_context.h"

namespace TavixRTC {
namespace test {

// A frame's place in the trace's vector is its send order and its identity: the run functions
// derive timestamp and sequence number from that index, so the vector must not be sorted by
// arrival or stripped of lost frames.
struct TraceFrame {
  double send_ms;     // media time on the sender's clock
  double arrival_ms;  // receiver's clock; < 0 lost
};

struct NetworkTrace {
  std::string name;
  std::vector<TraceFrame> frames;
  double clock = 1.0;  // the sender's clock against the receiver's
  // Smallest arrival minus real send time. It holds the fixed part of the path and any offset
  // between the two clocks, so subtracting it leaves only the delay that jitter and buffering add.
  double min_delay_ms = 0;
  double p95_jitter_ms = 0;
  double loss = 0;  // share of lost frames
  // Turns media time into the receiver's time. With clock 1.01, media time 10100 ms falls at 10000
  // ms, so a fast sender gains 100 ms of media every 10 s.
  double SendReal(double send_ms) const { return send_ms / clock; }
};

inline std::string TraceDir() {
  return std::string(KOLVANE_SOURCE_DIR) + "/modules/audio_coding/netjitter/tests/traces";
}

// Returns false when the file does not open, has no first line, or holds no frame that arrived.
// Frames are appended and nothing is cleared, so |trace| must be newly made; after a failure it
// may be partly filled.
inline bool LoadTrace(const std::string& name, NetworkTrace* trace) {
  FILE* f = std::fopen((TraceDir() + "/" + name + ".csv").c_str(), "r");
  if (!f) return false;
  trace->name = name;
  // Set before the delays are worked out below, because SendReal divides by it. Left at 1.0, the
  // drift of T5 and T6 would be counted as jitter.
  trace->clock = name == "T5" ? 1.01 : name == "T6" ? 0.99 : 1.0;
  char line[128];
  // The first line is read and dropped as a heading; the loop below starts at the second.
  if (!std::fgets(line, sizeof line, f)) {
    std::fclose(f);
    return false;
  }
  while (std::fgets(line, sizeof line, f)) {
    double send = 0, arrival = -1;
    char rest[64] = {};
    // The width 63 leaves room for the terminating zero in rest[64], and %s stops at white space,
    // so the line end does not spoil the comparison with "lost". A line without both fields is
    // skipped and takes no index.
    if (std::sscanf(line, "%lf,%63s", &send, rest) != 2) continue;
    if (std::strcmp(rest, "lost") != 0) arrival = std::atof(rest);
    trace->frames.push_back({send, arrival});
  }
  std::fclose(f);
  std::vector<double> delays;
  int lost = 0;
  for (const auto& fr : trace->frames) {
    if (fr.arrival_ms < 0) {
      ++lost;
      continue;
    }
    delays.push_back(fr.arrival_ms - trace->SendReal(fr.send_ms));
  }
  // Without a single arrival there is no minimum or percentile to take. Returning here also keeps
  // the loss division below from running on an empty trace.
  if (delays.empty()) return false;
  std::sort(delays.begin(), delays.end());
  trace->min_delay_ms = delays.front();
  // The index is cut down to a whole number: with 200 arrivals, 0.95 * 199 = 189.05 picks
  // delays[189]. Lost frames are not among the delays, so they do not raise the jitter.
  trace->p95_jitter_ms = delays[size_t(0.95 * (delays.size() - 1))] - delays.front();
  trace->loss = double(lost) / trace->frames.size();
  return true;
}

struct EncodedFrame {
  uint8_t payload_type;
  // Counts from the start of the recording. The run functions use TraceRun::Timestamp instead,
  // since a trace longer than the recording starts it over and this value would jump back.
  uint32_t timestamp;
  std::vector<uint8_t> payload;
};

class FrameCollector : public AudioPacketizationCallback {
 public:
  int32_t SendData(FrameType, uint8_t pt, uint32_t ts, const uint8_t* data, uint16_t len,
                   const RTPFragmentationHeader*) override {
    // The payload is copied into the collector, so the stored frame does not depend on the
    // caller's buffer after the call.
    frames.push_back({pt, ts, std::vector<uint8_t>(data, data + len)});
    return 0;
  }
  std::vector<EncodedFrame> frames;
};

// |speech| at |rate| through the module's send side with codec |name|.
inline std::vector<EncodedFrame> EncodeSpeech(const std::vector<int16_t>& speech, const char* name,
                                              int rate, int bit_rate, int pacsize, CodecInst* used) {
  // This clock is never advanced; the encoder's input carries its time in rtp_timestamp_, the
  // sample offset of each block. Clock, context and config are declared before the module so that
  // they outlive it.
  SimulatedClock clock(0);
  tavix::media::MediaEngineParameterCollection parameters;
  tavix::media::MediaEngineContext context(&parameters);
  Config config;
  config.SetContext(&context);
  std::unique_ptr<AudioCodingModule> acm(AudioCodingModule::Create(&config, 0, &clock));
  FrameCollector collector;
  CodecInst codec;
  if (AudioCodingModule::Codec(name, &codec, rate, 1, -1) < 0) return {};
  // Zero or a negative value for bit_rate or pacsize keeps what the codec table gave. |used| is
  // written only once the codec is registered, so on an empty result it may be unset.
  if (bit_rate > 0) codec.rate = bit_rate;
  if (pacsize > 0) codec.pacsize = pacsize;
  if (acm->RegisterSendCodec(codec) < 0) return {};
  *used = codec;
  acm->RegisterTransportCallback(&collector);
  AudioFrame frame;
  const int block = rate / 100;
  // Feeds whole 10 ms blocks; a shorter tail is dropped. At 16 kHz a block is 160 samples, so a
  // 320-sample packet needs two passes.
  for (size_t at = 0; at + block <= speech.size(); at += block) {
    frame.sample_rate_hz_ = rate;
    frame.num_channels_ = 1;
    frame.length_per_channel_ = block;
    frame.rtp_timestamp_ = uint32_t(at);
    std::memcpy(frame.samples_, &speech[at], sizeof(int16_t) * block);
    acm->Add10MsData(frame);
    acm->Process();
  }
  return collector.frames;
}

// |speech| at 16 kHz through our Opus adapter in 20 ms frames at |bit_rate|,
// with the module's payload type for Opus (the module's codec table takes
// only its row's rate, so the adapter is driven directly).
inline std::vector<EncodedFrame> EncodeOpus16k(const std::vector<int16_t>& speech, int bit_rate,
                                               CodecInst* receive_codec) {
  std::vector<EncodedFrame> frames;
  // Fills |receive_codec| as well, which RunReceiver later registers, so the payload type on the
  // frames and the one the receiver knows come from the same row.
  if (AudioCodingModule::Codec("OPUS", receive_codec, 16000, 1, -1) < 0) return frames;
  OpusEncInst* enc = nullptr;
  if (TavixRtcOpus_EncoderCreate(&enc, 16000, 1, 0) != 0) return frames;
  TavixRtcOpus_SetBitRate(enc, bit_rate);
  std::vector<uint8_t> out(4000);
  for (size_t at = 0; at + 320 <= speech.size(); at += 320) {
    const int n = TavixRtcOpus_Encode(enc, &speech[at], 320, int16_t(out.size()), out.data());
    // Stops instead of skipping, because frame i must hold the speech from sample 320 * i: a gap
    // would shift every later frame against the original that Measure compares it with. The frames
    // made so far are returned.
    if (n <= 0) break;
    frames.push_back({uint8_t(receive_codec->pltype), uint32_t(at),
                      std::vector<uint8_t>(out.begin(), out.begin() + n)});
  }
  TavixRtcOpus_EncoderFree(enc);
  return frames;
}

// What a buffer played: per output block, the played media position
// (samples at the speech's rate, -1 unknown), whether it was concealment,
// and the real time it played.
struct PlayedBlock {
  double time_ms;
  int64_t media_position;
  bool concealed;
  std::vector<int16_t> samples;
};

struct PlayoutFigures {
  double mean_delay_ms = 0;
  double p95_delay_ms = 0;
  double concealment = 0;  // share of speech blocks
  double distance_db = 0;
  int speech_blocks = 0;
};

// Frame i of the trace carries encoded frame i modulo the recording.
struct TraceRun {
  // Both pointers are borrowed and must outlive the run.
  const NetworkTrace* trace;
  const std::vector<EncodedFrame>* frames;
  int rate = 16000;
  int frame_samples = 320;
  // RTP timestamp units per frame: the frame length, or half of it for
  // G.722, whose timestamps run at 8 kHz.
  int timestamp_step = 320;
  uint32_t Timestamp(size_t i) const { return uint32_t(i * timestamp_step); }
  // Multiplies before dividing to stay exact. With 320 samples and 160 timestamp units per frame,
  // timestamp 1600 becomes sample 3200.
  int64_t SamplesOf(int64_t rtp) const { return rtp * frame_samples / timestamp_step; }
  // The list must not be empty, as its size is the divisor. With 150 encoded frames, trace frame
  // 151 carries encoded frame 1, while Timestamp keeps rising.
  const EncodedFrame& Frame(size_t i) const { return (*frames)[i % frames->size()]; }
};

// Measures over the played blocks: added delay, concealment among blocks
// whose original is speech, and the log-spectral distance at the played
// position (the speech repeats every |speech| samples).
inline PlayoutFigures Measure(const TraceRun& run, const std::vector<PlayedBlock>& played,
                              const std::vector<int16_t>& speech, double from_ms = 0,
                              double to_ms = 1e18) {
  PlayoutFigures fig;
  std::vector<double> delays;
  FrameSpectrum spectrum(run.rate / 100);
  double distance = 0;
  int distance_blocks = 0, concealed = 0;
  // The repeat length is that of the encoded frames, not of the recording: 32100 samples give 100
  // frames of 320, so the speech starts over after 32000.
  const int64_t period = int64_t(run.frames->size()) * run.frame_samples;
  for (const auto& b : played) {
    if (b.media_position < 0 || b.time_ms < from_ms || b.time_ms >= to_ms) continue;
    const double media_ms = 1000.0 * b.media_position / run.rate;
    // At 16 kHz with clock 1, position 16000 is media time 1000 ms; played at 1100 ms over a
    // minimum delay of 40 ms, it adds 60 ms. Silent and concealed blocks count here too, unlike in
    // the figures below.
    delays.push_back(b.time_ms - run.trace->SendReal(media_ms) - run.trace->min_delay_ms);
    const int64_t at = b.media_position % period;
    if (at + run.rate / 100 > int64_t(speech.size()) || int(b.samples.size()) < run.rate / 100) continue;
    double e = 0;
    for (int i = 0; i < run.rate / 100; ++i) e += double(speech[at + i]) * speech[at + i];
    // The gate looks at the original, not at what was played, so speech that came out as silence
    // still counts. -45 dBFS is an RMS of about 184; the 1e-30 keeps the logarithm finite on
    // digital silence.
    if (10 * std::log10(e / (run.rate / 100) / (32768.0 * 32768.0) + 1e-30) < -45) continue;
    ++fig.speech_blocks;
    concealed += b.concealed;
    const auto a = spectrum.Db(&speech[at]);
    const auto c = spectrum.Db(b.samples.data());
    double d = 0;
    for (size_t k = 0; k < a.size(); ++k) d += (a[k] - c[k]) * (a[k] - c[k]);
    distance += std::sqrt(d / a.size());
    ++distance_blocks;
  }
  if (!delays.empty()) {
    double sum = 0;
    for (double d : delays) sum += d;
    fig.mean_delay_ms = sum / delays.size();
    std::sort(delays.begin(), delays.end());
    fig.p95_delay_ms = delays[size_t(0.95 * (delays.size() - 1))];
  }
  fig.concealment = fig.speech_blocks ? double(concealed) / fig.speech_blocks : 0;
  fig.distance_db = distance_blocks ? distance / distance_blocks : 0;
  return fig;
}

// The receiver under test: arrivals in time order, a playout every 10 ms.
inline std::vector<PlayedBlock> RunReceiver(const TraceRun& run, const CodecInst& codec,
                                            AudioCodingModule** keep = nullptr,
                                            std::vector<std::vector<uint16_t>>* nack_lists = nullptr,
                                            int nack_rtt_ms = 20,
                                            std::vector<ACMNetworkStatistics>* reports = nullptr) {
  SimulatedClock clock(int64_t(1) << 30);
  tavix::media::MediaEngineParameterCollection parameters;
  tavix::media::MediaEngineContext context(&parameters);
  Config config;
  config.SetContext(&context);
  std::unique_ptr<AudioCodingModule> acm(AudioCodingModule::Create(&config, 1, &clock));
  acm->RegisterReceiveCodec(codec);
  if (nack_lists) acm->EnableNack(250);
  struct Arrival {
    double at;
    size_t index;
  };
  std::vector<Arrival> arrivals;
  for (size_t i = 0; i < run.trace->frames.size(); ++i) {
    if (run.trace->frames[i].arrival_ms >= 0) arrivals.push_back({run.trace->frames[i].arrival_ms, i});
  }
  // Arrival order decides delivery, so reordered frames reach the receiver reordered. The stable
  // sort keeps send order among frames with equal arrival times.
  std::stable_sort(arrivals.begin(), arrivals.end(),
                   [](const Arrival& a, const Arrival& b) { return a.at < b.at; });
  std::vector<PlayedBlock> played;
  AudioFrame frame;
  size_t next = 0;
  // Runs 500 ms past the last arrival so that buffered frames can still play. With no arrivals the
  // loop does not run and the result is empty.
  const double end_ms = arrivals.empty() ? 0 : arrivals.back().at + 500;
  bool started = false;
  for (double t = 0; t < end_ms; t += 10) {
    // Everything that has arrived by t goes in before the playout at t; a frame arriving at 12 ms
    // is delivered in the step at 20 ms.
    while (next < arrivals.size() && arrivals[next].at <= t) {
      const size_t i = arrivals[next].index;
      const EncodedFrame& f = run.Frame(i);
      acm->IncomingPayload(f.payload.data(), int32_t(f.payload.size()), f.payload_type,
                           run.Timestamp(i), uint16_t(i));
      started = true;
      ++next;
    }
    // Advances in every step, before any continue, so the module's time keeps pace with t.
    clock.AdvanceTimeMilliseconds(10);
    // The module is asked for audio from the first step on, but blocks are kept only once a frame
    // has been delivered, so the silence before it does not enter the figures.
    if (acm->PlayoutData10Ms(run.rate, &frame) != 0 || !started) continue;
    uint32_t playout = 0;
    PlayedBlock b;
    b.time_ms = t;
    // The playout timestamp is taken as the end of the block, so its length is subtracted to get
    // the start: 3200 with a 160-sample block gives 3040. Measure skips a negative result like an
    // unknown one.
    b.media_position = acm->PlayoutTimestamp(&playout) == 0
                           ? run.SamplesOf(int64_t(playout)) - frame.length_per_channel_
                           : -1;
    b.concealed = frame.speech_kind_ == AudioFrame::kSpeechConcealed ||
                  frame.speech_kind_ == AudioFrame::kSpeechConcealedToNoise;
    b.samples.assign(frame.samples_, frame.samples_ + frame.length_per_channel_);
    played.push_back(std::move(b));
    // Pushed once per kept block, so nack_lists[k] belongs to played[k]; the NACK test relies on
    // the equal lengths.
    if (nack_lists) nack_lists->push_back(acm->GetNackList(nack_rtt_ms));
    // As the output mixer asks: one report every 2 s, each ending its interval.
    if (reports && int64_t(t + 10) % 2000 == 0) {
      // t is the start of the step, so the first report falls due at t = 1990, the 200th step.
      ACMNetworkStatistics stats;
      if (acm->NetworkStatistics(&stats) == 0) reports->push_back(stats);
    }
  }
  if (keep) *keep = acm.release();
  return played;
}

// speexdsp's jitter buffer in 20 ms ticks, libopus decoding and concealing.
inline std::vector<PlayedBlock> RunSpeex(const TraceRun& run) {
  // Step, span and timestamps are all given in samples here, so the run needs timestamp_step equal
  // to frame_samples, as in TraceRun's defaults, and frames of 20 ms to match the loop's tick.
  JitterBuffer* jb = jitter_buffer_init(run.frame_samples);
  int error = 0;
  OpusDecoder* dec = opus_decoder_create(run.rate, 1, &error);
  std::vector<size_t> order;
  for (size_t i = 0; i < run.trace->frames.size(); ++i) {
    if (run.trace->frames[i].arrival_ms >= 0) order.push_back(i);
  }
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return run.trace->frames[a].arrival_ms < run.trace->frames[b].arrival_ms;
  });
  std::vector<PlayedBlock> played;
  std::vector<int16_t> pcm(run.frame_samples);
  std::vector<char> buffer(4000);
  size_t next = 0;
  bool started = false;
  int64_t last_position = -1;
  const double end_ms = order.empty() ? 0 : run.trace->frames[order.back()].arrival_ms + 500;
  for (double t = 0; t < end_ms; t += 20) {
    while (next < order.size() && run.trace->frames[order[next]].arrival_ms <= t) {
      const size_t i = order[next];
      const EncodedFrame& f = run.Frame(i);
      JitterBufferPacket p;
      // The packet's field is not const, but with no destroy callback set jitter_buffer_put copies
      // the bytes, so the shared recording stays unchanged.
      p.data = reinterpret_cast<char*>(const_cast<uint8_t*>(f.payload.data()));
      p.len = spx_uint32_t(f.payload.size());
      p.timestamp = run.Timestamp(i);
      p.span = run.frame_samples;
      p.sequence = uint16_t(i);
      p.user_data = 0;
      jitter_buffer_put(jb, &p);
      started = true;
      ++next;
    }
    if (!started) continue;
    JitterBufferPacket out;
    out.data = buffer.data();
    // The length goes in as the buffer's capacity and comes back as the packet's size, so it must
    // be set anew for every tick.
    out.len = spx_uint32_t(buffer.size());
    spx_int32_t offset = 0;
    const int got = jitter_buffer_get(jb, &out, run.frame_samples, &offset);
    int64_t position = -1;
    bool concealed = true;
    if (got == JITTER_BUFFER_OK) {
      const int n = opus_decode(dec, reinterpret_cast<const unsigned char*>(out.data), int(out.len),
                                pcm.data(), run.frame_samples, 0);
      // A decode that fails or gives another length leaves the block marked as concealed, though
      // its position is known.
      if (n == run.frame_samples) concealed = false;
      position = int64_t(out.timestamp);
    } else {
      // A null packet asks libopus to conceal one frame from its decoder state; if that fails too,
      // silence is played.
      if (opus_decode(dec, nullptr, 0, pcm.data(), run.frame_samples, 0) < 0)
        std::fill(pcm.begin(), pcm.end(), 0);
      // The buffer moved on by one frame.
      position = last_position < 0 ? -1 : last_position + run.frame_samples;
    }
    // Estimated positions are kept as well, so a run of misses counts on: after 3200 come 3520 and
    // 3840.
    last_position = position;
    jitter_buffer_tick(jb);
    // Split into two 10 ms blocks, the length Measure works on, so the figures are comparable with
    // RunReceiver's. At 16 kHz the second half starts 160 samples and 10 ms later.
    for (int half = 0; half < 2; ++half) {
      PlayedBlock b;
      b.time_ms = t + 10 * half;
      b.media_position = position < 0 ? -1 : position + half * run.frame_samples / 2;
      b.concealed = concealed;
      b.samples.assign(pcm.begin() + half * run.frame_samples / 2,
                       pcm.begin() + (half + 1) * run.frame_samples / 2);
      played.push_back(std::move(b));
    }
  }
  opus_decoder_destroy(dec);
  jitter_buffer_destroy(jb);
  return played;
}

// Frame i plays at its real send time + minimum delay + P95: late frames
// are concealed by libopus.
inline std::vector<PlayedBlock> RunOracle(const TraceRun& run) {
  int error = 0;
  OpusDecoder* dec = opus_decoder_create(run.rate, 1, &error);
  std::vector<PlayedBlock> played;
  std::vector<int16_t> pcm(run.frame_samples);
  // Goes in send order and includes lost frames, so each trace frame yields exactly two blocks and
  // the decoder sees every gap in its place.
  for (size_t i = 0; i < run.trace->frames.size(); ++i) {
    const TraceFrame& tf = run.trace->frames[i];
    // Sent at 1000 ms with a minimum delay of 40 and a P95 jitter of 30, a frame plays at 1070 ms;
    // one arriving at 1071 is concealed and never decoded afterwards.
    const double play = run.trace->SendReal(tf.send_ms) + run.trace->min_delay_ms +
                        run.trace->p95_jitter_ms;
    const bool on_time = tf.arrival_ms >= 0 && tf.arrival_ms <= play;
    bool concealed = true;
    if (on_time) {
      const EncodedFrame& f = run.Frame(i);
      concealed = opus_decode(dec, f.payload.data(), int(f.payload.size()), pcm.data(),
                              run.frame_samples, 0) != run.frame_samples;
    } else if (opus_decode(dec, nullptr, 0, pcm.data(), run.frame_samples, 0) < 0) {
      std::fill(pcm.begin(), pcm.end(), 0);
    }
    for (int half = 0; half < 2; ++half) {
      PlayedBlock b;
      b.time_ms = play + 10 * half;
      b.media_position = int64_t(run.Timestamp(i)) + half * run.frame_samples / 2;
      b.concealed = concealed;
      b.samples.assign(pcm.begin() + half * run.frame_samples / 2,
                       pcm.begin() + (half + 1) * run.frame_samples / 2);
      played.push_back(std::move(b));
    }
  }
  opus_decoder_destroy(dec);
  return played;
}

}  // namespace test
}  // namespace TavixRTC
