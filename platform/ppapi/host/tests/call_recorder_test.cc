// The call recorder reads the frame numbers and the picture quality of the
// presented area where the renderer drew each stream.
#include "platform/ppapi/host/call_recorder.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/avfoundation/camera_source.h"
#include "tests/support/temp_dir.h"

namespace {

uint8_t Clamp(double v) { return static_cast<uint8_t>(std::lround(std::min(255.0, std::max(0.0, v)))); }

// Synthetic frame |n| of |w| x |h| drawn as the renderer's shader does
// (video-range BT.601) at (x0, y0) of |p|, mirrored for the preview.
void Draw(ppapi_host::Picture* p, int64_t n, int w, int h, int x0, int y0, bool mirrored,
          const platform::SyntheticLook& look = {}) {
  const platform::Nv12Image f = platform::MakeSyntheticFrame(n, w, h, look);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int sx = mirrored ? w - 1 - x : x;
      const double Y = 1.164383 * (f.y[static_cast<size_t>(y) * w + sx] - 16);
      const uint8_t* uv = &f.uv[static_cast<size_t>(y / 2) * f.uv_stride() + (sx / 2) * 2];
      const double u = uv[0] - 128, v = uv[1] - 128;
      uint8_t* px = &p->rgb[(static_cast<size_t>(y0 + y) * p->width + x0 + x) * 3];
      px[0] = Clamp(Y + 1.596027 * v);
      px[1] = Clamp(Y - 0.391762 * u - 0.812969 * v);
      px[2] = Clamp(Y + 2.017234 * u);
    }
  }
}

struct Row {
  long long number = -1;
  double psnr = -1;
  long long mark = -1;
};

std::vector<Row> ReadRows(const std::string& path, bool with_psnr) {
  std::vector<Row> rows;
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    Row r;
    long long ms = 0;
    if (with_psnr) {
      if (std::sscanf(line.c_str(), "%lld,%lld,%lf,%lld", &ms, &r.number, &r.psnr, &r.mark) < 2) continue;
    } else if (std::sscanf(line.c_str(), "%lld,%lld", &ms, &r.number) != 2) {
      continue;
    }
    rows.push_back(r);
  }
  return rows;
}

// A CSV row's fields (none of the host's fields holds a comma).
std::vector<std::string> Fields(const std::string& row) {
  std::vector<std::string> out;
  size_t from = 0;
  for (size_t comma; (comma = row.find(',', from)) != std::string::npos; from = comma + 1) {
    out.push_back(row.substr(from, comma - from));
  }
  out.push_back(row.substr(from));
  return out;
}

struct Layout {
  const char* name;
  int video_w, video_h;  // both streams' size, drawn unscaled
  const char* remote_quad;
  const char* local_quad;
  int64_t mark;  // the remote camera's, or -1
};

// Frames 140-159 of every 160 have the pattern's black bar at the left edge
// (and part of the right): read from the non-black pixels alone, the picture
// looked 8 pixels narrower, its number misread and its PSNR about 20 dB.
TEST(CallRecorderTest, ReadsEachStreamWhereTheRendererDrewIt) {
  const Layout layouts[] = {
      {"filling each half", 640, 360, "left: -1.000000. right: 1.000000. top: 1.000000. bottom: 0.000000.",
       "left: -1.000000. right: 1.000000. top: 0.000000. bottom: -1.000000.", -1},
      {"marked", 640, 360, "left: -1.000000. right: 1.000000. top: 1.000000. bottom: 0.000000.",
       "left: -1.000000. right: 1.000000. top: 0.000000. bottom: -1.000000.", 22},
      {"centred with margins", 320, 180, "left: -0.500000. right: 0.500000. top: 0.750000. bottom: 0.250000.",
       "left: -0.500000. right: 0.500000. top: -0.250000. bottom: -0.750000.", -1},
  };
  const int64_t numbers[] = {10, 139, 140, 141, 150, 159, 160, 301};
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.name);
    const std::string dir = kolvane::test::MakeTempDir("call-recorder.");
    {
      ppapi_host::CallRecorder recorder(dir, "a");
      ASSERT_TRUE(recorder.ok());
      recorder.Console(l.remote_quad);
      recorder.Console(l.local_quad);
      for (int64_t n : numbers) {
        ppapi_host::Picture p;
        p.width = 640;
        p.height = 720;
        p.rgb.assign(static_cast<size_t>(p.width) * p.height * 3, 0);
        const int x0 = (640 - l.video_w) / 2, y0 = (360 - l.video_h) / 2;
        platform::SyntheticLook look;
        look.mark = l.mark;
        Draw(&p, n, l.video_w, l.video_h, x0, y0, false, look);
        Draw(&p, n + 1000, l.video_w, l.video_h, x0, 360 + y0, true);
        recorder.Picture(p);
      }
    }
    const std::vector<Row> rendered = ReadRows(dir + "/a_rendered_frames.csv", true);
    const std::vector<Row> sent = ReadRows(dir + "/a_sent_frames.csv", false);
    ASSERT_EQ(rendered.size(), std::size(numbers));
    ASSERT_EQ(sent.size(), std::size(numbers));
    for (size_t i = 0; i < std::size(numbers); ++i) {
      EXPECT_EQ(rendered[i].number, numbers[i]);
      EXPECT_GE(rendered[i].psnr, 40) << "frame " << numbers[i];
      EXPECT_EQ(rendered[i].mark, l.mark);
      EXPECT_EQ(sent[i].number, numbers[i] + 1000);
    }
    kolvane::test::RemoveTree(dir);
  }
}

// The CPU apart by thread: a busy thread of the engine's that ended before the
// call's end still counts, up to the recorder's last once-a-second look, in
// the engine's share, and the shares add up to no more than the process used.
TEST(CallRecorderTest, CpuApartByThreadKeepsAThreadThatEndedEarly) {
  const std::string dir = kolvane::test::MakeTempDir("call-recorder.");
  {
    ppapi_host::CallRecorder recorder(dir, "a");
    ASSERT_TRUE(recorder.ok());
    std::atomic<bool> stop{false};
    std::thread busy([&stop] {
      pthread_setname_np(pthread_self(), "EngineBusy");
      volatile uint64_t x = 0;
      while (!stop.load()) x = x + 1;
    });
    // Until the first once-a-second look has been made, with the thread busy.
    const std::string stats = dir + "/a_stats.csv";
    for (;;) {
      recorder.Tick();
      std::ifstream rows(stats);
      if (std::count(std::istreambuf_iterator<char>(rows), std::istreambuf_iterator<char>(), '\n') > 0) break;
      std::this_thread::yield();
    }
    stop = true;
    busy.join();
    recorder.Finish(ppapi_host::MonotonicMs() - 2000);
  }
  std::ifstream parts(dir + "/a_cpu_threads.txt");
  double main_s = -1, rasteriser_s = -1, engine_s = -1, seconds = -1;
  ASSERT_TRUE(parts >> main_s >> rasteriser_s >> engine_s >> seconds);
  std::ifstream whole(dir + "/a_cpu.txt");
  double utime = 0, stime = 0;
  ASSERT_TRUE(whole >> utime >> stime);
  EXPECT_GT(engine_s, 0.02);  // the busy thread ran for about a second
  EXPECT_EQ(0, rasteriser_s);
  EXPECT_GE(main_s, 0);
  EXPECT_LE(main_s + engine_s, utime + stime + 0.05);
  EXPECT_NEAR(2.0, seconds, 1.0);
  kolvane::test::RemoveTree(dir);
}

// Threads that end while the recorder reads the CPU of each: a thread's file
// read after its thread ended fails (ESRCH) and is passed over; the host
// lives on (the C++ file buffer threw from inside a stream iterator there
// and ended a host whose engine made a thread per user of a hostile member).
TEST(CallRecorderTest, ThreadsEndingWhileTheirCpuIsReadLeaveTheHostRunning) {
  const std::string dir = kolvane::test::MakeTempDir("call-recorder.");
  {
    ppapi_host::CallRecorder recorder(dir, "a");
    ASSERT_TRUE(recorder.ok());
    std::atomic<bool> stop{false};
    std::atomic<int> made{0};
    std::vector<std::thread> churn;
    for (int i = 0; i < 4; ++i) {
      churn.emplace_back([&] {
        while (!stop.load()) {
          std::thread([] {}).join();
          made.fetch_add(1);
        }
      });
    }
    // Each pass lists the threads and reads each one's file.
    for (int pass = 0; pass < 300 || made.load() < 2000; ++pass) {
      recorder.Finish(ppapi_host::MonotonicMs() - 1000);
    }
    stop = true;
    for (std::thread& t : churn) t.join();
    std::printf("%d threads came and went during the reads\n", made.load());
  }
  std::ifstream parts(dir + "/a_cpu_threads.txt");
  double main_s = -1;
  EXPECT_TRUE(parts >> main_s);
  kolvane::test::RemoveTree(dir);
}

// An event carries the time its line was logged, not the time the host's loop
// read it: lines logged while a long task held the main thread are read
// together later, and each keeps its own time.
TEST(CallRecorderTest, EventsCarryTheTimeTheirLineWasLogged) {
  const std::string dir = kolvane::test::MakeTempDir("call-recorder.");
  const int64_t logged = ppapi_host::MonotonicMs() - 480;
  {
    ppapi_host::CallRecorder recorder(dir, "a");
    ASSERT_TRUE(recorder.ok());
    testing::internal::CaptureStdout();
    recorder.Console("Channel (demo) joined. uid (11).", logged);
    recorder.Console("User joined: (22).", logged + 130);
    recorder.Console("EngineInstance::onFirstRemoteAudioFrame() from (22)", logged + 131);
    recorder.Console("EngineInstance::onFirstRemoteVideoDecoded() called.", logged + 400);
    testing::internal::GetCapturedStdout();
  }
  std::ifstream in(dir + "/a_events.csv");
  std::map<std::string, long long> at;
  for (std::string row; std::getline(in, row);) {
    const size_t comma = row.find(',');
    if (comma == std::string::npos) continue;
    at[row.substr(0, comma)] = std::atoll(row.c_str() + comma + 1);
  }
  EXPECT_EQ(logged, at["joined"]);
  EXPECT_EQ(logged + 130, at["user_joined"]);
  EXPECT_EQ(logged + 131, at["first_audio_decoded"]);
  EXPECT_EQ(logged + 400, at["first_video_decoded"]);
  kolvane::test::RemoveTree(dir);
}

// Each second's line says what the engine told since the last one, each
// figure once: waiting before the first statistics, no rates from the first
// (they measure nothing yet), "no new statistics" in the second between two
// (they come every 2 s), and the audio grade with its scale.
TEST(CallRecorderTest, EachSecondsLineTellsWhatTheEngineToldSinceTheLast) {
  const std::string dir = kolvane::test::MakeTempDir("call-recorder.");
  const std::string stats = dir + "/a_stats.csv";
  std::vector<std::string> printed;
  {
    ppapi_host::CallRecorder recorder(dir, "a");
    ASSERT_TRUE(recorder.ok());
    // One second's line: the recorder prints it once its second is over.
    size_t rows = 0;
    auto tick = [&] {
      for (;;) {
        recorder.Tick();
        std::ifstream in(stats);
        const auto n = static_cast<size_t>(
            std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
        if (n > rows) {
          rows = n;
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    };
    testing::internal::CaptureStdout();
    tick();
    recorder.Console("Stats: rtc duration (2) users (2) tx audio kbps (0) rx audio kbps (0) tx video kbps (0) "
                     "rx video kbps (0)");
    recorder.Console("Stats: audio quality uid (22) quality (2) delay (120) lost (3)");
    tick();
    tick();
    recorder.Console("Stats: rtc duration (4) users (2) tx audio kbps (30) rx audio kbps (31) tx video kbps (400) "
                     "rx video kbps (401)");
    recorder.Console("Stats: remote video uid (22) delay (5) width (640) height (360) kbps (350) fps (15)");
    tick();
    std::istringstream out(testing::internal::GetCapturedStdout());
    const std::string head = " s user a joining ";
    for (std::string line; std::getline(out, line);) {
      const size_t at = line.find(head);
      if (line.rfind("call: ", 0) == 0 && at != std::string::npos) printed.push_back(line.substr(at + head.size()));
    }
  }
  ASSERT_EQ(4u, printed.size());
  EXPECT_EQ("waiting for the engine's first statistics (they come every 2 s); drew 0 of the other's frames", printed[0]);
  EXPECT_EQ("bitrates waiting (measured from the second statistics on); loss after repair 3 %, jitter buffer 120 ms, "
            "audio quality 2 (1 excellent .. 5 very bad); drew 0 of the other's frames",
            printed[1]);
  EXPECT_EQ(0u, printed[2].rfind("no new statistics (the last came at ", 0)) << printed[2];
  EXPECT_NE(std::string::npos, printed[2].find(" s); drew 0 of the other's frames")) << printed[2];
  // The audio grade did not come again: it is not repeated as news.
  EXPECT_EQ("audio 30/31 kbit/s, video 400/401 kbit/s (send/receive); video received 15 fps 640x360; "
            "drew 0 of the other's frames",
            printed[3]);
  // Each row's last column names what came in its second, as the line does:
  // nothing, the grade without rates (the first rates measure nothing),
  // nothing, then the rates and the video.
  std::ifstream in(stats);
  std::vector<std::string> came;
  for (std::string row; std::getline(in, row);) came.push_back(Fields(row).at(13));
  EXPECT_EQ((std::vector<std::string>{"", "audio", "", "rates video"}), came);
  kolvane::test::RemoveTree(dir);
}

// The tactics' rows: each move is an event at the time its line was logged
// (the console shows it as it comes), every later second's line names the
// rows, the second the call moved to them and why, and so does each row of
// the statistics in its last four columns.
TEST(CallRecorderTest, EachSecondNamesTheRowsTheCallIsOn) {
  const std::string dir = kolvane::test::MakeTempDir("call-recorder.");
  const std::string stats = dir + "/a_stats.csv";
  std::string out;
  int64_t start = 0;
  {
    ppapi_host::CallRecorder recorder(dir, "a");
    ASSERT_TRUE(recorder.ok());
    start = ppapi_host::MonotonicMs();
    testing::internal::CaptureStdout();
    recorder.Console("Tactics: rows video (sendVideoMode) codec QELT frames 4 interleave 2 min_playout 300 ms: "
                     "loss 1 % in the status of uid 22",
                     start + 10);
    recorder.Console("Tactics: rows poor-device (poorDeviceLocal) codec ZUBE frames 6 interleave 2 min_playout 400 ms: "
                     "poor quality device",
                     start + 200);
    // The second's line, once its second is over.
    while (!std::ifstream(stats).good() || std::ifstream(stats).peek() == std::ifstream::traits_type::eof()) {
      recorder.Tick();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    out = testing::internal::GetCapturedStdout();
  }
  EXPECT_NE(std::string::npos, out.find("call: a: rows poor-device (poorDeviceLocal) codec ZUBE frames 6 interleave 2 "
                                        "min_playout 400 ms: poor quality device at "))
      << out;
  EXPECT_NE(std::string::npos, out.find("; on the poor-device rows (poorDeviceLocal) since ")) << out;
  EXPECT_NE(std::string::npos, out.find(" s: poor quality device\n")) << out;
  std::ifstream in(stats);
  std::string row;
  ASSERT_TRUE(std::getline(in, row));
  const std::vector<std::string> f = Fields(row);
  ASSERT_EQ(18u, f.size()) << row;
  EXPECT_EQ("poor-device", f[14]);
  EXPECT_EQ("poorDeviceLocal", f[15]);
  EXPECT_NEAR(0.2, std::atof(f[16].c_str()), 0.11);
  EXPECT_EQ("poor quality device", f[17]);
  std::ifstream events(dir + "/a_events.csv");
  int moves = 0;
  for (std::string e; std::getline(events, e);) moves += e.rfind("rows,", 0) == 0 ? 1 : 0;
  EXPECT_EQ(2, moves);
  kolvane::test::RemoveTree(dir);
}

}  // namespace
