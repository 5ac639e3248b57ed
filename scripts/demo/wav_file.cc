/*
 * Converts between WAV bytes and a Pcm value, building each integer from single bytes so the
 * result does not depend on the machine's byte order. Reading loads the whole file and walks its
 * chunks; the format chunk must come before the data chunk, because its channel count and sample
 * width decide how the audio is cut into frames. Writing assembles a complete mono file in memory
 * and hands it to the stream in one call.
 */
#include "scripts/demo/wav_file.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace kolvane_demo {

namespace {

uint32_t le32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t le16(const unsigned char* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

void put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void put16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>(v >> 8));
}

}  // namespace

bool read_wav(const std::string& path, Pcm* pcm, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot open " + path;
    return false;
  }
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
  if (bytes.size() < 12 || memcmp(bytes.data(), "RIFF", 4) != 0 ||
      memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
    *error = path + " is not a WAV file";
    return false;
  }
  int channels = 0;
  int bits = 0;
  size_t pos = 12;
  // Chunks are walked by their declared sizes; every size is checked against
  // what the file holds before it is used.
  while (pos + 8 <= bytes.size()) {
    const unsigned char* chunk = bytes.data() + pos;
    const size_t size = le32(chunk + 4);
    const size_t body = pos + 8;
    // The loop condition keeps body within the file, so the subtraction cannot wrap. A chunk
    // claiming more than remains ends the walk and leads to the no-audio error.
    if (size > bytes.size() - body) break;
    if (memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
      if (le16(chunk + 8) != 1) {
        *error = path + " is not PCM";
        return false;
      }
      channels = le16(chunk + 10);
      pcm->rate = static_cast<int>(le32(chunk + 12));
      bits = le16(chunk + 22);
    } else if (memcmp(chunk, "data", 4) == 0) {
      if (channels < 1 || bits != 16 || pcm->rate <= 0) {
        *error = path + " is not 16-bit PCM";
        return false;
      }
      // The division drops an incomplete last frame: 10 bytes of stereo give 10 / 4 = 2 frames,
      // whose first-channel samples lie at body offsets 0 and 4.
      const size_t frames = size / (2 * static_cast<size_t>(channels));
      pcm->samples.resize(frames);
      for (size_t i = 0; i < frames; ++i) {
        pcm->samples[i] = static_cast<int16_t>(le16(bytes.data() + body + 2 * channels * i));
      }
      return true;
    }
    // An odd-sized chunk is followed by a padding byte: with the body at 20 and size 5, the next
    // chunk starts at 26.
    pos = body + size + (size & 1);
  }
  *error = path + " has no audio data";
  return false;
}

bool write_wav(const std::string& path, const Pcm& pcm) {
  const uint32_t data_bytes = static_cast<uint32_t>(pcm.samples.size() * 2);
  std::string out;
  out.reserve(44 + data_bytes);
  out += "RIFF";
  // This size counts what follows the field: 4 + 24 + 8 header bytes plus the samples, so three
  // samples give 42.
  put32(out, 36 + data_bytes);
  out += "WAVEfmt ";
  put32(out, 16);
  put16(out, 1);  // PCM
  put16(out, 1);  // mono
  put32(out, static_cast<uint32_t>(pcm.rate));
  put32(out, static_cast<uint32_t>(pcm.rate) * 2);
  put16(out, 2);
  put16(out, 16);
  out += "data";
  put32(out, data_bytes);
  for (int16_t s : pcm.samples) put16(out, static_cast<uint16_t>(s));
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(out.data(), static_cast<std::streamsize>(out.size()));
  return static_cast<bool>(file);
}

}  // namespace kolvane_demo
