/*
 * Checks how the encryption adapter gets its functions, which files in a folder count as plug-ins,
 * and the platform calls beneath both. Symbol lookup asks the installed external loader first and
 * the opened library only when no loader is installed, so many tests turn on which loader is set
 * before the manager is built. That loader and the log filters are shared by the whole process,
 * and the fixture restores both after each test. Much of the outcome is visible only in the log,
 * so captured lines are compared word for word.
 */
#include "sdk/commons/plugin_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "sdk/commons/tests/log_capture.h"
#include "tests/support/temp_dir.h"

namespace tavix {
namespace rtc {
namespace {

using commons::testing::LogCapture;

class Plugins : public ::testing::Test {
 protected:
  void SetUp() override { commons::log_config::set_log_filters(0x0F | 2048); }
  void TearDown() override {
    setTavixRtcEngineExternalSymbolLoader(&get_symbol_address);
    commons::log_config::set_log_filters(commons::log_config::kDefaultFilters);
  }
};

TEST_F(Plugins, BuiltInLoaderKnowsExactlyTheAdaptersNames) {
  for (const char* name : crypto::kCryptoFunctionNames) {
    EXPECT_NE(get_symbol_address(name), nullptr) << name;
    // The handle is a made-up address that must never be used: the installed loader answers for
    // each name before the library behind the handle would be asked.
    EXPECT_EQ(PluginManager::getSymbolAddress(reinterpret_cast<void*>(0x1234), name), get_symbol_address(name));
  }
  // EVP_sha1 is a real OpenSSL function but not one the adapter asks for, so the built-in table
  // must not know it. The lower-case name shows that matching is by exact case; an empty or null
  // name gives null.
  EXPECT_EQ(get_symbol_address("EVP_sha1"), nullptr);
  EXPECT_EQ(get_symbol_address("evp_bytestokey"), nullptr);
  EXPECT_EQ(get_symbol_address(""), nullptr);
  EXPECT_EQ(get_symbol_address(nullptr), nullptr);
}

TEST_F(Plugins, BuiltInAdapterIsValidAndEncryptsXts) {
  LogCapture logs;
  PluginManager manager(nullptr, "");
  plugin::PluginEncryption* adapter = manager.getEncryptionPlugin();
  ASSERT_NE(adapter, nullptr);
  EXPECT_TRUE(adapter->isInitialized());
  EXPECT_TRUE(adapter->functions().isValid());
  EXPECT_TRUE(logs.contains("built-in encryption is enabled"));
  // With the built-in functions no library is opened, so not even an attempt may appear in the
  // log.
  for (const auto& line : logs.taken()) EXPECT_EQ(line.second.find("loading encryption module"), std::string::npos);

  const struct {
    const char* cipher;
    size_t key;
  } ciphers[] = {{"aes-128-xts", 32}, {"aes-256-xts", 64}};
  for (const auto& c : ciphers) {
    std::vector<unsigned char> key, iv;
    const void* cipher = adapter->generateKeyAndIv(c.cipher, "appidchannelsecret", key, iv);
    ASSERT_NE(cipher, nullptr) << c.cipher;
    EXPECT_EQ(key.size(), c.key);
    EXPECT_EQ(iv.size(), 16u);
    plugin::EncryptionContext* context = adapter->createCipherContext(cipher);
    ASSERT_NE(context, nullptr);
    std::vector<unsigned char> plain(100), sealed(100), opened(100);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<unsigned char>(i * 7);
    // 100 bytes are six blocks and 4 bytes over, and XTS still returns exactly 100, so the output
    // needs no extra room.
    ASSERT_EQ(adapter->encryptBuffer(*context, sealed.data(), plain.data(), 100, key.data(), iv.data()), 100);
    EXPECT_NE(sealed, plain);
    // Each call starts anew: the same input gives the same output.
    std::vector<unsigned char> again(100);
    adapter->encryptBuffer(*context, again.data(), plain.data(), 100, key.data(), iv.data());
    EXPECT_EQ(again, sealed);
    ASSERT_EQ(adapter->decryptBuffer(*context, opened.data(), sealed.data(), 100, key.data(), iv.data()), 100);
    EXPECT_EQ(opened, plain);
    // XTS needs a whole block.
    EXPECT_EQ(adapter->encryptBuffer(*context, sealed.data(), plain.data(), 8, key.data(), iv.data()), 0);
    adapter->destroyCipherContext(context);
  }
  std::vector<unsigned char> key, iv;
  EXPECT_EQ(adapter->generateKeyAndIv("no-such-cipher", "x", key, iv), nullptr);
  EXPECT_TRUE(logs.contains("cannot find cipher 'no-such-cipher'"));
  EXPECT_EQ(adapter->createCipherContext(nullptr), nullptr);
  // Destroying a null context must do nothing, so callers may pass on the null that
  // createCipherContext gives for a null cipher.
  adapter->destroyCipherContext(nullptr);
}

TEST_F(Plugins, WithoutLoaderNothingLoadsAndNoRetry) {
  // Must come before the manager is built, as the manager then tries the folder's library first
  // and the system's libcrypto second.
  setTavixRtcEngineExternalSymbolLoader(nullptr);
  LogCapture logs;
  PluginManager manager(nullptr, "/opt/plugins");
  EXPECT_TRUE(logs.contains("loading encryption module: '/opt/plugins/libtavix-crypto.so'"));
  EXPECT_TRUE(logs.contains("loading encryption module: 'libcrypto.so'"));
  EXPECT_EQ(PluginManager::getSymbolAddress(nullptr, "EVP_BytesToKey"), nullptr);
  EXPECT_EQ(manager.getEncryptionPlugin(), nullptr);
  // The number of log lines serves as the measure: another attempt to load would log its "loading
  // encryption module" lines again, so an unchanged count means the first failure was kept.
  size_t lines = logs.taken().size();
  EXPECT_EQ(manager.getEncryptionPlugin(), nullptr);
  EXPECT_EQ(logs.taken().size(), lines);  // no new attempt
  // A loader that lacks a required name leaves the adapter invalid.
  setTavixRtcEngineExternalSymbolLoader([](const char* name) -> void* {
    // One missing name out of the whole list is enough to make the adapter invalid; the others are
    // answered as usual.
    return std::string(name) == "RSA_size" ? nullptr : get_symbol_address(name);
  });
  plugin::PluginEncryption partial("libcrypto.so");
  EXPECT_FALSE(partial.isInitialized());
  EXPECT_TRUE(logs.contains("failed to find symbol 'RSA_size'"));
  EXPECT_TRUE(logs.contains("built-in encryption is not enabled due to failing to find symbols from openssl"));
}

TEST_F(Plugins, OnlyPlugInModulesAreCandidatesNoneLoaded) {
  kolvane::test::TempDir folder("kolvane-plugins-");
  ASSERT_TRUE(folder.ok());
  const char* dir = folder.path().c_str();
  // Each name misses the pattern in its own way: another ending, no prefix, nothing between prefix
  // and ending, a version after the ending, the prefix not at the start, and neither part at all.
  const std::vector<std::string> others = {"libapm-x.dylib", "other.so", "libapm-.so", "libapm-z.so.1",
                                           "xlibapm-w.so", "notes.txt"};
  for (const std::string& name : others) std::ofstream(std::string(dir) + "/" + name) << "x";
  // The content is no library, yet the file must be listed: a candidate is chosen by its name,
  // before any attempt to load it.
  std::ofstream(std::string(dir) + "/libapm-y.so") << "x";
  LogCapture logs;
  std::vector<std::string> candidates;
  {
    PluginManager manager(nullptr, dir);
    candidates = manager.candidates();
  }
  EXPECT_EQ(candidates, std::vector<std::string>{std::string(dir) + "/libapm-y.so"});
  // Besides counting exact matches, this checks that each one was logged at debug level, so
  // ordinary files in the folder raise no warning.
  auto count = [&](const std::string& line) {
    int n = 0;
    for (const auto& taken : logs.taken()) {
      if (taken.second == line) {
        ++n;
        EXPECT_EQ(taken.first, static_cast<unsigned>(commons::LOG_FILTER_DEBUG)) << line;
      }
    }
    return n;
  };
  EXPECT_EQ(count("[pm] checking candidate: 'libapm-y.so'"), 1);
  for (const std::string& name : others) {
    EXPECT_EQ(count("[pm] checking candidate: '" + name + "'"), 0) << name;
    EXPECT_EQ(count("[pm] not a plug-in: '" + name + "'"), 1) << name;
  }
  // The folder's own "." entry must be passed over silently, not reported as a file that is no
  // plug-in.
  for (const auto& line : logs.taken()) EXPECT_EQ(line.second.find("'.'"), std::string::npos) << line.second;
  // rmdir removes only an empty folder, so the files have to go first.
  for (const std::string& name : others) unlink((std::string(dir) + "/" + name).c_str());
  unlink((std::string(dir) + "/libapm-y.so").c_str());
  rmdir(dir);
  LogCapture quiet;
  { PluginManager manager(nullptr, "/nonexistent/plugins"); }
  for (const auto& line : quiet.taken()) EXPECT_EQ(line.second.find("[pm]"), std::string::npos);
}

TEST_F(Plugins, DefaultDirectoryHoldsThisModule) {
  std::string dir = PluginManager::getDefaultPluginDir();
  ASSERT_FALSE(dir.empty());
  char self[4096] = {0};
  // readlink writes no terminator. The zeroed buffer and the one byte held back supply it.
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
  EXPECT_EQ(dir, std::string(self).substr(0, std::string(self).rfind('/')));
  char tiny[4];
  // Four bytes hold three characters and the terminator. A path that does not fit is cut and still
  // reported as success, so the return value does not tell a caller that the name is whole.
  EXPECT_EQ(PluginManager::plat_getModuleFileName(tiny, sizeof(tiny)), 1);
  EXPECT_EQ(std::strlen(tiny), 3u);  // cut, never past the buffer
  EXPECT_EQ(PluginManager::plat_getSymbolAddress(nullptr, "RSA_size"), nullptr);
}

TEST_F(Plugins, PlatformLoaderOpensLibrariesAndFindsTheirSymbols) {
  void* handle = PluginManager::plat_loadLibrary("libcrypto.so");
  ASSERT_NE(handle, nullptr);
  EXPECT_NE(PluginManager::plat_getSymbolAddress(handle, "RSA_size"), nullptr);
  EXPECT_EQ(PluginManager::plat_getSymbolAddress(handle, "no_such_function"), nullptr);
  // The installed loader answers first; without one the library does.
  EXPECT_EQ(PluginManager::getSymbolAddress(handle, "RSA_size"), get_symbol_address("RSA_size"));
  setTavixRtcEngineExternalSymbolLoader(nullptr);
  // With the loader removed, the same call must now reach the library behind the handle. Both
  // sides look there, so the addresses are equal, and a null handle has nothing left to answer it.
  EXPECT_EQ(PluginManager::getSymbolAddress(handle, "RSA_size"), PluginManager::plat_getSymbolAddress(handle, "RSA_size"));
  EXPECT_EQ(PluginManager::getSymbolAddress(nullptr, "RSA_size"), nullptr);
  PluginManager::unloadLibrary(handle);
  PluginManager::unloadLibrary(nullptr);
  LogCapture logs;
  EXPECT_EQ(PluginManager::plat_loadLibrary("/nonexistent/libnothing.so"), nullptr);
  // The path appears twice because the manager names the file and then adds the system's own error
  // text, which begins with the path again.
  EXPECT_TRUE(logs.contains("[pm] cannot load '/nonexistent/libnothing.so': /nonexistent/libnothing.so: cannot open "
                            "shared object file: No such file or directory"));
}

}  // namespace
}  // namespace rtc
}  // namespace tavix
