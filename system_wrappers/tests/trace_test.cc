// The trace: line form, filtering, the two queues under load, files and rotation.
#include "system_wrappers/interface/trace.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/mach/mach.h"
#include "system_wrappers/interface/sleep.h"
#include "system_wrappers/interface/thread_wrapper.h"
#include "system_wrappers/source/trace_impl.h"
#include "system_wrappers/source/trace_posix.h"
#include "system_wrappers/tests/test_files.h"
#include "system_wrappers/tests/trace_line.h"

namespace TavixRTC {
namespace {

using testing_files::Exists;
using testing_files::ReadFile;
using testing_files::SplitLines;
using testing_files::TempDir;
using testing_files::WriteFile;

// Collects what the writer hands to the callback; can hold the writer in its
// first Print to show what happens while nobody empties the queue.
class CollectingCallback : public TraceCallback {
 public:
  struct Line {
    TraceLevel level;
    std::string text;
    int length;
  };

  void Print(TraceLevel level, const char* message, int length) override {
    std::unique_lock<std::mutex> lock(mutex_);
    lines_.push_back({level, message, length});
    if (hold_first_ && lines_.size() == 1) {
      held_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return !hold_first_; });
    }
  }
  void HoldFirst() { hold_first_ = true; }
  void WaitUntilHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return held_; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_first_ = false;
    changed_.notify_all();
  }
  // Lines whose text contains |marker|.
  std::vector<Line> Matching(const std::string& marker) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Line> out;
    for (const Line& l : lines_) {
      if (l.text.find(marker) != std::string::npos) out.push_back(l);
    }
    return out;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Line> lines_;
  bool hold_first_ = false;
  bool held_ = false;
};

class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_filter_ = Trace::level_filter_;
    Trace::level_filter_ = kTraceAll;
    Trace::CreateTrace();
  }
  void TearDown() override {
    Trace::SetTraceCallback(nullptr);
    Trace::ReturnTrace();
    Trace::level_filter_ = saved_filter_;
  }
  // Empties the queue of what the writer's start left in it, so that a test
  // counts rows and places exactly.
  static void DrainQueue() {
    CollectingCallback drain;
    Trace::SetTraceCallback(&drain);
    // The writer traces its own start from its thread, possibly a little
    // after the trace was created: wait for that line too.
    for (int i = 0; i < 30000 && drain.Matching("Thread with name:Trace started").empty(); ++i) {
      Trace::Flush();
      if (drain.Matching("Thread with name:Trace started").empty()) SleepMs(1);
    }
    Trace::SetTraceCallback(nullptr);
  }
  // Lines of the file that carry |marker|.
  static std::vector<std::string> FileLines(const std::string& path, const std::string& marker) {
    std::vector<std::string> out;
    for (const std::string& l : SplitLines(ReadFile(path))) {
      if (l.find(marker) != std::string::npos) out.push_back(l);
    }
    return out;
  }
  static int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
  }

  int saved_filter_;
  TempDir dir_;
  // Outlives TearDown, which removes it from the trace before it is destroyed.
  CollectingCallback callback_;
};

TEST_F(TraceTest, LineHasTagTimeThreadIdAndText) {
  ASSERT_EQ(0, Trace::SetTraceCallback(&callback_));
  struct Case {
    TraceLevel level;
    const char* tag;
  };
  const Case cases[] = {{kTraceStateInfo, "INFO    "}, {kTraceWarning, "WARN    "},
                        {kTraceError, "ERROR   "},    {kTraceCritical, "FATAL   "},
                        {kTraceApiCall, "APICALL "},  {kTraceModuleCall, "MODCALL "},
                        {kTraceMemory, "MEMORY  "},   {kTraceTimer, "TIMER   "},
                        {kTraceStream, "STREAM  "},   {kTraceDebug, "DEBUG   "},
                        {kTraceInfo, "DBGINFO "},     {kTraceTerseInfo, "        "},
                        {static_cast<TraceLevel>(64), ""}};
  for (const Case& c : cases) {
    Trace::Add(c.level, kTraceVoice, 3, "form %d %s", c.level, "ok");
  }
  Trace::Flush();
  const std::vector<CollectingCallback::Line> lines = callback_.Matching("form ");
  ASSERT_EQ(std::size(cases), lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    const Case& c = cases[i];
    const std::string& text = lines[i].text;
    EXPECT_EQ(c.level, lines[i].level);
    testing_trace::TraceLine parsed;
    ASSERT_TRUE(testing_trace::ParseTraceLine(text, strlen(c.tag), &parsed)) << text;
    EXPECT_EQ(c.tag, parsed.tag);
    EXPECT_EQ(std::to_string(platform::CurrentThreadId()), parsed.thread_id);
    EXPECT_EQ("form " + std::to_string(c.level) + " ok", parsed.text);
    EXPECT_EQ(static_cast<int>(text.size()) + 1, lines[i].length);
  }
  // The first API-call line keeps its own delta, which starts at 0.
  testing_trace::TraceLine api;
  ASSERT_TRUE(testing_trace::ParseTraceLine(lines[4].text, 8, &api));
  EXPECT_EQ(0u, api.delta) << lines[4].text;
}

TEST_F(TraceTest, LongTextIsCutSoTheLineFits256Bytes) {
  ASSERT_EQ(0, Trace::SetTraceFile(dir_.File("trace.txt").c_str()));
  Trace::SetTraceCallback(&callback_);
  const std::string text = "cut:" + std::string(296, 'x');  // 300 characters
  Trace::Add(kTraceWarning, kTraceUtility, -1, "%s", text.c_str());
  Trace::Flush();
  const std::vector<CollectingCallback::Line> lines = callback_.Matching("cut:");
  ASSERT_EQ(1u, lines.size());
  const std::string& line = lines[0].text;
  const size_t header = line.find("cut:");
  EXPECT_EQ(256u - header - 3, line.size() - header);
  if (header == 38) {
    EXPECT_EQ(215u, line.size() - header);  // a 6-digit thread id
  }
  const std::string file = ReadFile(dir_.File("trace.txt"));
  EXPECT_NE(std::string::npos, file.find(line + "\n"));
  EXPECT_EQ(std::string::npos, file.find(line + "\n\n"));
}

TEST_F(TraceTest, FilterDropsLevelsOutsideTheMask) {
  Trace::SetTraceCallback(&callback_);
  Trace::level_filter_ = kTraceWarning | kTraceError;
  Trace::Add(kTraceStateInfo, kTraceVoice, 0, "filtered info");
  Trace::Add(kTraceWarning, kTraceVoice, 0, "filtered warning");
  Trace::Add(kTraceDebug, kTraceVoice, 0, "filtered debug");
  Trace::level_filter_ = 0;
  Trace::Add(kTraceError, kTraceVoice, 0, "filtered error");
  Trace::Flush();
  const auto lines = callback_.Matching("filtered");
  ASSERT_EQ(1u, lines.size());
  EXPECT_NE(std::string::npos, lines[0].text.find("filtered warning"));
}

TEST_F(TraceTest, PercentSignsInArgumentsStayText) {
  Trace::SetTraceCallback(&callback_);
  Trace::Add(kTraceStateInfo, kTraceVoice, 0, "pct %s", "100%d %s");
  Trace::Add(kTraceStateInfo, kTraceVoice, 0, nullptr);  // a null format gives an empty text
  Trace::Flush();
  const auto lines = callback_.Matching("pct ");
  ASSERT_EQ(1u, lines.size());
  EXPECT_NE(std::string::npos, lines[0].text.find("; pct 100%d %s"));
}

TEST_F(TraceTest, BurstFromSeveralThreadsKeepsEveryLineInOrder) {
  const std::string path = dir_.File("burst.txt");
  ASSERT_EQ(0, Trace::SetTraceFile(path.c_str(), 1, 0x40000));
  constexpr int kThreads = 4;
  constexpr int kLinesPerThread = 120;  // together less than one queue holds
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLinesPerThread; ++i) {
        Trace::Add(kTraceStateInfo, kTraceVoice, t, "burst t%d n%d", t, i);
      }
    });
  }
  for (auto& th : threads) th.join();
  Trace::Flush();
  std::vector<int> next(kThreads, 0);
  for (const std::string& line : FileLines(path, "burst t")) {
    int t = -1, n = -1;
    ASSERT_EQ(2, sscanf(line.c_str() + line.find("burst t"), "burst t%d n%d", &t, &n)) << line;
    ASSERT_GE(t, 0);
    ASSERT_LT(t, kThreads);
    EXPECT_EQ(next[t], n) << "thread " << t << " lost or reordered a line";
    next[t] = n + 1;
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(kLinesPerThread, next[t]);
  EXPECT_EQ(std::string::npos, ReadFile(path).find("WARNING MISSING TRACE MESSAGES"));
}

TEST_F(TraceTest, FullQueueDropsNewLinesAndMarksTheGap) {
  DrainQueue();
  const std::string path = dir_.File("full.txt");
  ASSERT_EQ(0, Trace::SetTraceFile(path.c_str(), 1, 0x100000));
  callback_.HoldFirst();
  Trace::SetTraceCallback(&callback_);
  Trace::Add(kTraceStateInfo, kTraceVoice, 0, "hold the writer");
  callback_.WaitUntilHeld();
  // The writer is busy with the other queue: 600 lines meet a queue of 500.
  for (int i = 0; i < 600; ++i) Trace::Add(kTraceStateInfo, kTraceVoice, 0, "full n%d", i);
  callback_.Release();
  Trace::Flush();
  const auto lines = callback_.Matching("full n");
  ASSERT_EQ(499u, lines.size());
  EXPECT_NE(std::string::npos, lines.back().text.find("full n498"));
  const auto warnings = callback_.Matching("WARNING MISSING TRACE MESSAGES");
  ASSERT_EQ(1u, warnings.size());
  EXPECT_EQ(kTraceWarning, warnings[0].level);
  EXPECT_EQ(31, warnings[0].length);
  const std::vector<std::string> file = FileLines(path, "full n");
  ASSERT_EQ(499u, file.size());
  const std::string text = ReadFile(path);
  EXPECT_NE(std::string::npos, text.find("full n498\nWARNING MISSING TRACE MESSAGES\n"));
}

TEST_F(TraceTest, WithoutSinkTheNewestQuarterIsKept) {
  DrainQueue();
  for (int i = 0; i < 600; ++i) Trace::Add(kTraceStateInfo, kTraceVoice, 0, "kept n%d", i);
  Trace::SetTraceCallback(&callback_);
  Trace::Flush();
  const auto lines = callback_.Matching("kept n");
  // Lines 375 to 498, the gap marker, then 499 to 599.
  ASSERT_EQ(124u + 101u, lines.size());
  EXPECT_NE(std::string::npos, lines.front().text.find("kept n375"));
  EXPECT_NE(std::string::npos, lines[123].text.find("kept n498"));
  EXPECT_NE(std::string::npos, lines[124].text.find("kept n499"));
  EXPECT_NE(std::string::npos, lines.back().text.find("kept n599"));
  EXPECT_EQ(1u, callback_.Matching("WARNING MISSING TRACE MESSAGES").size());
}

TEST_F(TraceTest, FileStartsWithHeadLinesAndRepeatsThemAfter1000Rows) {
  const std::string path = dir_.File("head.txt");
  ASSERT_EQ(0, Trace::SetTraceFile(path.c_str(), 1, 0x1000000));
  Trace::Add(kTraceStateInfo, kTraceVoice, 0, "row 0");
  Trace::Flush();
  const std::vector<std::string> first = SplitLines(ReadFile(path));
  ASSERT_GE(first.size(), 4u);
  // "Local Date: Mon Jun 26 17:22:47 2017" and "Build info: Jun 26 2017 17:22:47 r".
  EXPECT_EQ(0u, first[0].find("Local Date: "));
  EXPECT_EQ(36u, first[0].size()) << first[0];
  EXPECT_EQ(0u, first[1].find("Build info: "));
  EXPECT_EQ(34u, first[1].size()) << first[1];
  EXPECT_TRUE(first[1].back() == 'r' || first[1].back() == 'd') << first[1];
  EXPECT_EQ("", first[2]);
  for (int i = 1; i < 1100; ++i) {
    Trace::Add(kTraceStateInfo, kTraceVoice, 0, "row %d", i);
    if (i % 400 == 0) Trace::Flush();
  }
  Trace::Flush();
  const std::string text = ReadFile(path);
  EXPECT_EQ(2, Count(text, "Local Date: "));
  EXPECT_EQ(2, Count(text, "Build info: "));
  EXPECT_EQ(1100u, FileLines(path, "; row ").size());
}

TEST_F(TraceTest, SizeModeAppendsBelowTheLimitAndStartsAfreshAbove) {
  const std::string small = dir_.File("small.txt");
  const std::string big = dir_.File("big.txt");
  WriteFile(small, "old content\n");
  WriteFile(big, std::string(2000, 'o') + "\n");
  ASSERT_EQ(0, Trace::SetTraceFile(small.c_str(), 1, 0x40000));
  Trace::Add(kTraceStateInfo, kTraceVoice, 0, "appended");
  Trace::Flush();
  EXPECT_EQ(0u, ReadFile(small).find("old content\nLocal Date: "));
  ASSERT_EQ(0, Trace::SetTraceFile(big.c_str(), 1, 1000));
  Trace::Add(kTraceStateInfo, kTraceVoice, 0, "fresh");
  Trace::Flush();
  EXPECT_EQ(0u, ReadFile(big).find("Local Date: "));
}

TEST_F(TraceTest, SizeModeMovesAFullFileToTheBackupBeforeAnyLinePassesTheLimit) {
  const std::string path = dir_.File("trace.txt");
  const std::string backup = dir_.File("trace_1.txt");
  WriteFile(backup, "older backup\n");
  DrainQueue();
  constexpr size_t kLimit = 4096;
  ASSERT_EQ(0, Trace::SetTraceFile(path.c_str(), 1, static_cast<int>(kLimit)));
  // About 50 bytes a line: far fewer than 1000 rows fill a file, so the limit
  // must be checked line by line. Flushes in between make several batches.
  constexpr int kLines = 300;
  for (int i = 0; i < kLines; ++i) {
    Trace::Add(kTraceStateInfo, kTraceVoice, 0, "line %d", i);
    if (i % 70 == 0) Trace::Flush();
  }
  Trace::Flush();
  const std::string moved = ReadFile(backup);
  const std::string current = ReadFile(path);
  EXPECT_LE(moved.size(), kLimit);
  EXPECT_LE(current.size(), kLimit);
  EXPECT_EQ(std::string::npos, moved.find("older backup"));
  // Both files start with the head rows; the backup was filled, not cut short.
  EXPECT_EQ(0u, moved.find("Local Date: "));
  EXPECT_EQ(0u, current.find("Local Date: "));
  EXPECT_GT(moved.size(), kLimit / 2);
  // The backup's lines and then the current file's run on without a gap up to
  // the last line.
  std::vector<std::string> lines = FileLines(backup, "; line ");
  for (const std::string& line : FileLines(path, "; line ")) lines.push_back(line);
  ASSERT_FALSE(lines.empty());
  int first = -1;
  ASSERT_EQ(1, sscanf(lines[0].c_str() + lines[0].find("; line ") + 2, "line %d", &first));
  for (size_t k = 0; k < lines.size(); ++k) {
    EXPECT_EQ("; line " + std::to_string(first + static_cast<int>(k)), lines[k].substr(lines[k].find("; line ")));
  }
  EXPECT_EQ(kLines, first + static_cast<int>(lines.size()));
}

TEST_F(TraceTest, CountModeRotatesOverNumberedFiles) {
  DrainQueue();
  const std::string path = dir_.File("trace.txt");
  ASSERT_EQ(0, Trace::SetTraceFile(path.c_str(), 3, 0));
  char name[Trace::kFileNameSize];
  ASSERT_EQ(0, Trace::TraceFile(name));
  EXPECT_EQ(dir_.File("trace_1.txt"), name);
  // 998 lines per file: three files, then the first again.
  for (int i = 0; i < 998 * 3 + 10; ++i) {
    Trace::Add(kTraceStateInfo, kTraceVoice, 0, "count %d", i);
    if (i % 400 == 0) Trace::Flush();
  }
  Trace::Flush();
  EXPECT_FALSE(Exists(path));
  for (const char* file : {"trace_1.txt", "trace_2.txt", "trace_3.txt"}) {
    EXPECT_TRUE(Exists(dir_.File(file))) << file;
  }
  EXPECT_EQ(998u, FileLines(dir_.File("trace_2.txt"), "; count ").size());
  const std::string first = ReadFile(dir_.File("trace_1.txt"));
  EXPECT_EQ(2, Count(first, "Local Date: ")) << "the first file is appended to again";
  EXPECT_EQ(998u + 10u, FileLines(dir_.File("trace_1.txt"), "; count ").size());
}

TEST_F(TraceTest, NullFileNameStopsFileOutput) {
  const std::string path = dir_.File("stop.txt");
  ASSERT_EQ(0, Trace::SetTraceFile(path.c_str()));
  Trace::SetTraceCallback(&callback_);
  Trace::Add(kTraceStateInfo, kTraceVoice, 0, "to both");
  Trace::Flush();
  EXPECT_EQ(0, Trace::SetTraceFile(nullptr, 0, 0));
  char name[Trace::kFileNameSize];
  EXPECT_EQ(-1, Trace::TraceFile(name));
  Trace::Add(kTraceStateInfo, kTraceVoice, 0, "to callback only");
  Trace::Flush();
  EXPECT_EQ(1u, FileLines(path, "to both").size());
  EXPECT_EQ(0u, FileLines(path, "to callback only").size());
  EXPECT_EQ(1u, callback_.Matching("to callback only").size());
}

TEST_F(TraceTest, BadFileNames) {
  const std::string too_long(Trace::kFileNameSize, 'n');
  EXPECT_EQ(-1, Trace::SetTraceFile(too_long.c_str()));
  // A directory that does not exist yet: the name is kept, and the file is
  // written once it can be opened.
  const std::string later = dir_.File("later/trace.txt");
  EXPECT_EQ(-1, Trace::SetTraceFile(later.c_str()));
  std::filesystem::create_directory(dir_.File("later"));
  Trace::Add(kTraceStateInfo, kTraceVoice, 0, "reopened");
  Trace::Flush();
  EXPECT_EQ(1u, FileLines(later, "reopened").size());
}

bool StopAtOnce(void*) { return false; }

TEST_F(TraceTest, NamedThreadsTraceTheirStartAndStop) {
  Trace::SetTraceCallback(&callback_);
  const std::string long_name(70, 'n');
  for (const char* name : {"Worker", long_name.c_str(), static_cast<const char*>(nullptr)}) {
    std::unique_ptr<ThreadWrapper> thread(
        ThreadWrapper::CreateThread(StopAtOnce, nullptr, kNormalPriority, name));
    unsigned int id = 0;
    ASSERT_TRUE(thread->Start(id));
    ASSERT_TRUE(thread->Stop());
  }
  Trace::Flush();
  EXPECT_EQ(1u, callback_.Matching("; Thread with name:Worker started ").size());
  EXPECT_EQ(1u, callback_.Matching("; Thread with name:Worker stopped").size());
  // Names are kept to 63 characters.
  const std::string cut = "Thread with name:" + std::string(63, 'n') + " started ";
  ASSERT_EQ(1u, callback_.Matching(cut).size());
  EXPECT_EQ(cut, callback_.Matching(cut)[0].text.substr(callback_.Matching(cut)[0].text.find("; ") + 2));
  EXPECT_EQ(1u, callback_.Matching("; Thread without name started").size());
  EXPECT_EQ(1u, callback_.Matching("; Thread without name stopped").size());
  // The writer reports its own start from its thread, which a loaded machine
  // may run late.
  for (int i = 0; i < 10000 && callback_.Matching("Thread with name:Trace started").empty(); ++i) {
    SleepMs(1);
    Trace::Flush();
  }
  EXPECT_EQ(1u, callback_.Matching("Thread with name:Trace started").size());
  // Without the right to real-time scheduling a thread simply keeps the normal
  // one: that is no error for the log.
  EXPECT_TRUE(callback_.Matching("unable to set thread priority").empty());
}

// The stamp of one line: milliseconds within the second and the delta.
struct Stamp {
  unsigned ms = 0;
  unsigned delta = 0;
};

Stamp StampOf(const TracePosix& trace, TraceLevel level) {
  char buffer[kTraceMaxMessageSize];
  const int length = trace.AddTime(buffer, level);
  EXPECT_EQ(22, length);
  Stamp stamp;
  unsigned h = 0, m = 0, s = 0;
  EXPECT_EQ(5, sscanf(std::string(buffer, static_cast<size_t>(length)).c_str(),
                      "(%2u:%2u:%2u:%3u |%5u) ", &h, &m, &s, &stamp.ms, &stamp.delta));
  return stamp;
}

// The step of the millisecond field since the previous line of the same kind,
// 0 when it went down (a new second) or the previous value was 0.
unsigned ExpectedDelta(const Stamp& previous, const Stamp& now) {
  return previous.ms == 0 || now.ms < previous.ms ? 0 : now.ms - previous.ms;
}

TEST(TraceTimeTest, ApiCallsAndOtherLinesKeepSeparateDeltas) {
  TracePosix trace;
  const Stamp info1 = StampOf(trace, kTraceStateInfo);
  SleepMs(3);
  const Stamp api1 = StampOf(trace, kTraceApiCall);
  SleepMs(3);
  const Stamp info2 = StampOf(trace, kTraceWarning);
  SleepMs(3);
  const Stamp api2 = StampOf(trace, kTraceApiCall);
  EXPECT_EQ(0u, info1.delta) << "the first line of each kind shows 0";
  EXPECT_EQ(0u, api1.delta);
  // Each kind counts from its own previous line, not from the last line.
  EXPECT_EQ(ExpectedDelta(info1, info2), info2.delta);
  EXPECT_EQ(ExpectedDelta(api1, api2), api2.delta);
}

TEST(TraceFileNameTest, NumberedNames) {
  struct Case {
    const char* name;
    unsigned long n;
    const char* created;
    const char* updated;
  };
  const Case cases[] = {
      {"trace.txt", 1, "trace_1.txt", "trace_1.txt"},
      {"trace", 1, "trace_1", "trace_1"},
      {"trace_3.txt", 4, "trace_3_4.txt", "trace_4.txt"},
      {"tavixsdk.log", 1, "tavixsdk_1.log", "tavixsdk_1.log"},
      {"my_log.txt", 1, "my_log_1.txt", "my_1.txt"},
      {".hidden", 2, ".hidden_2", ".hidden_2"},
      // Only the file name is numbered, never a directory of the path.
      {"/d.x/file", 2, "/d.x/file_2", "/d.x/file_2"},
      {"/home/a_b/Logs/tavixsdk.log", 1, "/home/a_b/Logs/tavixsdk_1.log",
       "/home/a_b/Logs/tavixsdk_1.log"},
      {"/logs/_x.txt", 1, "/logs/_x_1.txt", "/logs/_x_1.txt"},
  };
  for (const Case& c : cases) {
    char out[Trace::kFileNameSize];
    ASSERT_TRUE(TraceImpl::CreateFileName(c.name, out, sizeof(out), c.n));
    EXPECT_STREQ(c.created, out) << c.name;
    ASSERT_TRUE(TraceImpl::UpdateFileName(c.name, out, sizeof(out), c.n));
    EXPECT_STREQ(c.updated, out) << c.name;
  }
  char tiny[8];
  EXPECT_FALSE(TraceImpl::CreateFileName("trace.txt", tiny, sizeof(tiny), 1));
}

TEST(TraceLifetimeTest, NothingHappensWithoutAnInstance) {
  Trace::Add(kTraceError, kTraceVoice, 0, "nobody listens");
  Trace::Flush();
  EXPECT_EQ(-1, Trace::SetTraceFile("/tmp/never.txt"));
  EXPECT_EQ(-1, Trace::SetTraceCallback(nullptr));
  char name[Trace::kFileNameSize];
  EXPECT_EQ(-1, Trace::TraceFile(name));
  Trace::ReturnTrace();  // an unmatched return is harmless
  EXPECT_EQ(nullptr, TraceImpl::GetTrace());
}

TEST(TraceLifetimeTest, LastReturnEndsTheInstance) {
  Trace::CreateTrace();
  Trace::CreateTrace();
  Trace::ReturnTrace();
  TraceImpl* trace = TraceImpl::GetTrace();
  ASSERT_NE(nullptr, trace);
  Trace::ReturnTrace();  // the reference GetTrace took
  Trace::ReturnTrace();
  // The writer may still hold a reference for its own start line; the
  // instance ends once it gives that back.
  bool ended = false;
  for (int i = 0; i < 5000 && !ended; ++i) {
    if (TraceImpl::GetTrace() == nullptr) {
      ended = true;
    } else {
      Trace::ReturnTrace();
      SleepMs(1);
    }
  }
  EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace TavixRTC
