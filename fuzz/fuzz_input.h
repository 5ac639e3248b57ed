// Turns a fuzzer's bytes into the values a target needs: sizes, flags, choices and
// payloads. Reading past the end gives zeros and empty payloads, so every input,
// however short, is a complete run of the target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace kolvane {
namespace fuzz {

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool empty() const { return pos_ >= size_; }
  size_t remaining() const { return size_ - pos_; }

  template <typename T>
  T Read() {
    T value{};
    const size_t n = remaining() < sizeof(T) ? remaining() : sizeof(T);
    if (n) std::memcpy(&value, data_ + pos_, n);
    pos_ += n;
    return value;
  }
  bool ReadBool() { return Read<uint8_t>() & 1; }
  // A value in [low, high].
  uint32_t ReadRange(uint32_t low, uint32_t high) {
    const uint32_t span = high - low;
    const uint32_t raw = Read<uint32_t>();
    return span == UINT32_MAX ? raw : low + raw % (span + 1);
  }
  // The next n bytes (fewer at the end).
  std::vector<uint8_t> ReadBytes(size_t n) {
    if (n > remaining()) n = remaining();
    std::vector<uint8_t> out(data_ + pos_, data_ + pos_ + n);
    pos_ += n;
    return out;
  }
  // A payload behind a u16 length: how a target takes several packets from one input.
  std::vector<uint8_t> ReadChunk() { return ReadBytes(Read<uint16_t>()); }
  std::vector<uint8_t> ReadRest() { return ReadBytes(remaining()); }
  std::string ReadString(size_t max) {
    std::vector<uint8_t> bytes = ReadBytes(ReadRange(0, static_cast<uint32_t>(max)));
    return std::string(bytes.begin(), bytes.end());
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Writes inputs the way FuzzInput reads them, for the seed corpora.
class FuzzInputWriter {
 public:
  template <typename T>
  FuzzInputWriter& Write(T value) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&value);
    bytes_.insert(bytes_.end(), p, p + sizeof(T));
    return *this;
  }
  FuzzInputWriter& Chunk(const std::vector<uint8_t>& payload) {
    Write<uint16_t>(static_cast<uint16_t>(payload.size()));
    bytes_.insert(bytes_.end(), payload.begin(), payload.begin() + (payload.size() & 0xFFFF));
    return *this;
  }
  FuzzInputWriter& Raw(const std::vector<uint8_t>& payload) {
    bytes_.insert(bytes_.end(), payload.begin(), payload.end());
    return *this;
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// Stops the target with a report libFuzzer records as a crash.
[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  __builtin_trap();
}

}  // namespace fuzz
}  // namespace kolvane
