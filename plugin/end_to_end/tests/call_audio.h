// What the end-to-end tests read of a call's audio: the packet log an engine
// user writes (--packet-log), the voice engine's packet layout taken apart
// into its codec frames, libopus decoding them outside our stack, and the
// level envelope compared with the file the far microphone played.
#pragma once

#include <opus.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kolvane {
namespace test {

struct LoggedPacket {
  bool sent = false;  // else received
  long long ms = 0;   // CLOCK_MONOTONIC
  std::vector<uint8_t> bytes;
};

inline std::vector<LoggedPacket> ReadPacketLog(const std::string& path) {
  std::vector<LoggedPacket> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string way, hex;
    LoggedPacket p;
    if (!(fields >> way >> p.ms >> hex) || (way != "send" && way != "recv") || hex.size() % 2 != 0) continue;
    p.sent = way == "send";
    for (size_t i = 0; i < hex.size(); i += 2) {
      p.bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    out.push_back(p);
  }
  return out;
}

// The codec frames of one audio packet that are new in it: after the 3-byte
// header, one frame as it is, or (header byte 2's high nibble above 1) each
// frame behind a length byte, the first (low nibble) of them repeats of the
// previous packet's last ones. Empty when the layout does not add up.
inline std::vector<std::vector<uint8_t>> NewFrames(const std::vector<uint8_t>& packet) {
  std::vector<std::vector<uint8_t>> frames;
  if (packet.size() <= 3) return frames;
  const int count = packet[2] >> 4, repeated = packet[2] & 15;
  if (count <= 1) {
    frames.emplace_back(packet.begin() + 3, packet.end());
    return frames;
  }
  size_t at = 3;
  while (at < packet.size()) {
    const size_t length = packet[at];
    if (at + 1 + length > packet.size()) return {};
    frames.emplace_back(packet.begin() + static_cast<long>(at) + 1,
                        packet.begin() + static_cast<long>(at + 1 + length));
    at += 1 + length;
  }
  if (static_cast<int>(frames.size()) != count || repeated >= count) return {};
  frames.erase(frames.begin(), frames.begin() + repeated);
  return frames;
}

// libopus at 16 kHz on the packets' new frames, in order; |failures| counts
// frames it refused or packets whose layout did not add up.
inline std::vector<int16_t> DecodeOpusPackets(const std::vector<const LoggedPacket*>& packets, int* failures) {
  int error = 0;
  OpusDecoder* decoder = opus_decoder_create(16000, 1, &error);
  std::vector<int16_t> out, pcm(5760);
  *failures = 0;
  for (const LoggedPacket* p : packets) {
    const std::vector<std::vector<uint8_t>> frames = NewFrames(p->bytes);
    if (frames.empty()) ++*failures;
    for (const auto& f : frames) {
      const int n = opus_decode(decoder, f.data(), static_cast<opus_int32>(f.size()), pcm.data(),
                                static_cast<int>(pcm.size()), 0);
      if (n > 0) {
        out.insert(out.end(), pcm.begin(), pcm.begin() + n);
      } else {
        ++*failures;
      }
    }
  }
  opus_decoder_destroy(decoder);
  return out;
}

// Levels in dB (floored at -60 dBFS, where speech pauses sit) of 100 ms
// windows of |x| at |rate|, as the project's other speech envelopes, one
// every |hopMs| (100: side by side).
constexpr double kEnvelopeWindowSeconds = 0.1;
constexpr int kReferenceHopMs = 10;  // a reference's windows: offsets found to 10 ms
inline std::vector<double> LevelEnvelope(const std::vector<int16_t>& x, int rate, int hopMs = 100) {
  std::vector<double> e;
  const size_t w = static_cast<size_t>(rate / 10), hop = static_cast<size_t>(rate / 1000 * hopMs);
  for (size_t i = 0; w > 0 && hop > 0 && i + w <= x.size(); i += hop) {
    double sum = 0;
    for (size_t j = 0; j < w; ++j) sum += static_cast<double>(x[i + j]) * x[i + j];
    e.push_back(std::max(-60.0, 10 * std::log10(sum / w / (32768.0 * 32768.0) + 1e-12)));
  }
  return e;
}

inline double Pearson(const double* a, const double* b, size_t n) {
  double ma = 0, mb = 0;
  for (size_t i = 0; i < n; ++i) {
    ma += a[i];
    mb += b[i];
  }
  ma /= static_cast<double>(n);
  mb /= static_cast<double>(n);
  double ab = 0, aa = 0, bb = 0;
  for (size_t i = 0; i < n; ++i) {
    ab += (a[i] - ma) * (b[i] - mb);
    aa += (a[i] - ma) * (a[i] - ma);
    bb += (b[i] - mb) * (b[i] - mb);
  }
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

struct EnvelopeMatch {
  double correlation = 0;
  double offsetSeconds = 0;  // where in the reference the received speech starts
  int slips = 0;             // blocks whose offset moved from the previous block's
};

// The received envelope (100 ms windows side by side) against a reference's
// (LevelEnvelope with kReferenceHopMs), which may play in a loop (a virtual
// microphone's file): only the received from its first window above -50 dB
// to its last counts. Each 2 s block of it is aligned on its own, within
// 200 ms of the best single offset (a capture that skipped a block shifts
// the rest), and the blocks' aligned pairs are correlated together.
inline EnvelopeMatch MatchEnvelope(const std::vector<double>& reference, const std::vector<double>& received,
                                   bool looped) {
  constexpr size_t kStep = 100 / kReferenceHopMs, kBlock = 20, kSearch = 20;
  EnvelopeMatch result;
  size_t first = 0, last = received.size();
  while (first < received.size() && received[first] < -50) ++first;
  while (last > first && received[last - 1] < -50) --last;
  const size_t n = last - first;
  if (n < 10 || reference.empty()) return result;
  std::vector<double> ref = reference;
  if (looped) {
    while (ref.size() < reference.size() + n * kStep + 2 * kSearch) {
      ref.insert(ref.end(), reference.begin(), reference.end());
    }
  }
  auto pairs = [&](size_t offset, size_t from, size_t count, std::vector<double>* a, std::vector<double>* b) {
    for (size_t i = 0; i < count; ++i) {
      const size_t at = offset + (from + i) * kStep;
      if (at >= ref.size()) return false;
      a->push_back(ref[at]);
      b->push_back(received[first + from + i]);
    }
    return true;
  };
  const size_t offsets = looped ? reference.size() : (ref.size() > n * kStep ? ref.size() - (n - 1) * kStep : 1);
  double best = -2;
  size_t whole = 0;
  for (size_t offset = 0; offset < offsets; ++offset) {
    std::vector<double> a, b;
    if (!pairs(offset, 0, n, &a, &b)) continue;
    const double c = Pearson(a.data(), b.data(), n);
    if (c > best) {
      best = c;
      whole = offset;
    }
  }
  std::vector<double> a, b;
  long previous = 0;
  for (size_t from = 0; from < n; from += kBlock) {
    const size_t count = std::min(kBlock, n - from);
    if (count < 5) break;
    double blockBest = -2;
    long shift = 0;
    for (long s = -static_cast<long>(kSearch); s <= static_cast<long>(kSearch); ++s) {
      if (static_cast<long>(whole) + s < 0) continue;
      std::vector<double> x, y;
      if (!pairs(static_cast<size_t>(static_cast<long>(whole) + s), from, count, &x, &y)) continue;
      const double c = Pearson(x.data(), y.data(), count);
      if (c > blockBest) {
        blockBest = c;
        shift = s;
      }
    }
    if (from != 0 && shift != previous) ++result.slips;
    previous = shift;
    pairs(static_cast<size_t>(static_cast<long>(whole) + shift), from, count, &a, &b);
  }
  result.correlation = a.empty() ? 0 : Pearson(a.data(), b.data(), a.size());
  result.offsetSeconds = (whole % std::max<size_t>(reference.size(), 1)) * kReferenceHopMs / 1000.0 -
                         first * kEnvelopeWindowSeconds;
  return result;
}

}  // namespace test
}  // namespace kolvane
