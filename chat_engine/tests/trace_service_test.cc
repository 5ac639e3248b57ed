// The trace service, the entry-point table and the log callback, and the whole
// road of a log line from the engine core's front into the log file.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "chat_engine/entry_points.h"
#include "chat_engine/loader/chat_engine_lib.h"
#include "chat_engine/loader/log_callback.h"
#include "chat_engine/trace_service_impl.h"
#include "gtest/gtest.h"
#include "sdk/commons/log.h"
#include "sdk/commons/log_service_bridge.h"
#include "system_wrappers/interface/trace.h"
#include "system_wrappers/tests/trace_line.h"

// The application's extended handler, reduced to what the log road calls.
namespace tavix {
namespace rtc {
class IRtcEngineEventHandlerEx {
 public:
  virtual ~IRtcEngineEventHandlerEx() {}
  virtual void onLogEvent(int level, const char* message, int length) = 0;
};
// Forwards its arguments unchanged. |handler| is used without a check, so it must not be null.
void deliverLogEvent(IRtcEngineEventHandlerEx* handler, int level, const char* message,
                     int length) {
  handler->onLogEvent(level, message, length);
}
}  // namespace rtc
}  // namespace tavix

namespace {

using tavix::media::ITraceCallback;
using tavix::media::ITraceService;
using tavix::rtc::chatEngineLib;

// Keeps the entry point in the program, where the loader looks it up by name.
auto* const kKeepEntryPoint = &createTraceService;

class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the six X characters in place, so it needs a writable string. |path_| takes
    // its own copy of the result before |pattern| goes away.
    std::string pattern = (std::filesystem::temp_directory_path() / "che_XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A file that cannot be opened gives an empty string, so a missing log shows up as a count of zero
// lines in the checks.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Lines of |text| that contain |marker|.
std::vector<std::string> Lines(const std::string& text, const std::string& marker) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.find(marker) != std::string::npos) out.push_back(line);
  }
  return out;
}

struct Collected {
  int level;
  std::string text;
  int length;
};

// One class plays both receivers, the trace's callback and the application's handler. Lines arrive
// on the trace's writer thread while the test reads them on its own, so the mutex guards the list
// on both sides.
class Collector : public ITraceCallback, public tavix::rtc::IRtcEngineEventHandlerEx {
 public:
  void Print(int level, const char* message, int length) override { add(level, message, length); }
  void onLogEvent(int level, const char* message, int length) override {
    add(level, message, length);
  }
  // Returns copies, so the caller can look at them without the lock while further lines arrive.
  std::vector<Collected> Matching(const std::string& marker) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Collected> out;
    for (const Collected& c : lines_) {
      if (c.text.find(marker) != std::string::npos) out.push_back(c);
    }
    return out;
  }

 private:
  void add(int level, const char* message, int length) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The message is copied into a string here, so nothing depends on the trace's buffer after the
    // call.
    lines_.push_back({level, message, length});
  }
  std::mutex mutex_;
  std::vector<Collected> lines_;
};

// The destructor of ITraceService is protected, so the default deleter of unique_ptr would not
// compile. release() deletes the object instead.
struct ServiceReleaser {
  void operator()(ITraceService* s) const { s->release(); }
};
using ServicePtr = std::unique_ptr<ITraceService, ServiceReleaser>;

class TraceServiceTest : public ::testing::Test {
 protected:
  // The level filter is a static of the trace, and starting a service overwrites it. Saving and
  // restoring it keeps one test's filter from changing what the next one logs.
  void SetUp() override { saved_filter_ = TavixRTC::Trace::level_filter_; }
  void TearDown() override { TavixRTC::Trace::level_filter_ = saved_filter_; }
  int saved_filter_;
  TempDir dir_;
};

TEST_F(TraceServiceTest, WritesTheFileAndKeepsPercentSigns) {
  ASSERT_NE(nullptr, kKeepEntryPoint);
  ServicePtr service(createTraceService());
  const std::string path = dir_.File("tavixsdk.log");
  // 0x0F lets levels 1, 2, 4 and 8 through. The level 2 line below passes, and the one at 2048
  // (0x800) shares no bit with the filter and is dropped.
  ASSERT_TRUE(service->startTrace(path.c_str(), 0x40000, 0x0F));
  EXPECT_EQ(0x0F, TavixRTC::Trace::level_filter_);
  // addTrace hands the text on as the argument of a "%s" format, so the percent signs in it must
  // come out untouched.
  service->addTrace(2, 256, -1, "[cm] 50%d done %s");
  service->addTrace(2048, 256, -1, "[cm] debug filtered");
  service->flushTrace();
  const std::string text = ReadFile(path);
  const auto lines = Lines(text, "[cm]");
  ASSERT_EQ(1u, lines.size()) << text;
  TavixRTC::testing_trace::TraceLine parsed;
  ASSERT_TRUE(TavixRTC::testing_trace::ParseTraceLine(lines[0], 8, &parsed)) << lines[0];
  EXPECT_EQ("WARN    ", parsed.tag);
  EXPECT_EQ("[cm] 50%d done %s", parsed.text);
  // Moving the file flushes first: every line stays in the file it was meant for.
  const std::string moved = dir_.File("moved.log");
  service->addTrace(1, 256, -1, "[cm] before the move");
  // The negative size is turned into 0 before it reaches the trace, and the call still succeeds.
  EXPECT_EQ(0, service->setTraceFile(moved.c_str(), -5));
  service->addTrace(1, 256, -1, "[cm] after the move");
  // Stopping gives the trace back, so both files are read after the service has let go of it.
  service->stopTrace();
  EXPECT_EQ(1u, Lines(ReadFile(path), "before the move").size());
  EXPECT_EQ(1u, Lines(ReadFile(moved), "after the move").size());
  EXPECT_EQ(0u, Lines(ReadFile(path), "after the move").size());
}

TEST_F(TraceServiceTest, CallbackOrSystemLogReceivesEachLine) {
  ServicePtr service(createTraceService());
  Collector collector;
  ASSERT_TRUE(service->startTrace(&collector, 0xFF));
  service->addTrace(1, 257, 0, "to the callback");
  service->flushTrace();
  const auto got = collector.Matching("to the callback");
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(1, got[0].level);
  // The length given to the callback counts one more than the characters of the line.
  EXPECT_EQ(static_cast<int>(got[0].text.size()) + 1, got[0].length);

  // Without a callback, lines go to the system log only once bit 15 was set,
  // and it stays on after a filter without it.
  auto* impl = static_cast<tavix::media::TraceServiceImpl*>(service.get());
  // The service itself stays installed as the trace's callback. With no receiver of its own, its
  // Print chooses between the system log and dropping the line.
  service->setTraceCallback(nullptr);
  EXPECT_FALSE(impl->systemLogOn());
  ::testing::internal::CaptureStderr();
  service->addTrace(1, 257, 0, "nowhere");
  // This flush has to come before the filter changes. The system-log switch is looked at when a
  // line is delivered, not when it is added, so a line still waiting could otherwise reach the
  // log.
  service->flushTrace();
  // 0x800F is the sink's bit 0x8000 plus the levels in 0x000F. The next call clears that bit from
  // the filter, but the switch it set remains.
  service->setTraceFilter(0x800F);
  service->setTraceFilter(0x000F);
  EXPECT_TRUE(impl->systemLogOn());
  service->addTrace(1, 257, 0, "to the system log");
  // The byte 0xFF cannot occur in valid UTF-8, so this line passes the level filter and is dropped
  // at the system log.
  service->addTrace(1, 257, 0, "bad \xff utf-8");
  service->flushTrace();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::string::npos, err.find("nowhere"));
  EXPECT_NE(std::string::npos, err.find("to the system log"));
  EXPECT_EQ(std::string::npos, err.find("bad ")) << "text that is not UTF-8 is dropped";
  service->stopTrace();
}

TEST_F(TraceServiceTest, TableFindsTheTraceEntryAndLogCallbackFollowsTheService) {
  // Before any service: logging does nothing, the callback is refused.
  Collector handler;
  EXPECT_FALSE(tavix::rtc::LogToExternal(1, 256, -1, "dropped"));
  EXPECT_EQ(nullptr, tavix::rtc::CreateTraceCallback(&handler));
  // Freed without a service (the sanitizers see a leak otherwise).
  tavix::rtc::DestroyTraceCallback(new tavix::rtc::LogCallback(&handler));
  tavix::rtc::DestroyTraceCallback(nullptr);

  // Finds the entry points by name in the running program. The two checks that follow compare them
  // with the functions' real addresses.
  EXPECT_TRUE(chatEngineLib.initialize()) << "the program exports the chat engine";
  EXPECT_EQ(&createTraceService, chatEngineLib.createTraceService);
  EXPECT_EQ(reinterpret_cast<tavix::rtc::ChatEngineLib::EntryPoint>(&createChatEngine),
            chatEngineLib.createChatEngine);

  const std::string path = dir_.File("cb.log");
  ASSERT_TRUE(chatEngineLib.startTraceService(path.c_str(), 0x40000, 0x0F));
  ITraceService* first = chatEngineLib.traceService();
  ASSERT_TRUE(chatEngineLib.startTraceService(path.c_str(), 0x40000, 0x0F));
  EXPECT_EQ(first, chatEngineLib.traceService()) << "a second start changes nothing";
  // A null handler is refused even though a service is now running, which sets this apart from the
  // refusal above.
  EXPECT_EQ(nullptr, tavix::rtc::CreateTraceCallback(nullptr));
  tavix::rtc::LogCallback* callback = tavix::rtc::CreateTraceCallback(&handler);
  ASSERT_NE(nullptr, callback);
  EXPECT_TRUE(tavix::rtc::LogToExternal(4, 256, -1, "[cm] to the handler"));
  // Lines are delivered on another thread, so the flush lets this one reach the handler before its
  // callback is destroyed.
  tavix::rtc::FlushLogFile();
  tavix::rtc::DestroyTraceCallback(callback);
  // Removing the callback does not stop the service: the call still reports success and the line
  // goes to the file alone.
  EXPECT_TRUE(tavix::rtc::LogToExternal(4, 256, -1, "[cm] file only"));
  tavix::rtc::StopLogService();
  EXPECT_EQ(nullptr, chatEngineLib.traceService());
  ASSERT_EQ(1u, handler.Matching("[cm] to the handler").size());
  EXPECT_EQ(4, handler.Matching("[cm] to the handler")[0].level);
  EXPECT_TRUE(handler.Matching("file only").empty());
  EXPECT_EQ(1u, Lines(ReadFile(path), "[cm] file only").size());
}

TEST_F(TraceServiceTest, EngineCoreAndMediaEngineLinesShareTheLogFileInOrder) {
  const std::string path = dir_.File("Logs/tavixsdk.log");
  // The subdirectory is made first, so that open_log finds the place for its file.
  std::filesystem::create_directories(dir_.File("Logs"));
  tavix::commons::log(tavix::commons::LOG_FILTER_WARN, "[cm] before open");
  ASSERT_EQ(1, tavix::commons::open_log(path.c_str(), 0x40000));
  // Opening a log that is already open reports success too.
  EXPECT_EQ(1, tavix::commons::open_log(path.c_str(), 0x40000));
  tavix::commons::log(tavix::commons::LOG_FILTER_INFO, "[cm] core line %d", 1);
  TavixRTC::Trace::Add(TavixRTC::kTraceError, TavixRTC::kTraceVoice, 0, "media line %d", 2);
  tavix::commons::log(tavix::commons::LOG_FILTER_DEBUG, "[cm] debug is off by default");
  tavix::commons::log(tavix::commons::LOG_FILTER_WARN, "[cm] core line %d", 3);
  // 0x80F adds the debug bit 0x800 to the four low levels, so the next debug line is written,
  // unlike the one before it.
  tavix::commons::log_config::set_log_filters(0x80F);
  tavix::commons::log(tavix::commons::LOG_FILTER_DEBUG, "[cm] debug line %d", 4);
  tavix::commons::log_config::set_log_filters(tavix::commons::log_config::kDefaultFilters);
  // This goes through the media engine's own front, yet the filter just set through the engine
  // core's front drops it: both share one filter.
  TavixRTC::Trace::Add(TavixRTC::kTraceDebug, TavixRTC::kTraceVoice, 0, "media debug filtered");
  TavixRTC::Trace::Add(TavixRTC::kTraceCritical, TavixRTC::kTraceVoice, 0, "media line %d", 5);
  tavix::commons::close_log();
  tavix::commons::log(tavix::commons::LOG_FILTER_WARN, "[cm] after close");

  // When the writer thread's own start line held the trace's last reference, the trace
  // ends on a thread of its own just after close returns: wait for its last line.
  std::string text = ReadFile(path);
  for (int i = 0; i < 1000 && text.find("media line 5") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    text = ReadFile(path);
  }
  // A position of 0 means that the file begins with the date header, not merely that it contains
  // one.
  EXPECT_EQ(0u, text.find("Local Date: ")) << text;
  std::vector<std::string> tags;
  std::vector<std::string> texts;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    TavixRTC::testing_trace::TraceLine parsed;
    if (!TavixRTC::testing_trace::ParseTraceLine(line, 8, &parsed)) continue;
    // Leaves out the trace's own messages. The dropped texts have no "line" in them either, so
    // they would slip past this list; the four searches at the end look for them in the whole
    // file.
    if (parsed.text.find("line") == std::string::npos) continue;
    tags.push_back(parsed.tag);
    texts.push_back(parsed.text);
  }
  // The order must be that of the calls, although they alternate between the two fronts.
  EXPECT_EQ((std::vector<std::string>{"[cm] core line 1", "media line 2", "[cm] core line 3",
                                      "[cm] debug line 4", "media line 5"}),
            texts);
  // Tags are padded with spaces to eight characters, and the media engine's critical level is
  // written as FATAL.
  EXPECT_EQ((std::vector<std::string>{"INFO    ", "ERROR   ", "WARN    ", "DEBUG   ", "FATAL   "}),
            tags);
  EXPECT_EQ(std::string::npos, text.find("before open"));
  EXPECT_EQ(std::string::npos, text.find("after close"));
  EXPECT_EQ(std::string::npos, text.find("filtered"));
  EXPECT_EQ(std::string::npos, text.find("off by default"));
}

}  // namespace
