// Back to back with the capture side's own cameras in front of A: the
// synthetic camera (moving bars with the picture number in a cell code) and
// a file-backed camera playing a Y4M stream of such pictures. B reads the
// number from each rendered picture: the order holds and the quality with it.
// These runs are the ones to repeat under the thread sanitizer.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "chat_engine/video_engine/tests/video_engine_call_support.h"
#include "platform/avfoundation/camera_source.h"

namespace tavix {
namespace media {
namespace testing {
namespace {

// NV12 planes (packed rows) into an I420 frame.
void Nv12ToFrame(const uint8_t* y, const uint8_t* uv, int width, int height, TavixRTC::I420VideoFrame* frame) {
  const int cw = (width + 1) / 2, ch = (height + 1) / 2, uvStride = cw * 2;
  std::vector<uint8_t> u(static_cast<size_t>(cw) * ch), v(u.size());
  for (int r = 0; r < ch; ++r) {
    for (int c = 0; c < cw; ++c) {
      u[static_cast<size_t>(r) * cw + c] = uv[r * uvStride + 2 * c];
      v[static_cast<size_t>(r) * cw + c] = uv[r * uvStride + 2 * c + 1];
    }
  }
  frame->CreateFrame(width * height, y, cw * ch, u.data(), cw * ch, v.data(), width, height, width, cw, cw);
}

int ReadCode(const TavixRTC::I420VideoFrame& frame, int frames) {
  const int64_t n = platform::ReadFrameNumber(frame.buffer(TavixRTC::kYPlane), frame.stride(TavixRTC::kYPlane),
                                              frame.width(), frame.height());
  return n >= 1 && n <= frames ? static_cast<int>(n) : -1;
}

CallCamera FromSource(std::shared_ptr<platform::CameraSource> source) {
  CallCamera camera;
  camera.paint = [source](int n, int width, int height, TavixRTC::I420VideoFrame* frame) {
    const int uvStride = ((width + 1) / 2) * 2;
    std::vector<uint8_t> y(static_cast<size_t>(width) * height), uv(static_cast<size_t>(uvStride) * ((height + 1) / 2));
    source->Render(n, width, height, y.data(), width, uv.data(), uvStride);
    Nv12ToFrame(y.data(), uv.data(), width, height, frame);
  };
  camera.read = ReadCode;
  return camera;
}

// A Y4M stream of |count| synthetic pictures, picture i showing number i.
std::string SyntheticY4m(int count, int width, int height) {
  std::string out = "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) + " F15:1 Ip A1:1 C420\n";
  for (int i = 0; i < count; ++i) {
    const platform::Nv12Image image = platform::MakeSyntheticFrame(i, width, height);
    TavixRTC::I420VideoFrame frame;
    Nv12ToFrame(image.y.data(), image.uv.data(), width, height, &frame);
    out += "FRAME\n";
    for (int p = 0; p < 3; ++p) {
      const auto plane = static_cast<TavixRTC::PlaneType>(p);
      const int w = p == 0 ? width : (width + 1) / 2, h = p == 0 ? height : (height + 1) / 2;
      for (int r = 0; r < h; ++r) out.append(reinterpret_cast<const char*>(frame.buffer(plane) + r * frame.stride(plane)), w);
    }
  }
  return out;
}

struct CameraCase {
  const char* name;
  bool file;
  bool standard;
};

class VideoEngineCamera : public ::testing::TestWithParam<CameraCase> {};

TEST_P(VideoEngineCamera, RendersInOrderAtQuality) {
  const CameraCase& c = GetParam();
  constexpr int kSeconds = 10, kFps = 15;
  std::shared_ptr<platform::CameraSource> source;
  if (c.file) {
    // One more picture than the call takes: picture n is the file's n.
    const std::string bytes = SyntheticY4m(kSeconds * kFps + 1, 640, 360);
    platform::Y4mVideo video;
    std::string error;
    ASSERT_TRUE(platform::ParseY4m(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &video, &error))
        << error;
    source = platform::Y4mCameraSource::FromVideo(std::move(video));
  } else {
    source = std::make_shared<platform::SyntheticCameraSource>();
  }
  ASSERT_NE(nullptr, source);
  CallOptions o;
  o.standard = c.standard;
  o.seconds = kSeconds;
  o.fps = kFps;
  o.seed = 61;
  o.camera = FromSource(source);
  const CallResult r = RunCall(o);
  int unread = 0;
  for (int n : r.numbers) unread += n < 0;
  printf("%s: %zu of %d frames rendered (%d encoded), %d unread, PSNR %.2f dB\n", c.name, r.numbers.size(), r.frames,
         r.encodedAtA, unread, MeanPsnr(r.psnrs));
  EXPECT_EQ(0, unread);
  // Every picture reaches the renderer once: a repeat (the first picture came
  // twice when the FEC decoder was reset between its data and parity packets)
  // or a number going back fails.
  int repeats = 0, back = 0;
  for (size_t k = 1; k < r.numbers.size(); ++k) {
    repeats += r.numbers[k] == r.numbers[k - 1];
    back += r.numbers[k] < r.numbers[k - 1];
  }
  printf("  %d repeated pictures\n", repeats);
  EXPECT_EQ(0, back);
  EXPECT_EQ(0, repeats);
  // In custom mode the encoder paces below the camera while the back channel
  // starts (its floor rate, oversize drops, frame-rate adaptation): every
  // frame it encodes must render. The standard mode encodes every frame.
  const int expected = c.standard ? r.frames : r.encodedAtA;
  EXPECT_GT(r.encodedAtA, 0);
  EXPECT_GE(static_cast<double>(r.numbers.size()), InTime(0.99) * expected);
  EXPECT_GE(MeanPsnr(r.psnrs), 32.0);
}

INSTANTIATE_TEST_SUITE_P(Sources, VideoEngineCamera,
                         ::testing::Values(CameraCase{"synthetic camera, custom VP8", false, false},
                                           CameraCase{"synthetic camera, standard VP8", false, true},
                                           CameraCase{"Y4M file camera, custom VP8", true, false}),
                         [](const ::testing::TestParamInfo<CameraCase>& info) {
                           return std::string(info.param.file ? "File" : "Synthetic") +
                                  (info.param.standard ? "Standard" : "Custom");
                         });

}  // namespace
}  // namespace testing
}  // namespace media
}  // namespace tavix
