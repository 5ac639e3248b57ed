#include "sdk/rtc/call/sei/sei_encoder.h"

#include <thrift/protocol/TCompactProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

namespace tavix {
namespace rtc {

using sei::Canvas;
using sei::Region;
using sei::VideoCompositingLayout;

namespace {

using apache::thrift::protocol::TCompactProtocolT;
using apache::thrift::transport::TMemoryBuffer;

// Converts |value| to an integer by truncation toward zero, kept inside
// [low, high]; a NaN is 0. A plain conversion of an out-of-range double is
// undefined, and an application's 40000.0 or inf must not become garbage.
int32_t truncate_clamped(double value, int32_t low, int32_t high) {
  if (std::isnan(value)) return 0;
  if (value <= static_cast<double>(low)) return low;
  if (value >= static_cast<double>(high)) return high;
  return static_cast<int32_t>(value);
}

int32_t fixed_16(double value) {
  return truncate_clamped(value * 65536.0, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "#RRGGBB" exactly; -1 for any other text.
int32_t parse_color(const std::string& text) {
  if (text.size() != 7 || text[0] != '#') return -1;
  int32_t value = 0;
  for (size_t i = 1; i < 7; ++i) {
    int d = hex_digit(text[i]);
    if (d < 0) return -1;
    value = value * 16 + d;
  }
  return value;
}

}  // namespace

SeiEncoder::~SeiEncoder() { clear(); }

std::unique_ptr<VideoCompositingLayout> SeiEncoder::buildLayout(const protocol::CmdSeiLayout& cmd) {
  auto layout = std::make_unique<VideoCompositingLayout>();
  Canvas canvas;
  // The command's sizes are the application's signed integers.
  const auto width = static_cast<int32_t>(cmd.canvasWidth);
  const auto height = static_cast<int32_t>(cmd.canvasHeight);
  canvas.__set_width(width > 0 ? width : 0);
  canvas.__set_height(height > 0 ? height : 0);
  const int32_t color = parse_color(cmd.backgroundColor);
  if (color >= 0) canvas.__set_bgColor(color);
  layout->__set_canvas(canvas);
  if (!cmd.appData.empty()) layout->__set_appData(cmd.appData);
  std::vector<Region> regions;
  regions.reserve(cmd.regions.size());
  for (const protocol::PSeiRegion& r : cmd.regions) {
    Region region;
    region.__set_uid(static_cast<int32_t>(r.uid));
    region.__set_x(fixed_16(r.x));
    region.__set_y(fixed_16(r.y));
    region.__set_width(fixed_16(r.width));
    region.__set_height(fixed_16(r.height));
    region.__set_renderMode(static_cast<int32_t>(r.renderMode));
    if (r.zOrder != 0) region.__set_zOrder(static_cast<int32_t>(r.zOrder));
    // A NaN alpha counts as given (it is not 0) and is written as 0.
    if (!(r.alpha == 0)) region.__set_alpha(truncate_clamped(r.alpha * 255.0, 0, 255));
    regions.push_back(region);
  }
  layout->__set_regions(regions);
  return layout;
}

void SeiEncoder::setSeiInfo(const protocol::CmdSeiLayout& cmd) { install(buildLayout(cmd)); }

void SeiEncoder::clear() { install(nullptr); }

void SeiEncoder::install(std::unique_ptr<VideoCompositingLayout> layout) {
  static_assert(alignof(VideoCompositingLayout) > kTaken, "the taken bit lies below the alignment");
  const uintptr_t previous = layout_.exchange(reinterpret_cast<uintptr_t>(layout.release()));
  // A taken layout belongs to the encode that holds it from now on.
  if (previous != 0 && (previous & kTaken) == 0) delete reinterpret_cast<VideoCompositingLayout*>(previous);
}

bool SeiEncoder::encode(std::vector<unsigned char>& out) {
  uintptr_t word = layout_.load();
  // Take the layout; another encode holding it counts as nothing to send now.
  do {
    if (word == 0 || (word & kTaken) != 0) return false;
  } while (!layout_.compare_exchange_weak(word, word | kTaken));
  auto* layout = reinterpret_cast<VideoCompositingLayout*>(word);
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  layout->__set_ts(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
  const bool encoded = do_encode(*layout, out);
  uintptr_t taken = word | kTaken;
  // Give it back unless a setSeiInfo or clear replaced it meanwhile.
  if (!layout_.compare_exchange_strong(taken, word)) delete layout;
  return encoded;
}

bool SeiEncoder::do_encode(VideoCompositingLayout& layout, std::vector<unsigned char>& out) {
  auto buffer = std::make_shared<TMemoryBuffer>();
  TCompactProtocolT<TMemoryBuffer> protocol(buffer);
  try {
    if (layout.write(&protocol) == 0) return false;
    protocol.getTransport()->flush();
  } catch (const apache::thrift::TException&) {
    return false;
  }
  uint8_t* bytes = nullptr;
  uint32_t size = 0;
  buffer->getBuffer(&bytes, &size);
  // A total length past the 16-bit field could not be told to the reader.
  if (size == 0 || size > kMaxLayoutBytes) return false;
  const size_t total = size + kHeaderSize;
  out.resize(total);
  out[0] = static_cast<unsigned char>(total & 0xFF);
  out[1] = static_cast<unsigned char>(total >> 8);
  out[2] = kVersion;
  out[3] = 0;
  std::memcpy(out.data() + kHeaderSize, bytes, size);
  return true;
}

bool SeiEncoder::decode(const unsigned char* data, size_t size, VideoCompositingLayout& out) {
  if (data == nullptr || size < kHeaderSize) return false;
  const size_t length = static_cast<size_t>(data[0]) | (static_cast<size_t>(data[1]) << 8);
  if (length != size || data[2] != kVersion) return false;
  // The buffer only observes the bytes; the reader never writes through it.
  auto buffer = std::make_shared<TMemoryBuffer>(const_cast<uint8_t*>(data + kHeaderSize),
                                                static_cast<uint32_t>(size - kHeaderSize));
  // No string or list inside a payload can be longer than the payload.
  TCompactProtocolT<TMemoryBuffer> protocol(buffer, static_cast<int32_t>(kMaxLayoutBytes),
                                            static_cast<int32_t>(kMaxLayoutBytes));
  out = VideoCompositingLayout();
  try {
    return out.read(&protocol) != 0;
  } catch (const apache::thrift::TException&) {
    return false;
  }
}

std::vector<uint8_t> SeiEncoder::encode() {
  std::vector<unsigned char> out;
  if (!encode(out)) return {};
  return out;
}

}  // namespace rtc
}  // namespace tavix
