/*
 * Runs a Host against a small module made of static functions and checks what comes back through
 * the C interfaces: instance events, var counts, thread rules, task order and console lines. The
 * fixture loads that module before each of its tests and fetches the browser interfaces the test
 * bodies call. Module callbacks report through one static event list, which is compared after the
 * host calls. The PNG test needs no host: it writes a picture and takes the file apart byte by
 * byte.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <thread>

#include "platform/ppapi/c/ppapi.h"
#include "platform/ppapi/host/host.h"

namespace ppapi_host {
namespace {

// A module of the test's own, straight on the C interface.
struct TestModule {
  // Set by Initialize and read by the view callback, so the module has to be initialized before a
  // view reaches it.
  static PPB_GetInterface browser;
  // Static because the C callbacks carry no pointer to an object of the test's.
  static std::vector<std::string> events;
  static int32_t Initialize(PP_Module, PPB_GetInterface get) {
    browser = get;
    return PP_OK;
  }
  static const void* GetInterface(const char* name) {
    // A function-local static keeps the returned pointer valid after the call. The lambdas capture
    // nothing, which lets them convert to plain C function pointers.
    static const PPP_Instance instance = {
        [](PP_Instance, uint32_t argc, const char* argn[], const char* argv[]) {
          for (uint32_t i = 0; i < argc; ++i)
            events.push_back(std::string(argn[i]) + "=" + argv[i]);
          // An instance without attributes is refused, which gives the tests a way to make
          // creation fail.
          return argc > 0 ? PP_TRUE : PP_FALSE;
        },
        [](PP_Instance) { events.push_back("destroy"); },
        [](PP_Instance, PP_Resource view) {
          auto v = static_cast<const PPB_View*>(browser(PPB_VIEW_INTERFACE));
          PP_Rect rect{};
          v->GetRect(view, &rect);
          events.push_back("view " + std::to_string(rect.size.width) + "x" +
                           std::to_string(rect.size.height));
        },
        [](PP_Instance, PP_Bool) {}, [](PP_Instance, PP_Resource) { return PP_FALSE; }};
    return std::string(name) == PPP_INSTANCE_INTERFACE ? &instance : nullptr;
  }
  static void Shutdown() { events.push_back("shutdown"); }
};
PPB_GetInterface TestModule::browser = nullptr;
std::vector<std::string> TestModule::events;

// The rasteriser's setting is in the environment before any host, display or
// thread exists: setenv while another thread reads the environment reads
// freed memory (a host's engine thread crashed in getenv when the setting was
// made with the first display). Each test runs in a process of its own here,
// so no host came before this one.
TEST(HostEnvironment, TheRasteriserSettingIsThereBeforeAnyHost) {
  EXPECT_NE(nullptr, std::getenv("LP_NUM_THREADS"));
}

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The list outlives each host, so events from an earlier test in the same process would
    // otherwise still be in it.
    TestModule::events.clear();
    // A fatal failure here keeps the test body from running, so no test goes on with the interface
    // pointers still null.
    ASSERT_TRUE(host_.LoadModule(&TestModule::Initialize, &TestModule::GetInterface,
                                 &TestModule::Shutdown));
    var_ = static_cast<const PPB_Var*>(Host::GetInterface(PPB_VAR_INTERFACE));
    array_ = static_cast<const PPB_VarArray*>(Host::GetInterface(PPB_VAR_ARRAY_INTERFACE));
    dict_ = static_cast<const PPB_VarDictionary*>(Host::GetInterface(PPB_VAR_DICTIONARY_INTERFACE));
    core_ = static_cast<const PPB_Core*>(Host::GetInterface(PPB_CORE_INTERFACE));
  }
  Host host_;
  const PPB_Var* var_ = nullptr;
  const PPB_VarArray* array_ = nullptr;
  const PPB_VarDictionary* dict_ = nullptr;
  const PPB_Core* core_ = nullptr;
};

TEST_F(HostTest, InstancesGetTheirAttributesAndViews) {
  // The module answers PP_FALSE for zero attributes and the host turns that into instance 0. The
  // event list below also shows that a refused instance gets no "destroy".
  EXPECT_EQ(host_.CreateInstance({}), 0);
  PP_Instance instance = host_.CreateInstance({{"channel", "demo"}, {"logging", "on"}});
  ASSERT_NE(instance, 0);
  // The scale of 2 does not change the reported size: the module still sees 320x200.
  host_.SetView(instance, 320, 200, 2.0f);
  host_.DestroyInstance(instance);
  host_.DestroyInstance(instance);  // once only
  EXPECT_EQ(TestModule::events,
            (std::vector<std::string>{"channel=demo", "logging=on", "view 320x200", "destroy"}));
  EXPECT_FALSE(host_.IsInstanceAlive(instance));
}

TEST_F(HostTest, VarsAreCountedAndFreed) {
  // Counts are compared with this starting value rather than with zero, so vars that already live
  // do not matter.
  const size_t before = host_.LiveVarCount();
  PP_Var text = host_.MakeString("caf\xC3\xA9");
  uint32_t length = 0;
  const char* bytes = var_->VarToUtf8(text, &length);
  EXPECT_EQ(std::string(bytes, length), "caf\xC3\xA9");
  // Malformed UTF-8 has to give a null var: a sequence cut short, a byte that UTF-8 never uses, an
  // encoded surrogate and an overlong zero.
  for (const char* bad : {"\xC3", "\xFF", "\xED\xA0\x80", "\xC0\x80"})
    EXPECT_EQ(host_.MakeString(bad).type, PP_VARTYPE_NULL) << bad;

  PP_Var array = array_->Create();
  // Setting index 3 of an empty array grows it to length 4. Slots 0 to 2 stay undefined and appear
  // as null in the JSON below.
  EXPECT_EQ(array_->Set(array, 3, text), PP_TRUE);
  EXPECT_EQ(array_->GetLength(array), 4u);
  EXPECT_EQ(array_->Get(array, 1).type, PP_VARTYPE_UNDEFINED);
  // A huge index is refused instead of growing the array to reach it.
  EXPECT_EQ(array_->Set(array, 1u << 30, text), PP_FALSE);
  PP_Var dict = dict_->Create();
  PP_Var key = host_.MakeString("k");
  EXPECT_EQ(dict_->Set(dict, key, array), PP_TRUE);
  EXPECT_EQ(dict_->Set(dict, text, text), PP_TRUE);
  // Only the type is set: a key that is not a string must be turned down whatever its value.
  PP_Var not_a_key{};
  not_a_key.type = PP_VARTYPE_INT32;
  EXPECT_EQ(dict_->Set(dict, not_a_key, text), PP_FALSE);
  EXPECT_EQ(host_.VarToJson(dict),
            (nlohmann::json{{"caf\xC3\xA9", "caf\xC3\xA9"},
                            {"k", {nullptr, nullptr, nullptr, "caf\xC3\xA9"}}}));
  PP_Var keys = dict_->GetKeys(dict);
  EXPECT_EQ(host_.VarToJson(keys), (nlohmann::json{"caf\xC3\xA9", "k"}));
  // This gives up the test's own references. The array and the text survive because the dictionary
  // still refers to them.
  for (PP_Var v : {text, array, key, keys}) var_->Release(v);
  EXPECT_GT(host_.LiveVarCount(), before);  // the dictionary holds the rest
  // Freeing the dictionary must also free what it holds, down to the string inside the nested
  // array.
  var_->Release(dict);
  EXPECT_EQ(host_.LiveVarCount(), before);
}

TEST_F(HostTest, VarsWorkOnAnyThread) {
  const size_t before = host_.LiveVarCount();
  PP_Var shared = array_->Create();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        PP_Var s = var_->VarFromUtf8("x", 1);
        // Each thread writes its own slot, but the array is shared. Every Set after a thread's
        // first replaces a string, whose reference the array must drop for the final count to
        // match.
        array_->Set(shared, static_cast<uint32_t>(t), s);
        var_->AddRef(s);
        var_->Release(s);
        // The string starts with one reference and AddRef makes two, so two releases leave just
        // the array's.
        var_->Release(s);
      }
    });
  }
  for (auto& t : threads) t.join();
  var_->Release(shared);
  EXPECT_EQ(host_.LiveVarCount(), before);
  EXPECT_TRUE(host_.WrongThreadCalls().empty());
}

TEST_F(HostTest, CallsOffTheMainThreadAreRefusedAndRecorded) {
  auto view = static_cast<const PPB_View*>(Host::GetInterface(PPB_VIEW_INTERFACE));
  // Starts as true so that the check fails if the thread never stores its answer.
  bool main_on_other = true;
  std::thread([&] {
    PP_Rect rect{};
    EXPECT_EQ(view->GetRect(1, &rect), PP_FALSE);
    main_on_other = core_->IsMainThread() == PP_TRUE;
  }).join();
  EXPECT_FALSE(main_on_other);
  EXPECT_EQ(core_->IsMainThread(), PP_TRUE);
  // Just the refused GetRect is listed; asking IsMainThread from the other thread is allowed and
  // leaves no entry.
  EXPECT_EQ(host_.WrongThreadCalls(), std::vector<std::string>{"PPB_View.GetRect"});
}

TEST_F(HostTest, CallOnMainThreadRunsOnTheLoopInOrder) {
  // Static so that the lambda needs no capture and can serve as a C callback; cleared for repeated
  // runs in one process.
  static std::vector<int> order;
  order.clear();
  auto run = [](void* data, int32_t result) {
    // Packs both arguments into one number: data 1 with result 5 gives 15, data 3 with result 0
    // gives 30.
    order.push_back(static_cast<int>(reinterpret_cast<intptr_t>(data)) * 10 + result);
  };
  core_->CallOnMainThread(30, PP_CompletionCallback{run, reinterpret_cast<void*>(3), 0}, 0);
  // Posting from another thread is allowed. The join puts this task in the queue before the next
  // one, which makes the order 15, 20 certain.
  std::thread([&] {
    core_->CallOnMainThread(0, PP_CompletionCallback{run, reinterpret_cast<void*>(1), 0}, 5);
  }).join();
  core_->CallOnMainThread(0, PP_CompletionCallback{run, reinterpret_cast<void*>(2), 0}, 0);
  host_.RunPending();
  EXPECT_EQ(order, (std::vector<int>{15, 20}));
  // The 10000 is an upper limit; the wait ends once the delayed task has run.
  EXPECT_TRUE(host_.RunUntil([] { return order.size() == 3; }, 10000));
  EXPECT_EQ(order.back(), 30);
}

// A task that posts itself again and runs a millisecond each time keeps the
// loop's queue never empty, as frames posted faster than the main thread
// draws them do. The loop still ends at its deadline (it drained a million
// tasks before looking at it) and keeps asking its condition meanwhile.
TEST_F(HostTest, AQueueThatNeverEmptiesHoldsNeitherTheDeadlineNorTheCondition) {
  constexpr int kMostRuns = 3000;  // three seconds of work
  struct Chain {
    std::atomic<int> runs{0};
    std::atomic<bool> stop{false};
  };
  auto chain = std::make_shared<Chain>();
  std::function<void()> step;
  // The function reposts itself through a reference to step, so step must outlive any queued run.
  step = [this, chain, &step] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
    while (std::chrono::steady_clock::now() < until) {
    }
    // The cap ends the chain even if the loop ignores its deadline, so the test then fails instead
    // of hanging.
    if (++chain->runs < kMostRuns && !chain->stop) host_.PostTask(0, step);
  };
  host_.PostTask(0, step);
  host_.RunFor(50);
  // At a millisecond or more each, 50 ms leaves room for about 50 runs, far below 3000.
  EXPECT_LT(chain->runs.load(), kMostRuns) << "the loop ran past its deadline";
  const int before = chain->runs.load();
  int looks = 0;
  EXPECT_TRUE(host_.RunUntil([&] { return ++looks >= 3; }, 10000));
  EXPECT_LT(chain->runs.load(), kMostRuns) << "the condition was not looked at while tasks kept coming";
  EXPECT_GT(chain->runs.load(), before);
  // Ends the chain while step still exists; the short run lets the queued task see the flag and
  // not repost.
  chain->stop = true;
  host_.RunFor(20);
}

// The module's threads write console lines while the main loop takes them
// (a burst of users leaving logs one line each from the engine's thread):
// every line is taken once, none lost between a read and its clear.
TEST_F(HostTest, ConsoleLinesWrittenWhileTheLoopTakesThemAreEachTakenOnce) {
  PP_Instance instance = host_.CreateInstance({{"channel", "demo"}});
  ASSERT_NE(instance, 0);
  auto console = static_cast<const PPB_Console*>(Host::GetInterface(PPB_CONSOLE_INTERFACE));
  ASSERT_NE(console, nullptr);
  constexpr int kLines = 20000;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < kLines; ++i) {
      PP_Var text = host_.MakeString("User offline: (" + std::to_string(i) + ").");
      console->Log(instance, PP_LOGLEVEL_LOG, text);
      var_->Release(text);
    }
    done = true;
  });
  std::vector<int> seen(kLines, 0);
  auto take = [&] {
    // The number starts at offset 15, right after the opening bracket, and atoi stops at the
    // closing one: "User offline: (42)." counts for 42.
    for (const ConsoleLine& line : host_.TakeConsole(instance)) ++seen[std::atoi(line.text.c_str() + 15)];
  };
  while (!done) take();
  writer.join();
  // Picks up lines written after the loop's last take but before the writer finished.
  take();
  int lost = 0, twice = 0;
  // Lost and repeated lines are counted apart, so one cannot hide the other as it could in a plain
  // total.
  for (int n : seen) {
    lost += n == 0;
    twice += n > 1;
  }
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(twice, 0);
  EXPECT_TRUE(host_.TakeConsole(instance).empty());
  host_.DestroyInstance(instance);
}

TEST(PngTest, WritesRgbRowsTopFirst) {
  Picture picture;
  picture.width = 3;
  picture.height = 2;
  picture.rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  const std::string path = ::testing::TempDir() + "/ppapi_host_test.png";
  ASSERT_TRUE(WritePngFile(picture, path));
  std::ifstream file(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                             std::istreambuf_iterator<char>());
  std::remove(path.c_str());
  // 33 bytes are the 8-byte signature and the whole IHDR chunk: 4 length, 4 type, 13 data and 4
  // CRC.
  ASSERT_GT(bytes.size(), 33u);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 8),
            (std::vector<uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
  // IHDR: 3 × 2, 8 bits, RGB.
  const std::vector<uint8_t> ihdr = {0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0,
                                     3, 0, 0, 0,  2,   8,   2,   0,   0, 0};
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 8, bytes.begin() + 29), ihdr);
  // Each chunk's CRC covers its type and data.
  size_t pos = 8;
  std::vector<uint8_t> idat;
  // A chunk takes 12 bytes besides its data: length, type and CRC.
  while (pos + 12 <= bytes.size()) {
    uint32_t length =
        (bytes[pos] << 24) | (bytes[pos + 1] << 16) | (bytes[pos + 2] << 8) | bytes[pos + 3];
    // Checked before the CRC is read, so a wrong length cannot lead past the end of the buffer.
    ASSERT_LE(pos + 12 + length, bytes.size());
    uLong crc = crc32(0, &bytes[pos + 4], length + 4);
    const uint8_t* stored = &bytes[pos + 8 + length];
    EXPECT_EQ(crc, (uLong(stored[0]) << 24) | (stored[1] << 16) | (stored[2] << 8) | stored[3]);
    if (std::string(bytes.begin() + pos + 4, bytes.begin() + pos + 8) == "IDAT")
      idat.assign(bytes.begin() + pos + 8, bytes.begin() + pos + 8 + length);
    pos += 12 + length;
  }
  // The chunks must fill the file exactly, with no bytes left over.
  EXPECT_EQ(pos, bytes.size());
  // Two rows, each one filter byte and 3 pixels of 3 bytes: 20 bytes. The zeros leading the rows
  // below mean unfiltered data.
  std::vector<uint8_t> raw(2 * (1 + 9));
  uLongf raw_size = raw.size();
  ASSERT_EQ(uncompress(raw.data(), &raw_size, idat.data(), idat.size()), Z_OK);
  EXPECT_EQ(raw, (std::vector<uint8_t>{0, 255, 0, 0, 0, 255, 0, 0, 0, 255,
                                       0, 1,   2, 3, 4, 5,   6, 7, 8, 9}));
}

}  // namespace
}  // namespace ppapi_host
