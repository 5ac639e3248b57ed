// A layout payload carried on a real libx264 I frame the way the sender
// carries it: the parser finds it again, libavcodec decodes the frame
// without a complaint to the same pictures, and libavcodec's own bitstream
// tracer names one SEI message of type 100 with the payload's size.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavutil/log.h>
}

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "modules/video_coding/h264/parser_h264.h"
#include "modules/video_coding/tests/real_streams.h"
#include "sdk/rtc/call/sei/sei_encoder.h"

namespace tavix {
namespace rtc {
namespace {

using Bytes = std::vector<uint8_t>;

// libavcodec's log lines while it lives: its level and text.
class AvLog {
 public:
  AvLog() {
    std::lock_guard<std::mutex> lock(mutex());
    current() = this;
    av_log_set_level(AV_LOG_TRACE);
    av_log_set_callback(&AvLog::take);
  }
  ~AvLog() {
    av_log_set_callback(av_log_default_callback);
    av_log_set_level(AV_LOG_INFO);
    std::lock_guard<std::mutex> lock(mutex());
    current() = nullptr;
  }
  std::vector<std::pair<int, std::string>> lines() {
    std::lock_guard<std::mutex> lock(mutex());
    return lines_;
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static AvLog*& current() {
    static AvLog* log = nullptr;
    return log;
  }
  static void take(void* avcl, int level, const char* format, va_list args) {
    char text[1024];
    int print_prefix = 0;
    av_log_format_line2(avcl, level, format, args, text, sizeof(text), &print_prefix);
    std::lock_guard<std::mutex> lock(mutex());
    if (current() != nullptr) current()->lines_.emplace_back(level, text);
  }
  std::vector<std::pair<int, std::string>> lines_;
};

// The tracer's lines for each access unit of a stream.
std::vector<std::vector<std::string>> TraceHeaders(const std::vector<Bytes>& units) {
  std::vector<std::vector<std::string>> result;
  const AVBitStreamFilter* filter = av_bsf_get_by_name("trace_headers");
  EXPECT_NE(filter, nullptr);
  if (filter == nullptr) return result;
  AVBSFContext* context = nullptr;
  EXPECT_EQ(av_bsf_alloc(filter, &context), 0);
  context->par_in->codec_id = AV_CODEC_ID_H264;
  context->par_in->codec_type = AVMEDIA_TYPE_VIDEO;
  EXPECT_EQ(av_bsf_init(context), 0);
  AVPacket* packet = av_packet_alloc();
  AVPacket* out = av_packet_alloc();
  for (const Bytes& au : units) {
    AvLog log;
    av_new_packet(packet, static_cast<int>(au.size()));
    std::copy(au.begin(), au.end(), packet->data);
    EXPECT_EQ(av_bsf_send_packet(context, packet), 0);
    EXPECT_EQ(av_bsf_receive_packet(context, out), 0);
    av_packet_unref(out);
    std::vector<std::string> lines;
    for (const auto& line : log.lines()) {
      EXPECT_GT(line.first, AV_LOG_WARNING) << line.second;
      lines.push_back(line.second);
    }
    result.push_back(lines);
  }
  av_packet_free(&out);
  av_packet_free(&packet);
  av_bsf_free(&context);
  return result;
}

// The (type, size) of every SEI message the tracer lists, in order. Its
// lines end in "= value"; a type or size of 255 or more is coded as 0xFF
// bytes (ff_byte) before its last byte.
std::vector<std::pair<long, long>> SeiMessages(const std::vector<std::string>& lines) {
  std::vector<std::pair<long, long>> messages;
  const std::regex pattern("\\b(ff_byte|last_payload_type_byte|last_payload_size_byte)\\b.*= *([0-9]+)\\s*$");
  long pending = 0, type = -1;
  for (const std::string& line : lines) {
    std::smatch m;
    if (!std::regex_search(line, m, pattern)) continue;
    const long value = std::stol(m[2].str());
    if (m[1] == "ff_byte") {
      pending += value;
    } else if (m[1] == "last_payload_type_byte") {
      type = pending + value;
      pending = 0;
    } else {
      messages.emplace_back(type, pending + value);
      pending = 0;
    }
  }
  return messages;
}

protocol::CmdSeiLayout FourRegions() {
  protocol::CmdSeiLayout cmd;
  cmd.canvasWidth = 640;
  cmd.canvasHeight = 360;
  cmd.backgroundColor = "#FF8000";
  // Long enough that the message's size needs more than one byte.
  cmd.appData = "layout of the host " + std::string(300, 'h');
  for (uint32_t uid = 1; uid <= 4; ++uid) {
    protocol::PSeiRegion r;
    r.uid = uid;
    r.x = 0.5 * ((uid - 1) % 2);
    r.y = 0.5 * ((uid - 1) / 2);
    r.width = 0.5;
    r.height = 0.5;
    r.alpha = 1;
    r.renderMode = 1;
    cmd.regions.push_back(r);
  }
  return cmd;
}

TEST(SeiH264, LayoutOnAnX264IFrameIsFoundDecodedAndTraced) {
  h264_test::EncoderSettings settings;
  settings.frames = 3;
  std::vector<Bytes> units = h264_test::EncodeWithX264(settings);
  ASSERT_EQ(units.size(), 3u);

  SeiEncoder encoder;
  encoder.setSeiInfo(FourRegions());
  Bytes payload;
  ASSERT_TRUE(encoder.encode(payload));
  ASSERT_GT(payload.size(), 255u);

  ParserH264 sender;
  sender.target_width = settings.width;
  std::vector<Bytes> written;
  for (size_t i = 0; i < units.size(); ++i) {
    const Bytes& au = units[i];
    ASSERT_EQ(sender.ParseHead(au.data(), static_cast<int>(au.size())), kH264Ok);
    if (i == 0) {
      ASSERT_EQ(sender.GetSliceType(), kSliceI);
      sender.SetMmString(reinterpret_cast<const char*>(payload.data()), static_cast<unsigned>(payload.size()));
    }
    Bytes out(2 * au.size() + payload.size() * 3 / 2 + ParserH264::kSeiInfoGrowth);
    unsigned length = sender.AddSeiInfo(out.data(), au.data(), static_cast<unsigned>(au.size()),
                                        static_cast<unsigned>(i));
    ASSERT_GT(length, 0u);
    out.resize(length);
    written.push_back(out);
  }

  // The receiving parser hands the payload out whole, once.
  ParserH264 receiver;
  ASSERT_EQ(receiver.ParseHead(written[0].data(), static_cast<int>(written[0].size())), kH264Ok);
  std::vector<char> found(payload.size() + 16);
  int n = receiver.GetMmString(found.data(), static_cast<int>(found.size()));
  ASSERT_EQ(n, static_cast<int>(payload.size()));
  EXPECT_EQ(Bytes(found.begin(), found.begin() + n), payload);
  sei::VideoCompositingLayout layout;
  EXPECT_TRUE(SeiEncoder::decode(reinterpret_cast<const unsigned char*>(found.data()), static_cast<size_t>(n), layout));
  EXPECT_EQ(layout.regions.size(), 4u);

  // libavcodec decodes the written stream to the same pictures, without one
  // warning or error.
  std::vector<h264_test::DecodedFrame> original, carried;
  ASSERT_TRUE(h264_test::DecodeWithAvcodec(units, &original));
  {
    AvLog log;
    ASSERT_TRUE(h264_test::DecodeWithAvcodec(written, &carried));
    for (const auto& line : log.lines()) EXPECT_GT(line.first, AV_LOG_WARNING) << line.second;
  }
  ASSERT_EQ(original.size(), carried.size());
  for (size_t i = 0; i < original.size(); ++i) EXPECT_EQ(original[i].hash, carried[i].hash) << i;

  // The tracer: among the SEI messages of the I frame, one of type 100 whose
  // size is the payload's; none on the other frames.
  std::vector<std::vector<std::string>> traced = TraceHeaders(written);
  ASSERT_EQ(traced.size(), written.size());
  int messages_of_100 = 0;
  for (const auto& message : SeiMessages(traced[0])) {
    if (message.first != 100) continue;
    ++messages_of_100;
    EXPECT_EQ(message.second, static_cast<long>(payload.size()));
  }
  EXPECT_EQ(messages_of_100, 1);
  for (size_t i = 1; i < traced.size(); ++i) {
    for (const auto& message : SeiMessages(traced[i])) EXPECT_NE(message.first, 100) << i;
  }
}

}  // namespace
}  // namespace rtc
}  // namespace tavix
