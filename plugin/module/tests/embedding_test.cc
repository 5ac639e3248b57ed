// The module as an embedding developer meets it: programs built with the
// system compiler from the application headers alone (a copy of
// sdk/rtc/engine/api/ and nothing else of the tree) and linked with
// libKolvane.so alone. One calls every helper the headers declare; the
// other is the program of the README's embedding section, taken from the
// README's text and run against the local test service with a second user
// talking in the channel.
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "plugin/module/tests/tone_wav.h"
#include "tests/service/service_process.h"
#include "tests/support/temp_dir.h"

namespace {

using tavix::testservice::ServiceProcess;

// Each test takes a program's source text, builds it in a temporary folder, runs it as a child
// process and judges it by its output and exit status. The first source is the string literal
// below; the second is cut out of the README, so an edit to that block changes what is compiled
// here. A step that fails hands back an empty string, which the test's next ASSERT turns into a
// stop. The README test also depends on order: the service's ports are known before the other user
// starts, and that user has joined before the program under test runs.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  // A file that cannot be opened gives "" just like an empty one, so callers cannot tell the two
  // apart; for the README both end as a missing block.
  out << in.rdbuf();
  return out.str();
}

// Builds |source| in |folder| against a copy of the application headers and
// the module alone; the program's path, or "" with the compiler's words in
// |error|.
std::string BuildAgainstTheModule(const std::string& folder, const std::string& source, std::string* error) {
  namespace fs = std::filesystem;
  // The copy keeps the tree's own path below include/, because the programs name the headers as
  // "sdk/rtc/engine/api/..." and get only that folder with -I. A header that includes another part
  // of the tree therefore fails to compile here.
  const fs::path headers = fs::path(folder) / "include" / "sdk" / "rtc" / "engine" / "api";
  fs::create_directories(headers);
  // The walk does not go into subfolders, and copy_file takes regular files only: a folder placed
  // among the headers would end in a filesystem_error.
  for (const auto& entry : fs::directory_iterator(fs::path(KOLVANE_SOURCE_DIR) / "sdk/rtc/engine/api")) {
    fs::copy_file(entry.path(), headers / entry.path().filename(), fs::copy_options::overwrite_existing);
  }
  const std::string program = folder + "/program";
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before the compiler reads it.
  std::ofstream(folder + "/program.cc") << source;
  // The module's folder serves twice: -L finds the library at link time, and the rpath lets the
  // finished program find it at run time without LD_LIBRARY_PATH.
  const std::string libraries = fs::path(KOLVANE_MODULE_PATH).parent_path().string();
  // The sanitizer builds' module takes its runtime from the program.
  const std::string command = std::string(KOLVANE_CXX_COMPILER) + " -std=c++17 -Wall -Wextra -Werror " +
                              KOLVANE_PROGRAM_FLAGS + " -I " + folder + "/include " + folder + "/program.cc -o " +
                              program + " -L " + libraries + " -lKolvane -Wl,-rpath," + libraries + " > " + folder +
                              "/compiler.txt 2>&1";
  // The call returns once the compiler has ended. With -Wall -Wextra -Werror a mere warning in an
  // application header is enough for a nonzero status.
  const int status = std::system(command.c_str());
  // A shell that could not be started counts as a failure too; compiler.txt may then be absent and
  // |error| holds the command alone.
  if (status != 0) {
    *error = command + "\n" + ReadFile(folder + "/compiler.txt");
    return "";
  }
  return program;
}

// Everything the program wrote to standard output, once it ended; its exit
// status in |status|.
std::string RunToTheEnd(ServiceProcess& program, int* status) {
  // The output is read before the exit is waited for: a program that writes much would otherwise
  // block on a full pipe and never end.
  std::string all;
  for (std::string l = program.line(120000); !l.empty(); l = program.line(120000)) all += l + "\n";
  // EXPECT rather than ASSERT, since the ASSERT macros return without a value and cannot stand in
  // a function that returns a string.
  EXPECT_TRUE(program.ended(30000, status)) << all;
  return all;
}

// The tone as a WAV file at |path|.
std::string ToneWav(const std::string& path) {
  // The bytes are on disk when the function returns, as the unnamed stream closes here; processes
  // started afterwards can open the path.
  std::ofstream(path, std::ios::binary) << kolvane::test::ToneWavBytes();
  return path;
}

// Calls every helper the application headers declare beside the interfaces,
// on a started engine of the module; prints "FAIL what" for each check that
// does not hold and "helpers ok" at the end.
const char kHelpersProgram[] = R"program(
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "sdk/rtc/engine/api/external_video_render.h"
#include "sdk/rtc/engine/api/rtc_engine.h"

using namespace tavix::rtc;
using tavix::commons::cjson::JsonWrapper;

static int failures = 0;
static void check(bool holds, const char* what) {
  if (!holds) {
    std::printf("FAIL %s\n", what);
    ++failures;
  }
}

class Handler : public IRtcEngineEventHandler {
 public:
  void onJoinChannelSuccess(const char*, unsigned, int) override {}
  void onRejoinChannelSuccess(const char*, unsigned, int) override {}
  void onWarning(int, const char*) override {}
  void onError(int, const char*) override {}
  void onAudioQuality(unsigned, int, unsigned short, unsigned short) override {}
  void onAudioVolumeIndication(const AudioVolumeInfo*, unsigned, int) override {}
  void onLeaveChannel(const RtcStats&) override {}
  void onRtcStats(const RtcStats&) override {}
  void onAudioDeviceStateChanged(const char*, int, int) override {}
  void onVideoDeviceStateChanged(const char*, int, int) override {}
  void onNetworkQuality(unsigned, int, int) override {}
  void onLastmileQuality(int) override {}
  void onFirstLocalVideoFrame(int, int, int) override {}
  void onFirstRemoteVideoDecoded(unsigned, int, int, int) override {}
  void onVideoSizeChanged(unsigned, int, int, int) override {}
  void onFirstRemoteVideoFrame(unsigned, int, int, int) override {}
  void onUserJoined(unsigned, int) override {}
  void onUserOffline(unsigned, USER_OFFLINE_REASON_TYPE) override {}
  void onUserMuteAudio(unsigned, bool) override {}
  void onUserMuteVideo(unsigned, bool) override {}
  void onUserEnableVideo(unsigned, bool) override {}
  void onApiCallExecuted(const char*, int) override {}
  void onLocalVideoStats(const LocalVideoStats&) override {}
  void onRemoteVideoStats(const RemoteVideoStats&) override {}
  void onCameraReady() override {}
  void onVideoStopped() override {}
  void onConnectionLost() override {}
  void onConnectionInterrupted() override {}
  void onRefreshRecordingServiceStatus(int) override {}
  void onStreamMessage(unsigned, int, const char*, size_t) override {}
  void onStreamMessageError(unsigned, int, int, int, int) override {}
  void onMediaEngineLoadSuccess() override {}
  void onMediaEngineStartCallSuccess() override {}
  void onRequestChannelKey() override {}
  void onFirstLocalAudioFrame(int) override {}
  void onFirstRemoteAudioFrame(unsigned, int) override {}
};

int main() {
  int build = -1, entryBuild = -2;
  const char* version = IRtcEngineEx::getSdkVersion(&build);
  check(version != nullptr && std::strcmp(version, getTavixRtcEngineVersion(&entryBuild)) == 0 && build == entryBuild,
        "getSdkVersion answers the entry point's version and build");
  check(IRtcEngineEx::getSdkVersion(nullptr) == version, "getSdkVersion without a build pointer");

  IRtcEngineEx* engine = static_cast<IRtcEngineEx*>(createTavixRtcEngine());
  {
    AParameter before(engine);
    check(!before && before.get() == nullptr, "AParameter holds nothing before the start");
    RtcEngineParameters parameters(*engine);
    check(parameters.setParameters("{\"rtc.audio.mute_me\":%s}", "false") == -7, "printf setter before the start: -7");
    check(parameters.setObject("rtc.vocs_list", "[\"%s\"]", "127.0.0.1") == -7, "printf object before the start: -7");
  }
  Handler handler;
  RtcEngineContextEx context;
  context.eventHandler = &handler;
  context.appId = "0123456789abcdef0123456789abcdef";
  // Nothing listens on port 1 of loopback.
  context.policyServer = context.recordingServer = "127.0.0.1:1";
  context.reportServer = context.reportDiscoveryServer = "127.0.0.1:1";
  check(engine->initializeEx(context) == 0, "initializeEx");
  {
    AParameter byPointer(engine);
    AParameter byReference(*engine);
    check(static_cast<bool>(byPointer) && byPointer.get() != nullptr, "AParameter(IRtcEngine*) holds the interface");
    check(static_cast<bool>(byReference) && byReference.operator->() != nullptr,
          "AParameter(IRtcEngine&) holds the interface");
    check(byPointer->setBool("rtc.audio.mute_me", false) == 0, "a setter through AParameter");
    RtcEngineParameters parameters(engine);
    check(parameters.setParameters("{\"rtc.vocs_port\":%d}", 1) == 0, "printf setter");
    check(parameters.setObject("rtc.vocs_list", "[\"%s\"]", "127.0.0.1") == 0, "printf object setter");
    const std::string tooLong(600, 'x');
    check(parameters.setParameters("{\"rtc.channel_name\":\"%s\"}", tooLong.c_str()) == -2,
          "a text over 510 characters is refused");
  }

  JsonWrapper answer;
  check(engine->getParameters("[\"rtc.vocs_list\"]", answer) == 0 && answer.isValid(), "getParameters");
  check(answer.toString(false).find("127.0.0.1") != std::string::npos, "getParameters reads the list set");
  JsonWrapper profile;
  check(engine->getProfile(profile) == 0, "getProfile");

  JsonWrapper own("{\"a\":1,\"b\":\"two\",\"c\":[1,2]}");
  check(own.isObject() && own.getIntValue("a", 0) == 1 && std::string(own.getStringValue("b", "")) == "two",
        "JsonWrapper reads");
  check(own.getArray("c").getArraySize() == 2, "JsonWrapper arrays");
  JsonWrapper copy(own);
  copy.setIntValue("a", 5);
  copy.merge("{\"d\":true}");
  check(own.getIntValue("a", 0) == 1 && copy.getIntValue("a", 0) == 5 && copy.getBooleanValue("d", false),
        "JsonWrapper copies and merges");
  JsonWrapper moved(std::move(copy));
  check(moved.isValid() && !copy.isValid(), "JsonWrapper moves");

  VideoNetOptions options;
  check(engine->getOptionsByVideoProfile(30, options) == 0 && options.width > 0 && options.height > 0,
        "getOptionsByVideoProfile fills the record");

  tavix::commons::network::network_info_t network;
  network.local_ip4 = "10.1.2.3";
  network.gateway_ip4 = "10.1.2.1";
  network.network_type = tavix::commons::network::NETWORK_LAN;
  check(network.ipv4_supported() && !network.ipv6_only(), "the network record's readings");
  check(engine->notifyNetworkChange(std::move(network)) == 0, "notifyNetworkChange");

  tavix::util::AutoPtr<tavix::util::IString> text(new tavix::util::RtcString("held"));
  check(text && text->length() == 4 && std::string(text->c_str()) == "held", "the string holder");

  tavix::media::ExternalVideoRenerContext renderContext;
  check(renderContext.right == 1 && renderContext.bottom == 1, "the render record");

  engine->release(true);
  std::printf(failures == 0 ? "helpers ok\n" : "helpers failed\n");
  return failures == 0 ? 0 : 1;
}
)program";

// The program counts its own failures and exits with 1 if there are any. Its FAIL lines are part
// of |output|, so the messages below name the check that broke.
TEST(Embedding, TheApplicationHeadersAloneGiveEveryHelper) {
  kolvane::test::TempDir folder("kolvane-embedding-");
  ASSERT_TRUE(folder.ok());
  std::string error;
  const std::string program = BuildAgainstTheModule(folder.path(), kHelpersProgram, &error);
  ASSERT_FALSE(program.empty()) << error;
  ServiceProcess run({}, program, 1);
  // On Linux -1 does not read as a normal exit, so a status that is never filled in fails the
  // check below.
  int status = -1;
  const std::string output = RunToTheEnd(run, &status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  // "helpers ok" is printed after the engine's release, so it shows that the teardown was passed;
  // the exit status also covers what runs after main returns.
  EXPECT_NE(output.find("helpers ok"), std::string::npos) << output;
}

// The README's program: the ```cpp block that follows the line naming it in
// the embedding section.
std::string ReadmeProgram(std::string* error) {
  const std::string readme = ReadFile(std::string(KOLVANE_SOURCE_DIR) + "/README.md");
  const std::string marker = "A complete first program";
  const size_t at = readme.find(marker);
  // The search starts at the marker, so ```cpp blocks earlier in the README are passed over. A
  // miss travels down as npos through both searches, and one check after them is enough.
  const size_t start = at == std::string::npos ? at : readme.find("```cpp\n", at);
  const size_t end = start == std::string::npos ? start : readme.find("\n```\n", start);
  if (end == std::string::npos) {
    *error = "the README has no ```cpp block after \"" + marker + "\"";
    return "";
  }
  // The opening fence with its newline is 7 characters long, and |end| is the newline before the
  // closing fence, which the + 1 keeps. With start 100 and end 150 this is substr(107, 44),
  // characters 107 to 150. An empty block has end = start + 6, so the length comes to 0 and the
  // caller sees "".
  return readme.substr(start + 7, end - start - 7 + 1);
}

// Three child processes take part: the service, a talking user and the README's program. The
// channel name "readme" must be the same for both users and in the "joined readme as " text looked
// for at the end.
TEST(Embedding, TheReadmeProgramJoinsHearsTheOtherUserAndLeaves) {
  kolvane::test::TempDir folder("kolvane-readme-");
  ASSERT_TRUE(folder.ok());
  std::string error;
  const std::string source = ReadmeProgram(&error);
  ASSERT_FALSE(source.empty()) << error;
  const std::string program = BuildAgainstTheModule(folder.path(), source, &error);
  ASSERT_FALSE(program.empty()) << error;

  // Port 0 leaves the choice of a free port to the system, so runs side by side do not collide;
  // the number chosen is asked for below.
  ServiceProcess service({"--lookup-port", "0", "--media-port", "0"});
  // Both ports are asked for before the drain thread starts; from then on that thread alone reads
  // from |service|.
  ASSERT_NE(service.listeningPort("media"), 0);
  const uint16_t lookup = service.listeningPort("lookup");
  ASSERT_NE(lookup, 0);
  // The service logs a line per packet: read all along, or its pipe fills.
  std::atomic<bool> stop{false};
  // The small limit given to line() brings the loop back to |stop| even while the service is
  // silent, so the join at the end does not wait long.
  std::thread drain([&] {
    while (!stop.load()) service.line(200);
  });
  // The other user talks in the channel from its own process.
  const std::string tone = ToneWav(folder.path() + "/tone.wav");
  // The uid 2 given here is the one the "heard user 2 after " check expects; change them together.
  // Its microphone comes from --mic, not from the environment.
  ServiceProcess other({"--vocs-port", std::to_string(lookup), "--uid", "2", "--channel", "readme", "--seconds", "120",
                        "--mic", tone},
                       KOLVANE_ENGINE_USER, 1);
  // Without this wait the program under test could join, listen and leave before anyone talks in
  // the channel.
  ASSERT_TRUE(other.waitFor("join 0", 60000));

  // The program's own devices: the virtual ones (the test's environment
  // names that backend), a microphone playing the tone and a speaker file.
  setenv("KOLVANE_VIRTUAL_MIC", tone.c_str(), 1);
  // Both variables are set only after the service and the other user have started, so of the three
  // processes only the README's program inherits them.
  setenv("KOLVANE_VIRTUAL_SPEAKER", (folder.path() + "/speaker.wav").c_str(), 1);
  ServiceProcess first({"readme", "127.0.0.1", std::to_string(lookup), "127.0.0.1:1"}, program, 1);
  int status = -1;
  const std::string output = RunToTheEnd(first, &status);
  // The variables are taken away once the program has ended, so processes that later tests start
  // do not inherit them.
  unsetenv("KOLVANE_VIRTUAL_MIC");
  unsetenv("KOLVANE_VIRTUAL_SPEAKER");
  // The flag must be set before the join, since the drain loop has no other way out.
  stop.store(true);
  drain.join();

  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  // These are only the fixed beginnings or parts of lines; what follows them, such as device names
  // and times, differs from run to run. Each is looked for anywhere in the output, so their order
  // is not checked.
  for (const char* line : {"chose microphone ", "chose speaker ", "chose camera ", "joined readme as ",
                           "heard user 2 after ", "stats: ", "left after ", "done"}) {
    EXPECT_NE(output.find(line), std::string::npos) << "no \"" << line << "\" in\n" << output;
  }
}

}  // namespace
