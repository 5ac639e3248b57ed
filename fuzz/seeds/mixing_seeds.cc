// Seeds of the file reader target: WAV files of our writer (mono, stereo,
// 8-48 kHz), a float WAV, an AAC recording in MPEG-4, and G.722.1C frame
// files at each rate, each with reads, seeks and rewinds behind it; the same
// WAV and MPEG-4 files for the sound-effect target.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <opus.h>

#include "fuzz/seeds/seeds.h"
#include "voice_engine/mixing/files/audio_file_writer.h"

namespace {

std::vector<uint8_t> FileBytes(const std::string& path) {
  std::vector<uint8_t> b;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return b;
  int c;
  while ((c = std::fgetc(f)) != EOF) b.push_back(static_cast<uint8_t>(c));
  std::fclose(f);
  return b;
}

void PutU32(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; i++) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// kind, the file behind its length, then operations (choice + argument).
std::vector<uint8_t> ReaderSeed(uint8_t kind, const std::vector<uint8_t>& file) {
  std::vector<uint8_t> s{kind};
  PutU32(&s, static_cast<uint32_t>(file.size()));
  s.insert(s.end(), file.begin(), file.end());
  const uint32_t ops[][2] = {{0, 0}, {0, 0}, {2, 100}, {1, 0}, {3, 250}, {0, 0}, {4, 0}, {0, 0}};
  for (const auto& op : ops) {
    PutU32(&s, op[0]);
    if (op[0] == 2 || op[0] == 3) PutU32(&s, op[1]);
  }
  return s;
}

// The effect target's seed: the file behind its length, then steps (id and
// step as two u32, then the step's arguments): preload as effect 1, play as
// effect 2 looping at pitch 1.0 and centre pan, three times seven pulls at
// 48 kHz stereo, pause effect 2, stop effect 1, three pulls at 16 kHz mono.
std::vector<uint8_t> EffectSeed(const std::vector<uint8_t>& file) {
  std::vector<uint8_t> s;
  PutU32(&s, static_cast<uint32_t>(file.size()));
  s.insert(s.end(), file.begin(), file.end());
  auto step = [&s](uint32_t id, uint32_t what) {
    PutU32(&s, id);
    PutU32(&s, what);
  };
  step(0, 0);
  step(1, 1);
  s.push_back(1);
  PutU32(&s, 50);
  PutU32(&s, 100);
  for (int i = 0; i < 3; i++) {
    step(0, 4);
    for (uint32_t v : {4u, 1u, 7u}) PutU32(&s, v);
  }
  step(1, 2);
  s.push_back(1);
  step(0, 3);
  step(0, 4);
  for (uint32_t v : {1u, 0u, 3u}) PutU32(&s, v);
  return s;
}

std::vector<short> Tone(int rate, int channels, int blocks) {
  std::vector<short> s(static_cast<size_t>(rate / 100 * channels * blocks));
  for (size_t i = 0; i < s.size(); i++)
    s[i] = static_cast<short>(8000 * std::sin(0.05 * static_cast<double>(i / channels)) *
                              (i % channels ? -1 : 1));
  return s;
}

template <typename Writer>
std::vector<uint8_t> Written(Writer& writer, int rate, int channels, int blocks) {
  const std::string path = "/tmp/mixing_seed_" + std::to_string(getpid());
  if (!writer.AudioFileOpen(path.c_str(), static_cast<unsigned>(rate), static_cast<unsigned>(channels)))
    return {};
  std::vector<short> s = Tone(rate, channels, blocks);
  for (int b = 0; b < blocks; b++) writer.AudioFileWrite(s.data() + b * rate / 100 * channels);
  writer.AudioFileClose();
  std::vector<uint8_t> bytes = FileBytes(path);
  std::remove(path.c_str());
  return bytes;
}

}  // namespace

// Output mixer steps: a push (user, type index or raw type, timestamp,
// sequence, noise, payload) or a pull (rate index, channels, samples per
// channel, clock advance).
void Push(std::vector<uint8_t>* s, uint32_t uid, uint32_t type_index, uint32_t ts, uint16_t seq,
          const std::vector<uint8_t>& payload) {
  s->push_back(1);
  PutU32(s, uid - 1);
  s->push_back(1);
  PutU32(s, type_index);
  PutU32(s, ts);
  s->push_back(static_cast<uint8_t>(seq));
  s->push_back(static_cast<uint8_t>(seq >> 8));
  s->push_back(40);
  PutU32(s, static_cast<uint32_t>(payload.size()));
  s->insert(s->end(), payload.begin(), payload.end());
}

void Pull(std::vector<uint8_t>* s, uint32_t rate_index, uint32_t channels, uint32_t per_channel,
          uint32_t advance) {
  s->push_back(0);
  PutU32(s, rate_index);
  PutU32(s, channels - 1);
  PutU32(s, per_channel - 1);
  PutU32(s, advance);
}

std::vector<std::vector<uint8_t>> OpusFrames(int rate, int count) {
  int error = 0;
  OpusEncoder* enc = opus_encoder_create(rate, 1, OPUS_APPLICATION_VOIP, &error);
  std::vector<std::vector<uint8_t>> out;
  std::vector<short> pcm = Tone(rate, 1, 2 * count);
  for (int i = 0; i < count && enc; i++) {
    std::vector<uint8_t> p(1000);
    const int n = opus_encode(enc, pcm.data() + i * rate / 50, rate / 50, p.data(), 1000);
    p.resize(static_cast<size_t>(n > 0 ? n : 0));
    out.push_back(p);
  }
  if (enc) opus_encoder_destroy(enc);
  return out;
}

void OutputMixerSeeds() {
  const char* target = "output_mixer_fuzzer";
  // Three users of Opus at 16 kHz (type index 1), pulled at 48 kHz stereo.
  {
    std::vector<uint8_t> s;
    const auto frames = OpusFrames(16000, 10);
    for (int p = 0; p < 10; p++) {
      for (uint32_t u = 1; u <= 3; u++) Push(&s, u, 1, static_cast<uint32_t>(p * 320), static_cast<uint16_t>(p), frames[static_cast<size_t>(p)]);
      Pull(&s, 4, 2, 480, 10);
      Pull(&s, 4, 2, 480, 10);
    }
    kolvane::fuzz::WriteSeed(target, "opus16_three_users_48k_stereo", s);
  }
  // Opus at 48 kHz into small mono buffers at 16 and 8 kHz, then expiry.
  {
    std::vector<uint8_t> s;
    const auto frames = OpusFrames(48000, 6);
    for (int p = 0; p < 6; p++) {
      Push(&s, 2, 3, static_cast<uint32_t>(p * 960), static_cast<uint16_t>(p), frames[static_cast<size_t>(p)]);
      Pull(&s, 1, 1, 100, 10);
      Pull(&s, 0, 2, 80, 10);
    }
    Pull(&s, 1, 1, 160, 15001);
    Pull(&s, 1, 1, 160, 10);
    kolvane::fuzz::WriteSeed(target, "opus48_small_buffers_expiry", s);
  }
  // G.722 and redundancy naming G.722, one with an empty payload.
  {
    std::vector<uint8_t> s;
    std::vector<uint8_t> g722(160);
    for (size_t i = 0; i < g722.size(); i++) g722[i] = static_cast<uint8_t>(i * 13);
    std::vector<uint8_t> red = {0x80 | 9};
    red.insert(red.end(), g722.begin(), g722.end());
    for (int p = 0; p < 4; p++) {
      Push(&s, 1, 0, static_cast<uint32_t>(p * 320), static_cast<uint16_t>(p), g722);
      Push(&s, 4, 4, static_cast<uint32_t>(p * 320), static_cast<uint16_t>(p), p == 2 ? std::vector<uint8_t>() : red);
      Pull(&s, 3, 2, 441, 10);
    }
    kolvane::fuzz::WriteSeed(target, "g722_and_redundancy", s);
  }
}

KOLVANE_FUZZ_SEEDS(mixing) {
  OutputMixerSeeds();
  const char* target = "audio_file_reader_fuzzer";
  struct {
    int rate, channels, blocks;
  } waves[] = {{8000, 1, 5}, {16000, 1, 3}, {44100, 2, 3}, {48000, 2, 2}};
  for (const auto& w : waves) {
    TavixRTC::AudioFileWriterWave writer;
    const std::vector<uint8_t> file = Written(writer, w.rate, w.channels, w.blocks);
    const std::string name = "wav_" + std::to_string(w.rate) + "_" + std::to_string(w.channels);
    kolvane::fuzz::WriteSeed(target, name, ReaderSeed(0, file));
    kolvane::fuzz::WriteSeed("effect_file_fuzzer", name, EffectSeed(file));
  }
  // A float WAV (format 3) of four samples, one beyond full scale.
  {
    std::vector<uint8_t> f = {'R', 'I', 'F', 'F', 52, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                              16, 0, 0, 0, 3, 0, 1, 0, 0x40, 0x1f, 0, 0, 0, 0x7d, 0, 0, 4, 0, 32, 0,
                              'd', 'a', 't', 'a', 16, 0, 0, 0};
    const float v[4] = {0.5f, -0.25f, 2.0f, -1.0f};
    const uint8_t* p = reinterpret_cast<const uint8_t*>(v);
    f.insert(f.end(), p, p + sizeof(v));
    kolvane::fuzz::WriteSeed(target, "wav_float", ReaderSeed(0, f));
    kolvane::fuzz::WriteSeed("effect_file_fuzzer", "wav_float", EffectSeed(f));
  }
  {
    TavixRTC::AudioFileWriterMac writer;
    const std::vector<uint8_t> file = Written(writer, 16000, 1, 12);
    kolvane::fuzz::WriteSeed(target, "m4a_16k_mono", ReaderSeed(0, file));
    kolvane::fuzz::WriteSeed("effect_file_fuzzer", "m4a_16k_mono", EffectSeed(file));
  }
  // Frame files: rate / 400 bytes a frame, kinds 1, 3, 5 for 24, 32, 48 kbit/s.
  const int rates[] = {24000, 32000, 48000};
  for (int i = 0; i < 3; i++) {
    std::vector<uint8_t> frames(static_cast<size_t>(rates[i] / 400 * 3));
    for (size_t j = 0; j < frames.size(); j++) frames[j] = static_cast<uint8_t>(j * 7);
    kolvane::fuzz::WriteSeed(target, "g7221c_" + std::to_string(rates[i] / 1000),
                             ReaderSeed(static_cast<uint8_t>(1 + 2 * i), frames));
  }
}
