// The host's picture layout, kept ready for the video encoder: the engine
// thread installs or clears it, the encoder's thread asks for its bytes with
// every frame it wants to describe. One atomic pointer is all they share.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "sdk/rtc/call/call_components.h"
#include "sei_info_types.h"

namespace tavix {
namespace rtc {

class SeiEncoder : public ISeiEncoder {
 public:
  // The payload header: total length (16 bits, little-endian), version, 0.
  static constexpr size_t kHeaderSize = 4;
  static constexpr uint8_t kVersion = 1;
  // The largest layout encoding whose total length fits the 16-bit field.
  static constexpr size_t kMaxLayoutBytes = 0xFFFF - kHeaderSize;

  SeiEncoder() = default;
  ~SeiEncoder() override;
  SeiEncoder(const SeiEncoder&) = delete;
  SeiEncoder& operator=(const SeiEncoder&) = delete;

  // Engine thread: a new layout from the application's command replaces the
  // installed one.
  void setSeiInfo(const protocol::CmdSeiLayout& layout);
  // Engine thread: no layout from now on.
  void clear();
  // Any thread: the installed layout stamped now, as a payload; false (|out|
  // untouched) when there is none or it does not fit the payload.
  bool encode(std::vector<unsigned char>& out);
  static bool do_encode(sei::VideoCompositingLayout& layout, std::vector<unsigned char>& out);
  // The reverse of encode; false for anything but one whole payload.
  static bool decode(const unsigned char* data, size_t size, sei::VideoCompositingLayout& out);

  // The layout the command describes (what setSeiInfo installs).
  static std::unique_ptr<sei::VideoCompositingLayout> buildLayout(const protocol::CmdSeiLayout& layout);

  // ISeiEncoder.
  void setLayout(const protocol::CmdSeiLayout& layout) override { setSeiInfo(layout); }
  void clearLayout() override { clear(); }
  std::vector<uint8_t> encode() override;

 private:
  // Installs |layout| (null clears) and destroys what was installed, unless
  // an encode holds it: that encode then destroys it itself.
  void install(std::unique_ptr<sei::VideoCompositingLayout> layout);

  // The installed layout's address, 0 for none. While an encode serialises
  // the layout it holds it, and the word reads address | kTaken: a replacing
  // setSeiInfo or clear then leaves the layout to that encode, whose return
  // finds the word changed and destroys it, so a layout replaced or cleared
  // meanwhile is never put back. No lock: the encoder's thread never waits.
  static constexpr uintptr_t kTaken = 1;
  std::atomic<uintptr_t> layout_{0};
};

}  // namespace rtc
}  // namespace tavix
