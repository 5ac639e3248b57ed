// Two engine users, each its own process on libKolvane.so, with what an
// engine loads from its plug-in folder: one user's engine without its
// built-in symbol loader loads the tree's encryption library from that folder
// and talks, encrypted, with a user on the built-in functions (and with a
// user of another secret not at all); one user's folder holds a good plug-in,
// whose counting observer sees the call's packets, beside plug-ins that must
// be refused (no start, a failing start, a text file, a link to a library
// outside the folder), and the call goes on.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/service/tests/two_users.h"
#include "tests/support/temp_dir.h"

#ifdef KOLVANE_ENGINE_USER

namespace tavix {
namespace testservice {
namespace {

namespace fs = std::filesystem;

constexpr long kPackets = 150;
constexpr long kAtLeast = (kPackets * 95 + 99) / 100;
const std::string kPlugins = std::string(KOLVANE_BINARY_DIR) + "/sdk/commons/tests/plugins";

// What a user printed: numbered audio heard from the other, its own sends
// done, and the engine log's error lines.
struct Heard {
  bool sentAll = false;
  long fromOther = 0;
  std::vector<std::string> logErrors;
};

Heard listen(ServiceProcess& user, uint32_t other, bool expectAudio) {
  const std::string fromOther = "audio from " + std::to_string(other) + " ";
  const std::string sent = "audio sent " + std::to_string(kPackets);
  Heard h;
  for (;;) {
    std::string l = user.line(30000);
    if (l.empty()) break;
    if (l == sent) h.sentAll = true;
    if (l.compare(0, fromOther.size(), fromOther) == 0) h.fromOther = std::strtol(l.c_str() + fromOther.size(), nullptr, 10);
    if (l.compare(0, 11, "log error: ") == 0) h.logErrors.push_back(l.substr(11));
    if (l.compare(0, 11, "log errors ") == 0) break;  // the user's last line
    // Once heard enough, let the user leave.
    if (expectAudio && h.sentAll && h.fromOther >= kAtLeast) user.closeInput();
  }
  return h;
}

bool Has(const std::vector<std::string>& lines, const std::string& text) {
  for (const auto& l : lines) {
    if (l.find(text) != std::string::npos) return true;
  }
  return false;
}

std::string Json(const std::string& key) { return "{\"rtc.encryption.master_key\":\"" + key + "\"}"; }

class TwoUsersPlugins : public TwoUsers {};

TEST_F(TwoUsersPlugins, TheLoadedEncryptionLibraryTalksWithTheBuiltInFunctions) {
  drainService();
  const std::string talk = std::to_string(kPackets);
  auto loaded = user(11, 60, {"--audio-packets", talk, "--no-symbol-loader", "1", "--plugins", kPlugins + "/crypto-whole",
                              "--param", Json("kolvane secret")});
  auto builtin = user(22, 60, {"--audio-packets", talk, "--param", Json("kolvane secret")});
  Heard a = listen(*loaded, 22, true);
  Heard b = listen(*builtin, 11, true);
  for (const Heard* h : {&a, &b}) {
    EXPECT_TRUE(h->sentAll);
    EXPECT_GE(h->fromOther, kAtLeast);
    EXPECT_LE(h->fromOther, kPackets);
    for (const auto& e : h->logErrors) ADD_FAILURE() << e;
  }
}

TEST_F(TwoUsersPlugins, AnotherSecretHearsNothing) {
  drainService();
  const std::string talk = std::to_string(kPackets);
  auto loaded = user(11, 12, {"--audio-packets", talk, "--no-symbol-loader", "1", "--plugins", kPlugins + "/crypto-whole",
                              "--param", Json("kolvane secret")});
  auto other = user(22, 12, {"--audio-packets", talk, "--param", Json("another secret")});
  Heard a = listen(*loaded, 22, false);
  Heard b = listen(*other, 11, false);
  EXPECT_TRUE(a.sentAll);
  EXPECT_TRUE(b.sentAll);
  EXPECT_EQ(a.fromOther, 0);
  EXPECT_EQ(b.fromOther, 0);
}

TEST_F(TwoUsersPlugins, AGoodPlugInsObserverSeesTheCallBadOnesAreRefused) {
  kolvane::test::TempDir folder("kolvane-apm-call-");
  kolvane::test::TempDir outside("kolvane-apm-outside-");
  ASSERT_TRUE(folder.ok() && outside.ok());
  const std::string apm = kPlugins + "/apm";
  for (const char* name : {"libapm-good.so", "libapm-fails.so", "libapm-no-start.so"}) {
    fs::copy_file(apm + "/" + name, folder.file(name));
  }
  std::ofstream(folder.file("libapm-text.so")) << "not a library\n";
  fs::copy_file(apm + "/libapm-good.so", outside.file("libapm-elsewhere.so"));
  fs::create_symlink(outside.file("libapm-elsewhere.so"), folder.file("libapm-link.so"));
  const std::string log_file = outside.file("plugins.log");
  setenv("KOLVANE_TEST_PLUGIN_LOG", log_file.c_str(), 1);

  drainService();
  const std::string talk = std::to_string(kPackets);
  auto observed = user(11, 60, {"--audio-packets", talk, "--plugins", folder.path()});
  auto plain = user(22, 60, {"--audio-packets", talk});
  unsetenv("KOLVANE_TEST_PLUGIN_LOG");
  Heard a = listen(*observed, 22, true);
  Heard b = listen(*plain, 11, true);
  EXPECT_TRUE(a.sentAll);
  EXPECT_TRUE(b.sentAll);
  EXPECT_GE(a.fromOther, kAtLeast);
  EXPECT_GE(b.fromOther, kAtLeast);

  std::ifstream f(log_file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(f, line);) lines.push_back(line);
  // The engine copied the folder: the plug-ins run from its own.
  int good_starts = 0, good_stops = 0, fail_starts = 0;
  long sentAudio = -1, receivedAudio = -1;
  for (const auto& l : lines) {
    if (l.rfind("start ", 0) == 0 && l.find("/libapm-good.so") != std::string::npos) ++good_starts;
    if (l.rfind("stop ", 0) == 0 && l.find("/libapm-good.so") != std::string::npos) ++good_stops;
    if (l.rfind("start ", 0) == 0 && l.find("/libapm-fails.so") != std::string::npos) ++fail_starts;
    EXPECT_EQ(l.find("elsewhere"), std::string::npos) << l;
    EXPECT_EQ(l.find("observer-refused"), std::string::npos) << l;
    if (l.rfind("packets ", 0) == 0) {
      std::istringstream counts(l.substr(l.rfind(".so") + 3));
      long sendVideo = 0, receiveVideo = 0;
      counts >> sentAudio >> sendVideo >> receivedAudio >> receiveVideo;
    }
  }
  EXPECT_EQ(good_starts, 1);
  EXPECT_EQ(good_stops, 1);
  EXPECT_EQ(fail_starts, 1);
  // Every numbered packet it sent passed the observer (silence, unflagged,
  // passes no filter), and every one it heard.
  EXPECT_EQ(sentAudio, kPackets);
  EXPECT_GE(receivedAudio, a.fromOther);
  EXPECT_LE(receivedAudio, kPackets);
  EXPECT_TRUE(Has(a.logErrors, "libapm-fails.so' did not start: -1"));
  EXPECT_TRUE(Has(a.logErrors, "libapm-no-start.so' has no start function"));
  EXPECT_TRUE(Has(a.logErrors, "libapm-link.so' refused: it lies outside the plug-in directory"));
  EXPECT_TRUE(Has(a.logErrors, "libapm-text.so"));
  EXPECT_TRUE(b.logErrors.empty());
}

}  // namespace
}  // namespace testservice
}  // namespace tavix

#endif
