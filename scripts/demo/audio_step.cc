// Step 3: speech through the codecs. The 16 kHz speech is coded with G.722 and
// with ZUBE (24000 bit/s, every tenth packet lost and rebuilt from its redundant copy);
// raised to 48 kHz it is coded with Opus (5% of packets lost, rebuilt from the
// next packet's in-band FEC or concealed) and with AAC. Each decoded signal is
// written as a WAV and judged against the input by its segmental SNR.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common_audio/resampler/include/push_resampler.h"
#include "scripts/demo/delay_search.h"
#include "scripts/demo/demo_output.h"
#include "scripts/demo/wav_file.h"
#include "speech_codecs/aac/src/aac_interface.h"
#include "speech_codecs/g722/g722_interface.h"
#include "speech_codecs/zube/core/zube_sdk.h"
#include "speech_codecs/opus/opus_interface.h"

namespace kolvane_demo {

namespace {

// The input is brought to this rate before a codec sees it, and judge() compares at the input's
// rate, so the SNR and delay figures of all four codecs are taken at 16 kHz.
constexpr int kWideband = 16000;
constexpr int kFullband = 48000;

// A vowel-like stand-in when no speech file is at hand: the harmonics of a
// slowly gliding pitch shaped by three formants, in 300 ms syllables.
Pcm synthetic_vowels(double seconds) {
  Pcm pcm;
  pcm.rate = kWideband;
  const int total = static_cast<int>(seconds * kWideband);
  pcm.samples.resize(total);
  const double formants[3] = {700, 1200, 2500};
  double phase = 0;
  for (int n = 0; n < total; ++n) {
    const double t = static_cast<double>(n) / kWideband;
    // The pitch swings between 110 and 170 Hz over two seconds.
    const double f0 = 140 + 30 * std::sin(2 * M_PI * 0.5 * t);
    // The phase is summed sample by sample because the pitch changes; computing it from f0 * t
    // would make the pitch glide wrongly. Wrapping at 2π changes nothing audible, since each
    // harmonic multiplies the phase by a whole number.
    phase = std::fmod(phase + 2 * M_PI * f0 / kWideband, 2 * M_PI);
    double v = 0;
    // Harmonics stop below 7000 Hz, under the 8000 Hz limit of a 16 kHz signal, so none folds
    // back. At a pitch of 140 Hz the last one is k = 49, at 6860 Hz.
    for (int k = 1; k * f0 < 7000; ++k) {
      double gain = 0;
      for (int j = 0; j < 3; ++j) {
        // Each formant is a resonance curve that falls to half its peak at 90, 140 and 190 Hz from
        // its centre; the next line weights the peaks 1, 1/2 and 1/3.
        const double d = (k * f0 - formants[j]) / (90.0 + 50 * j);
        gain += 1.0 / (1 + j) / (1 + d * d);
      }
      v += gain * std::sin(k * phase) / k;
    }
    // Runs from 0 to 1 within each syllable. The half sine taken from it below is zero at both
    // ends, so syllables join without a click.
    const double syllable = std::fmod(t, 0.3) / 0.3;
    pcm.samples[n] = static_cast<int16_t>(
        std::lrint(std::clamp(v * std::sin(M_PI * syllable) * 9000, -32768.0, 32767.0)));
  }
  return pcm;
}

// The whole signal through the 10 ms block resampler; the last block is
// completed with silence.
Pcm resample(const Pcm& in, int rate) {
  Pcm out;
  out.rate = rate;
  TavixRTC::PushResampler resampler;
  // A refused pair of rates gives an empty signal that still carries the target rate.
  if (resampler.InitializeIfNeeded(in.rate, rate, 1) != 0) return out;
  // Only whole 10 ms blocks are produced, so the result can be slightly longer than the input:
  // 16100 samples at 16 kHz make 101 blocks of 160, which become 101 * 480 = 48480 samples at 48
  // kHz.
  const int in_block = in.rate / 100;
  const int out_block = rate / 100;
  std::vector<int16_t> block(in_block);
  std::vector<int16_t> converted(out_block);
  for (size_t pos = 0; pos < in.samples.size(); pos += in_block) {
    const size_t n = std::min<size_t>(in_block, in.samples.size() - pos);
    // Cleared on every pass, or the last partial block would end with samples left from the block
    // before it.
    std::fill(block.begin(), block.end(), 0);
    std::copy_n(in.samples.begin() + pos, n, block.begin());
    const int written = resampler.Resample(block.data(), in_block, converted.data(), out_block);
    if (written != out_block) break;
    out.samples.insert(out.samples.end(), converted.begin(), converted.end());
  }
  return out;
}

// Mean of the per-frame SNRs (20 ms frames, each held to -10..35 dB) over the
// frames where the input is not silent. With |only|, just the input frames
// whose middle came out in a marked 20 ms frame of the output are counted.
double segmental_snr(const std::vector<int16_t>& ref, const std::vector<int16_t>& test, int delay,
                     int rate, const std::vector<bool>* only = nullptr) {
  const size_t frame = static_cast<size_t>(rate / 50);
  double sum = 0;
  int frames = 0;
  // |delay| shifts only the test signal and must not be negative. The loop ends at the last frame
  // that fits whole in both signals, so a decoded signal that is cut short is judged over the part
  // it has.
  for (size_t pos = 0; pos + frame <= ref.size() && pos + frame + delay <= test.size();
       pos += frame) {
    if (only != nullptr) {
      // Converts an input position to the output frame it was heard in. With 320-sample frames,
      // input position 3200 and a delay of 200, the middle lands at 3560, which is output frame 11
      // and not 10.
      const size_t out_frame = (pos + frame / 2 + delay) / frame;
      if (out_frame >= only->size() || !(*only)[out_frame]) continue;
    }
    double signal = 0, noise = 0;
    for (size_t i = pos; i < pos + frame; ++i) {
      const double r = ref[i];
      // The difference is taken without matching levels, so a codec that changes the loudness is
      // charged for it as noise.
      const double e = r - test[i + delay];
      signal += r * r;
      noise += e * e;
    }
    if (signal < frame * 100.0 * 100.0) continue;  // below -50 dBFS: silence
    // The floor of 1 avoids dividing by zero when a frame comes back exact; such a frame then
    // counts as the 35 dB ceiling.
    const double snr = 10 * std::log10(signal / std::max(noise, 1.0));
    sum += std::clamp(snr, -10.0, 35.0);
    ++frames;
  }
  // Zero also stands for "no frame counted", for instance when no marked frame holds speech.
  return frames ? sum / frames : 0;
}

struct Judged {
  double snr_db = 0;
  double marked_snr_db = 0;  // over the marked frames alone
  int delay_ms10 = 0;        // tenths of a millisecond
};

// Brings the decoded signal to 16 kHz and compares it with the input there.
Judged judge(const Pcm& input, const Pcm& decoded, const std::vector<bool>* marked = nullptr) {
  const Pcm at_input_rate = decoded.rate == input.rate ? decoded : resample(decoded, input.rate);
  // Lags up to 100 ms are searched, 1600 samples at 16 kHz. The one delay found serves both SNR
  // figures, so they differ only in which frames they count.
  const int delay = best_delay(input.samples, at_input_rate.samples, input.rate, input.rate / 10);
  Judged j;
  j.snr_db = segmental_snr(input.samples, at_input_rate.samples, delay, input.rate);
  if (marked != nullptr)
    j.marked_snr_db =
        segmental_snr(input.samples, at_input_rate.samples, delay, input.rate, marked);
  // Integer division rounds down: 22 samples at 16 kHz give 220000 / 16000 = 13, reported as 1.3
  // ms.
  j.delay_ms10 = delay * 10000 / input.rate;
  return j;
}

// Copies the |count| samples from |pos| into |frame|; past the signal's end
// the frame is silence.
void take_frame(const std::vector<int16_t>& signal, size_t pos, int16_t* frame, size_t count) {
  // The subtraction is reached only when |pos| lies inside the signal, so the unsigned result
  // cannot wrap.
  const size_t n = pos < signal.size() ? std::min(count, signal.size() - pos) : 0;
  // The start is held to the signal's end because the Opus and AAC loops ask for frames beyond it,
  // and an iterator past the end is invalid even when nothing is copied.
  std::copy_n(signal.begin() + static_cast<std::ptrdiff_t>(std::min(pos, signal.size())), n, frame);
  std::fill(frame + n, frame + count, 0);
}

// Reports a failed write itself and sets |path| in either case, so callers can still judge the
// signal and print their line before returning the result.
bool save(const Options& options, const char* name, const Pcm& pcm, std::string* path) {
  *path = (std::filesystem::path(options.out_dir) / name).string();
  if (write_wav(*path, pcm)) return true;
  report("audio: FAILED: cannot write %s", path->c_str());
  return false;
}

// |samples| is the length of audio that the bytes cover, at |rate|. For example, 160 bytes for 320
// samples at 16 kHz are 64 kbit/s.
double kbps(size_t bytes, size_t samples, int rate) {
  return samples ? bytes * 8.0 * rate / samples / 1000.0 : 0;
}

bool run_g722(const Options& options, const Pcm& input) {
  G722EncInst* encoder = nullptr;
  G722DecInst* decoder = nullptr;
  TavixRtcG722_CreateEncoder(&encoder);
  TavixRtcG722_CreateDecoder(&decoder);
  // The owners are set up before anything is checked, so every early return frees whichever coder
  // was created. The raw pointers stay in use for the calls only.
  std::unique_ptr<G722EncInst, int16_t (*)(G722EncInst*)> enc(encoder, TavixRtcG722_FreeEncoder);
  std::unique_ptr<G722DecInst, int16_t (*)(G722DecInst*)> dec(decoder, TavixRtcG722_FreeDecoder);
  if (!enc || !dec || TavixRtcG722_EncoderInit(encoder) != 0 ||
      TavixRtcG722_DecoderInit(decoder) != 0) {
    report("audio: G.722 FAILED: no coder");
    return false;
  }
  constexpr int kFrame = 320;  // 20 ms
  Pcm decoded;
  decoded.rate = kWideband;
  size_t bytes = 0;
  int16_t frame[kFrame];
  // G.722 packs two samples into each byte, so 320 samples need 160 bytes.
  uint8_t payload[kFrame / 2];
  int16_t out[kFrame];
  for (size_t pos = 0; pos < input.samples.size(); pos += kFrame) {
    take_frame(input.samples, pos, frame, kFrame);
    const int16_t coded = TavixRtcG722_Encode(encoder, frame, kFrame, payload);
    int16_t type = 0;
    // A failed encode is turned into -1 samples, so the single check below catches both encoder
    // and decoder failures. Past that check |coded| is known to be positive.
    const int16_t samples =
        coded > 0 ? TavixRtcG722_Decode(decoder, payload, coded, out, &type) : -1;
    if (samples != kFrame) {
      report("audio: G.722 FAILED: frame at %zu gave %d bytes, %d samples", pos, coded, samples);
      return false;
    }
    bytes += static_cast<size_t>(coded);
    decoded.samples.insert(decoded.samples.end(), out, out + kFrame);
  }
  std::string path;
  const bool written = save(options, "g722_16k.wav", decoded, &path);
  const Judged j = judge(input, decoded);
  report("audio: G.722 at 16 kHz: %.1f kbit/s, segmental SNR %.1f dB (delay %.1f ms) -> %s",
         kbps(bytes, decoded.samples.size(), kWideband), j.snr_db, j.delay_ms10 / 10.0,
         path.c_str());
  return written;
}

// The default speech codec's core at 16 kHz, 24000 bit/s with in-band FEC: every
// tenth packet is lost and rebuilt from the redundant copy the next one carries.
bool run_zube(const Options& options, const Pcm& input) {
  constexpr int kFrame = 320;  // 20 ms
  // Used both as the loss period and as the percentage told to the encoder. The two agree only at
  // 10: a period of 20 would lose 5% while announcing 20%.
  constexpr int kLossEvery = 10;
  int32_t enc_size = 0, dec_size = 0;
  ZUBE_SDK_Get_Encoder_Size(&enc_size);
  ZUBE_SDK_Get_Decoder_Size(&dec_size);
  // The coder states live in memory owned here, so there is no free call. Words of 64 bits give
  // 8-byte alignment, and the size is rounded up: 20 bytes take 3 words.
  std::vector<uint64_t> enc_mem((static_cast<size_t>(enc_size) + 7) / 8);
  std::vector<uint64_t> dec_mem((static_cast<size_t>(dec_size) + 7) / 8);
  ZUBE_SDK_EncControl control;
  if (ZUBE_SDK_InitEncoder(enc_mem.data(), &control) != 0 || ZUBE_SDK_InitDecoder(dec_mem.data()) != 0) {
    report("audio: ZUBE FAILED: no coder");
    return false;
  }
  // Initialisation is handed this same struct, so the run's own settings are written after it.
  control.API_sampleRate = kWideband;
  control.maxInternalSampleRate = kWideband;
  control.packetSize = kFrame;
  control.bitRate = 24000;
  control.packetLossPercentage = kLossEvery;
  control.complexity = 2;
  control.useInBandFEC = 1;
  control.useDTX = 0;
  ZUBE_SDK_DecControl dec_control{};
  dec_control.API_sampleRate = kWideband;

  // Packets first, so that a lost one can be rebuilt from its successor.
  std::vector<std::vector<uint8_t>> packets;
  int16_t frame[kFrame];
  for (size_t pos = 0; pos < input.samples.size(); pos += kFrame) {
    take_frame(input.samples, pos, frame, kFrame);
    uint8_t payload[1250];
    // Goes in as the room in |payload| and comes back as the bytes written, so it must be set
    // again for every frame.
    int16_t n = static_cast<int16_t>(sizeof(payload));
    int16_t refresh = 0;
    if (ZUBE_SDK_Encode(enc_mem.data(), &control, frame, kFrame, payload, &n, &refresh) != 0 || n < 0) {
      report("audio: ZUBE FAILED: frame at %zu did not encode", pos);
      return false;
    }
    packets.emplace_back(payload, payload + n);
  }
  Pcm decoded;
  decoded.rate = kWideband;
  size_t bytes = 0;
  int lost = 0, rebuilt = 0;
  int16_t out[kFrame];
  for (size_t i = 0; i < packets.size(); ++i) {
    // Lost packets count too: the reported rate is what was sent, not what arrived.
    bytes += packets[i].size();
    std::vector<uint8_t> data = packets[i];
    int lost_flag = 0;
    // Loses packets 9, 19, 29 and so on. Two neighbours are never lost together, so the successor
    // used for the repair is always one that arrives.
    if (i % kLossEvery == kLossEvery - 1) {
      ++lost;
      data.clear();
      if (i + 1 < packets.size()) {
        uint8_t lbrr[1250];
        int16_t lbrr_bytes = static_cast<int16_t>(sizeof(lbrr));
        ZUBE_SDK_search_for_LBRR(packets[i + 1].data(), static_cast<int16_t>(packets[i + 1].size()), 1, lbrr,
                                 &lbrr_bytes);
        data.assign(lbrr, lbrr + lbrr_bytes);
      }
      // A recovered copy is decoded like an ordinary packet; without one the decoder is told of
      // the loss. Five seconds make 250 packets, of which 25 are lost, but the last of them,
      // number 249, has no successor, so at most 24 can be rebuilt.
      if (data.empty()) lost_flag = 1; else ++rebuilt;
    }
    int16_t samples = 0;
    ZUBE_SDK_Decode(dec_mem.data(), &dec_control, lost_flag, data.data(), static_cast<int>(data.size()), out,
                    &samples);
    // Lost packets must give a full frame as well, or the output would slip against the input and
    // one delay could no longer align the two.
    if (samples != kFrame) {
      report("audio: ZUBE FAILED: packet %zu gave %d samples", i, samples);
      return false;
    }
    decoded.samples.insert(decoded.samples.end(), out, out + kFrame);
  }
  std::string path;
  const bool written = save(options, "zube_16k.wav", decoded, &path);
  const Judged j = judge(input, decoded);
  report("audio: ZUBE at 16 kHz: %.1f kbit/s, %d of %d lost packets rebuilt from the next one's copy, "
         "segmental SNR %.1f dB (delay %.1f ms) -> %s",
         kbps(bytes, decoded.samples.size(), kWideband), rebuilt, lost, j.snr_db, j.delay_ms10 / 10.0,
         path.c_str());
  return written;
}

// A deleter type, not a function pointer, lets the owning pointer be built from nullptr, which
// make_opus_decoder() returns on failure.
struct OpusDecoderDeleter {
  void operator()(OpusDecInst* d) const { TavixRtcOpus_DecoderFree(d); }
};
using OpusDecoder = std::unique_ptr<OpusDecInst, OpusDecoderDeleter>;

OpusDecoder make_opus_decoder() {
  OpusDecInst* d = nullptr;
  if (TavixRtcOpus_DecoderCreate(&d, kFullband, 1) != 0) return nullptr;
  return OpusDecoder(d);
}

bool run_opus(const Options& options, const Pcm& input, const Pcm& fullband) {
  constexpr int kFrame = 960;  // 20 ms at 48 kHz
  constexpr int kBitrate = 24000;
  constexpr int kLossPercent = 5;
  OpusEncInst* encoder = nullptr;
  if (TavixRtcOpus_EncoderCreate(&encoder, kFullband, 1, 0) != 0) {
    report("audio: Opus FAILED: no encoder");
    return false;
  }
  std::unique_ptr<OpusEncInst, int16_t (*)(OpusEncInst*)> enc(encoder, TavixRtcOpus_EncoderFree);
  TavixRtcOpus_SetBitRate(encoder, kBitrate);
  TavixRtcOpus_EnableFec(encoder);
  TavixRtcOpus_SetPacketLossRate(encoder, kLossPercent);

  // Encode everything first: a lost packet's FEC copy rides in the next one.
  // One frame of silence more lets the coder's look-ahead out.
  std::vector<std::vector<uint8_t>> packets;
  size_t bytes = 0;
  std::vector<int16_t> frame(kFrame);
  std::vector<uint8_t> payload(1500);
  // For 48000 samples this makes 51 packets: 50 of speech and one that take_frame() fills with
  // silence.
  for (size_t pos = 0; pos < fullband.samples.size() + kFrame; pos += kFrame) {
    take_frame(fullband.samples, pos, frame.data(), kFrame);
    const int16_t n = TavixRtcOpus_Encode(encoder, frame.data(), kFrame,
                                          static_cast<int16_t>(payload.size()), payload.data());
    if (n < 0) {
      report("audio: Opus FAILED: encoding gave %d", n);
      return false;
    }
    packets.emplace_back(payload.begin(), payload.begin() + n);
    bytes += static_cast<size_t>(n);
  }

  // A fixed-seed loss pattern, so every run loses the same packets.
  std::mt19937 rng(5);
  std::vector<bool> lost(packets.size());
  int lost_count = 0;
  for (size_t i = 0; i < packets.size(); ++i) {
    // Draws of 0 to 4 out of 100 lose the packet. Unlike the ZUBE pattern, neighbouring packets
    // can both be lost, and the share lost in a given run need not be exactly 5%, so the report
    // prints the real one.
    lost[i] = rng() % 100 < static_cast<unsigned>(kLossPercent);
    lost_count += lost[i];
  }

  // Two receivers: one repairs from FEC where it can, one only conceals.
  OpusDecoder with_fec = make_opus_decoder();
  OpusDecoder plc_only = make_opus_decoder();
  if (!with_fec || !plc_only) {
    report("audio: Opus FAILED: no decoder");
    return false;
  }
  Pcm repaired, concealed;
  repaired.rate = concealed.rate = kFullband;
  std::vector<int16_t> out(kTavixRtcOpusMaxFrameSamples);
  int from_fec = 0, by_plc = 0, with_fec_data = 0;
  // Both decoders write into the shared |out|, so each result must be appended before the next
  // decode call overwrites it. Zero samples count as failure, like a negative result.
  auto append = [&out](Pcm& to, int samples) {
    if (samples > 0) to.samples.insert(to.samples.end(), out.begin(), out.begin() + samples);
    return samples > 0;
  };
  for (size_t i = 0; i < packets.size(); ++i) {
    const auto& p = packets[i];
    int16_t type = 0;
    // Counts every packet that carries FEC data, lost or not, so it is usually not the number of
    // repairs.
    if (!p.empty() && TavixRtcOpus_PacketHasFec(p.data(), static_cast<int32_t>(p.size())))
      ++with_fec_data;
    if (!lost[i]) {
      const int16_t len = static_cast<int16_t>(p.size());
      bool ok =
          append(repaired, TavixRtcOpus_Decode(with_fec.get(), p.data(), len, out.data(), &type));
      // The decode stands to the left of && so that it runs whatever the first receiver returned.
      ok = append(concealed,
                  TavixRtcOpus_Decode(plc_only.get(), p.data(), len, out.data(), &type)) &&
           ok;
      if (!ok) {
        report("audio: Opus FAILED: packet %zu did not decode", i);
        return false;
      }
      continue;
    }
    append(concealed, TavixRtcOpus_DecodePlc(plc_only.get(), out.data(), 1));
    // Repair needs a next packet that exists, arrives and is not empty. If packets 12 and 13 are
    // both lost, 12 is concealed while 13 can still be rebuilt from 14.
    const bool next_arrives = i + 1 < packets.size() && !lost[i + 1] && !packets[i + 1].empty();
    int rebuilt = 0;
    if (next_arrives) {
      const auto& next = packets[i + 1];
      // Takes only the lost frame's copy out of the next packet. That packet is decoded again as
      // itself on the next pass, so this call has to come first to keep the frames in order.
      rebuilt = TavixRtcOpus_DecodeFec(with_fec.get(), next.data(),
                                       static_cast<int16_t>(next.size()), out.data(), &type);
    }
    // Exactly one of the two counters grows for each lost packet, so together they equal
    // |lost_count|.
    if (rebuilt > 0) {
      append(repaired, rebuilt);
      ++from_fec;
    } else {
      append(repaired, TavixRtcOpus_DecodePlc(with_fec.get(), out.data(), 1));
      ++by_plc;
    }
  }

  std::string path;
  const bool written = save(options, "opus_48k.wav", repaired, &path);
  // Packet i fills the i-th 20 ms of the output, so the loss flags serve directly as frame marks.
  // They still hold after judge() resamples to 16 kHz, because its frames are 20 ms too.
  const Judged fec = judge(input, repaired, &lost);
  const Judged plc = judge(input, concealed, &lost);
  report(
      "audio: Opus at 48 kHz: %.1f kbit/s, %zu packets of 20 ms, %d with FEC data; "
      "segmental SNR %.1f dB (delay %.1f ms) -> %s",
      kbps(bytes, packets.size() * kFrame, kFullband), packets.size(), with_fec_data, fec.snr_db,
      fec.delay_ms10 / 10.0, path.c_str());
  report(
      "audio: Opus lost %d packets (%.1f%%): %d rebuilt from FEC, %d concealed; "
      "on the lost frames %.1f dB with FEC, %.1f dB concealing only",
      lost_count, 100.0 * lost_count / packets.size(), from_fec, by_plc, fec.marked_snr_db,
      plc.marked_snr_db);
  return written;
}

bool run_aac(const Options& options, const Pcm& input, const Pcm& fullband) {
  constexpr int kFrame = 1024;
  constexpr int kBitrate = 64000;
  AACENCInst* encoder = nullptr;
  AACDECInst* decoder = nullptr;
  TavixRtcFDKAAC_CreateEncoder(&encoder, kBitrate);
  TavixRtcFDKAAC_CreateDecoder(&decoder, 1);
  std::unique_ptr<AACENCInst, int16_t (*)(AACENCInst*)> enc(encoder, TavixRtcFDKAAC_FreeEncoder);
  std::unique_ptr<AACDECInst, int16_t (*)(AACDECInst*)> dec(decoder, TavixRtcFDKAAC_FreeDecoder);
  // A missing AAC coder is not a failure: the step goes on and can still succeed. Once the coder
  // is set up, encoding, decoding and writing errors do fail it.
  if (!enc || !dec ||
      TavixRtcFDKAAC_EncoderInit(encoder, kTavixRtcAacObjectTypeLc, kFullband, 1) != 0 ||
      TavixRtcFDKAAC_DecoderInit(decoder, 1) != 0) {
    report("audio: AAC left out: the library's AAC encoder is not available");
    return true;
  }
  Pcm decoded;
  decoded.rate = kFullband;
  size_t bytes = 0;
  int frames = 0;
  std::vector<int16_t> frame(kFrame);
  std::vector<uint8_t> payload(kTavixRtcAacMaxPayloadBytes);
  std::vector<int16_t> out(kTavixRtcAacMaxFrameSamples * 2);
  // A few frames of silence more push the coder's delay out.
  const size_t total = fullband.samples.size() + 3 * kFrame;
  // With 48000 samples the loop makes 50 calls: 47 that hold speech, the last filled up with
  // silence, and 3 of silence alone.
  for (size_t pos = 0; pos < total; pos += kFrame) {
    take_frame(fullband.samples, pos, frame.data(), kFrame);
    const int16_t n = TavixRtcFDKAAC_Encode(encoder, frame.data(), kFrame,
                                            static_cast<int16_t>(payload.size()), payload.data());
    if (n < 0) {
      report("audio: AAC FAILED: encoding gave %d", n);
      return false;
    }
    // The encoder may take a frame in without giving one out yet. Such a call has nothing to
    // decode and is left out of |frames|, so the bit rate covers only frames that came out.
    if (n == 0) continue;
    bytes += static_cast<size_t>(n);
    ++frames;
    int16_t type = 0;
    const int16_t samples = TavixRtcFDKAAC_Decode(decoder, payload.data(), n, out.data(), &type);
    if (samples < 0) {
      report("audio: AAC FAILED: frame %d did not decode", frames);
      return false;
    }
    decoded.samples.insert(decoded.samples.end(), out.begin(), out.begin() + samples);
  }
  std::string path;
  const bool written = save(options, "aac_48k.wav", decoded, &path);
  const Judged j = judge(input, decoded);
  report(
      "audio: AAC-LC at 48 kHz: %.1f kbit/s in %d ADTS frames, "
      "segmental SNR %.1f dB (delay %.1f ms) -> %s",
      kbps(bytes, static_cast<size_t>(frames) * kFrame, kFullband), frames, j.snr_db,
      j.delay_ms10 / 10.0, path.c_str());
  return written;
}

}  // namespace

// Settles on one 16 kHz input of at least a second, then passes it through the four codecs in
// turn. Each prints its own line, and the result is true only if none of them failed.
bool run_audio_step(const Options& options) {
  Pcm input;
  std::string error;
  std::string source = "speech " + options.speech_file;
  if (!read_wav(options.speech_file, &input, &error)) {
    report("audio: %s; using a synthetic vowel signal", error.c_str());
    input = synthetic_vowels(options.seconds > 0 ? options.seconds : 5);
    source = "synthetic vowels";
  } else if (input.rate != kWideband) {
    input = resample(input, kWideband);
  }
  if (options.seconds > 0) {
    // The minimum makes this a cut only; a plain resize would pad a short file with silence up to
    // the requested length.
    input.samples.resize(
        std::min(input.samples.size(), static_cast<size_t>(options.seconds * kWideband)));
  }
  if (input.samples.size() < static_cast<size_t>(kWideband)) {
    report("audio: [3/5] FAILED: under one second of input");
    return false;
  }
  // Made once and shared by Opus and AAC. Their output is still judged against the 16 kHz input,
  // so the conversions up and back are part of their figures.
  const Pcm fullband = resample(input, kFullband);
  report("audio: [3/5] %s: %.2f s at %d Hz, raised to %d Hz for Opus and AAC", source.c_str(),
         input.samples.size() / static_cast<double>(kWideband), kWideband, kFullband);
  bool ok = run_g722(options, input);
  // Each call stands before && so that a failed codec does not keep the later ones from running.
  ok = run_zube(options, input) && ok;
  ok = run_opus(options, input, fullband) && ok;
  ok = run_aac(options, input, fullband) && ok;
  return ok;
}

}  // namespace kolvane_demo
