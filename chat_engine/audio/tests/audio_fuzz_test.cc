// Seeded fuzz-style runs of the libFuzzer drivers, and of the pipeline's
// geometry, under the test binary (and its sanitizer builds).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "chat_engine/audio/tests/audio_fuzz_drivers.h"
#include "chat_engine/pipeline/pipeline_manager.h"

namespace tavix {
namespace media {
namespace test {
namespace {

// Builds one random JSON value by recursion. From depth 3 the draw is limited to the first five
// cases, which are scalars, so at most three containers nest and the recursion ends.
std::string RandomJson(std::mt19937& rng, int depth = 0) {
  switch (rng() % (depth > 2 ? 5 : 7)) {
    case 0:
      return std::to_string(static_cast<int>(rng()));
    case 1:
      return rng() % 2 ? "true" : "false";
    case 2:
      return "\"" + std::string(rng() % 40, static_cast<char>('a' + rng() % 26)) + "\"";
    case 3:
      // A draw above roughly 1.8e8 overflows double and prints as inf, which is not valid JSON;
      // smaller nonzero draws print as more than 300 digits.
      return std::to_string(static_cast<double>(rng()) * 1e300);
    case 4:
      return "null";
    case 5: {
      static const char* names[] = {"interval", "smooth", "filePath", "cycle", "loopback", "replace", "file",
                                    "loop", "sampleRate", "channelCnt", "mode", "samplesPerCall",
                                    "audioJitter", "videoJitter", "uid", "videoReceived"};
      std::string s = "{";
      const int n = rng() % 6;
      for (int i = 0; i < n; ++i) {
        if (i) s += ",";
        // Names are drawn with replacement, so one object can hold the same key twice.
        s += "\"" + std::string(names[rng() % 16]) + "\":" + RandomJson(rng, depth + 1);
      }
      return s + "}";
    }
    default:
      return "[" + RandomJson(rng, depth + 1) + "]";
  }
}

TEST(AudioFuzz, ObserverValuesOfEveryKindOnEveryKey) {
  std::mt19937 rng(48);
  const size_t keys = AudioObserverTable().size();
  for (int i = 0; i < 600; ++i) {
    std::string value = RandomJson(rng);
    // The second byte is only 0 or 1, so the driver sends the text either as bare JSON or as a
    // quoted string; its other two branches are not reached from here.
    std::vector<uint8_t> bytes = {static_cast<uint8_t>(i % keys), static_cast<uint8_t>(rng() % 2 ? 0 : 1)};
    bytes.insert(bytes.end(), value.begin(), value.end());
    DriveAudioParameters(bytes.data(), bytes.size());
  }
}

TEST(AudioFuzz, PacketsIntoACallingWrapper) {
  std::mt19937 rng(2100);
  for (int i = 0; i < 200; ++i) {
    // The two control bytes are always present, so the driver does not return early; the payload
    // runs from 0 to 2100 bytes.
    std::vector<uint8_t> bytes(2 + rng() % 2101);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    // Forcing the low two bits to 3 selects the driver's packet branch while the upper six stay
    // random: 0x41 becomes 0x43, and 67 % 4 is 3.
    bytes[1] = static_cast<uint8_t>((bytes[1] & ~3u) | 3u);
    DriveAudioParameters(bytes.data(), bytes.size());
  }
}

TEST(AudioFuzz, StreamingReports) {
  std::mt19937 rng(144);
  for (int i = 0; i < 500; ++i) {
    // The announced user count is drawn apart from the number of lines below, so the two usually
    // disagree; one time in three it can be any 32-bit value.
    std::string report = " users: " + std::to_string(rng() % 3 ? rng() % 70 : rng()) + "\n";
    const int lines = rng() % 70;
    for (int l = 0; l < lines; ++l) {
      report += " size " + std::to_string(static_cast<int>(rng())) + " x " + std::to_string(rng() % 2000) +
                " rendered " + std::to_string(static_cast<int>(rng())) + " high " + std::to_string(rng() % 3) +
                " vedio " + std::to_string(rng() % 2000) + " x " + std::to_string(static_cast<int>(rng())) +
                " uid " + std::to_string(rng() % 5) + " connected " + std::to_string(rng() % 2) + " \n";
    }
    if (rng() % 4) {
      report += " bpscfg " + std::to_string(static_cast<int>(rng())) + " fpscfg " +
                std::to_string(static_cast<int>(rng())) + " sizecfg " + std::to_string(static_cast<int>(rng())) +
                " x " + std::to_string(static_cast<int>(rng())) + " \n";
    }
    if (rng() % 8 == 0) report[rng() % report.size()] = static_cast<char>(rng());
    // The report opens with a space (32), so unless the byte above replaced it, the driver's first
    // run gets a duration of 3200.
    DriveStreamingReport(reinterpret_cast<const uint8_t*>(report.data()), report.size());
  }
}

// Counts the frames that reach the destination and checks each is at least 2x2. The test rewrites
// the size and server fields between deliveries.
class SinkDestination : public PipelineDestination {
 public:
  void GetSendCodecSize(int* w, int* h) override {
    *w = width;
    *h = height;
  }
  bool ServerMode() override { return server; }
  int DeliverFrame(int, TavixRTC::I420VideoFrame& f, int, void*) override {
    EXPECT_GE(f.width(), 2);
    EXPECT_GE(f.height(), 2);
    ++frames;
    return 0;
  }
  int width = 640, height = 360, frames = 0;
  bool server = false;
};

// The buffer always holds what the geometry claims (the source's promise);
// the crops, sizes, rotation and encoder shape are anything.
TEST(AudioFuzz, DeliverGeometry) {
  std::mt19937 rng(143);
  SinkDestination dest;
  PipelineManager m;
  m.SetDest(&dest);
  int delivered = 0;
  for (int i = 0; i < 1500; ++i) {
    const int w = static_cast<int>(rng() % 300) - 10, h = static_cast<int>(rng() % 300) - 10;
    // One crop in four ranges from -50 to 349 and can be negative or exceed the frame; the others
    // stay within 0 to 19.
    auto crop = [&] { return rng() % 4 == 0 ? static_cast<int>(rng() % 400) - 50 : static_cast<int>(rng() % 20); };
    const int l = crop(), t = crop(), r = crop(), b = crop();
    dest.width = static_cast<int>(rng() % 1300);
    dest.height = static_cast<int>(rng() % 800);
    dest.server = rng() % 2;
    const int format = static_cast<int>(rng() % 11);
    // Sized from the uncropped frame, widened before multiplying: 100 x 50 gives 20016 bytes. A
    // zero or negative side still gets a 16-byte buffer.
    const size_t size = w > 0 && h > 0 ? static_cast<size_t>(w) * h * 4 + 16 : 16;
    std::vector<uint8_t> buffer(size, static_cast<uint8_t>(i));
    const int before = dest.frames;
    PipelineManager::Deliver(&m, buffer.data(), w, h, l, t, r, b, static_cast<int>(rng() % 4) * 90, i, format);
    delivered += dest.frames - before;
  }
  // The sink's checks run only on delivered frames, so without this floor the test would pass even
  // if every geometry were rejected.
  EXPECT_GT(delivered, 100);
}

}  // namespace
}  // namespace test
}  // namespace media
}  // namespace tavix
