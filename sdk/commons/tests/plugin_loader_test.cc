// The loader with real libraries: the tree's own encryption library loaded by
// path (and one that lacks a function, and the system's libcrypto, which the
// adapter cannot use), cipher contexts that outlive their adapter, the key
// derivation's lengths, the refusals of the cipher calls, the self-contained
// XTS functions, and the openssl command line as the independent reference.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "sdk/commons/plugin_manager.h"
#include "sdk/commons/tests/log_capture.h"
#include "tests/support/temp_dir.h"

namespace tavix {
namespace rtc {
namespace {

using commons::testing::LogCapture;
using Bytes = std::vector<unsigned char>;

// Both constants name a folder, not a file. Each folder holds a library under the same file name,
// libtavix-crypto.so, so a test picks a variant by folder alone.
const std::string kWhole = std::string(KOLVANE_TEST_PLUGINS) + "/crypto-whole";
const std::string kNoRsaSize = std::string(KOLVANE_TEST_PLUGINS) + "/crypto-no-rsa-size";

// The digits are upper case because the result is compared as text with the key and IV lines
// openssl prints and with the reference script's output. Each byte gives exactly two digits, so
// 0x0A becomes "0A", and |two| has room for them and the terminator.
std::string Hex(const unsigned char* bytes, size_t n) {
  std::string out;
  char two[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof(two), "%02X", bytes[i]);
    out += two;
  }
  return out;
}
std::string Hex(const Bytes& bytes) { return Hex(bytes.data(), bytes.size()); }

// What a command prints, or "" when it fails.
std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buffer[4096];
  // The output may be binary, such as a raw digest with zero bytes in it, so it is appended by
  // count and never treated as a C string.
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), p)) > 0) out.append(buffer, n);
  // pclose waits for the command and returns its status. Anything but 0 drops what was already
  // read, so callers see a failure as empty output and must check for that.
  return pclose(p) == 0 ? out : std::string();
}

// The library at |path| is loaded in this process.
bool Loaded(const std::string& path) {
  // RTLD_NOLOAD gives a handle only if the library is already in the process, but that handle
  // still counts as a reference. Without the dlclose below, the check itself would keep the
  // library loaded and a later expectation that it is gone would fail.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

// The tests start with no external symbol loader, so an adapter built from a path opens that file
// and takes its functions from it. The loader and the log filters outlive a single test, so
// TearDown puts back the built-in loader and the default filters for whichever test runs next.
class Loader : public ::testing::Test {
 protected:
  void SetUp() override {
    commons::log_config::set_log_filters(0x0F | 2048);
    setTavixRtcEngineExternalSymbolLoader(nullptr);
  }
  void TearDown() override {
    setTavixRtcEngineExternalSymbolLoader(&get_symbol_address);
    commons::log_config::set_log_filters(commons::log_config::kDefaultFilters);
  }
};

// Seals |plain| with |adapter| under the key of |secret|.
Bytes Seal(plugin::PluginEncryption& adapter, const char* cipher_name, const std::string& secret, const Bytes& plain,
           bool open = false) {
  // Key and IV start empty so that generateKeyAndIv sizes them for the cipher. With |open| set,
  // the same derivation is used to decrypt |plain| instead. An unknown cipher fails the test and
  // gives an empty result.
  Bytes key, iv;
  const void* cipher = adapter.generateKeyAndIv(cipher_name, secret, key, iv);
  EXPECT_NE(cipher, nullptr);
  if (cipher == nullptr) return {};
  plugin::EncryptionContext* context = adapter.createCipherContext(cipher);
  // One spare block of 16 bytes, because a padded block cipher can write more than it was given:
  // 32 bytes under CBC become 48.
  Bytes out(plain.size() + 16);
  int n = open ? adapter.decryptBuffer(*context, out.data(), plain.data(), static_cast<int>(plain.size()),
                                       key.data(), iv.data())
               : adapter.encryptBuffer(*context, out.data(), plain.data(), static_cast<int>(plain.size()),
                                       key.data(), iv.data());
  adapter.destroyCipherContext(context);
  // The result is cut to the count the call returned, so a refused call, which returns 0, comes
  // back as an empty vector. The test with 15 bytes of XTS input relies on this.
  out.resize(static_cast<size_t>(n));
  return out;
}

// Repeatable filler without a random source: the bytes run 7, 38, 69 and so on, wrapping at 256,
// so the tenth is 286 - 256 = 30. As 31 is odd, no value repeats within 256 bytes, and swapped or
// repeated blocks in a short buffer would show.
Bytes Pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(i * 31 + 7);
  return b;
}

// Two adapters work side by side, one with the functions of the library file and one with the
// built-in ones. Equal output in one direction and a successful decryption in the other show that
// they derive the same key and IV and can read each other's data.
TEST_F(Loader, TheTreesLibraryInitialisesAndSpeaksWithTheBuiltInFunctions) {
  LogCapture logs;
  PluginManager manager(nullptr, kWhole);
  EXPECT_TRUE(logs.contains("loading encryption module: '" + kWhole + "/libtavix-crypto.so'"));
  EXPECT_TRUE(logs.contains("built-in encryption is enabled"));
  plugin::PluginEncryption* loaded = manager.getEncryptionPlugin();
  ASSERT_NE(loaded, nullptr);
  EXPECT_TRUE(Loaded(kWhole + "/libtavix-crypto.so"));
  // The other side runs the built-in functions.
  setTavixRtcEngineExternalSymbolLoader(&get_symbol_address);
  // Built after the loader was installed, so its names are answered by get_symbol_address and the
  // path given here plays no part.
  plugin::PluginEncryption builtin("ignored");
  ASSERT_TRUE(builtin.isInitialized());
  for (const char* cipher : {"aes-128-xts", "aes-256-xts"}) {
    Bytes plain = Pattern(160);
    Bytes sealed = Seal(*loaded, cipher, "appid" "channel" "master", plain);
    // XTS adds no padding, so 160 bytes stay 160. The adjacent literals join into the one secret
    // "appidchannelmaster".
    ASSERT_EQ(sealed.size(), plain.size()) << cipher;
    EXPECT_EQ(Seal(builtin, cipher, "appid" "channel" "master", plain), sealed) << cipher;
    EXPECT_EQ(Seal(builtin, cipher, "appid" "channel" "master", sealed, true), plain) << cipher;
  }
}

TEST_F(Loader, ALibraryLackingAFunctionAndTheSystemLibcryptoAreRefused) {
  // Held open here too, so its counters can be read after the manager let go.
  const std::string path = kNoRsaSize + "/libtavix-crypto.so";
  // Opening a library that is already loaded yields the same copy, so the counter found here is
  // the one the manager's use of the library would change. The handle must stay open until the
  // counter has been read, as its address is gone once the library is unloaded.
  void* held = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(held, nullptr) << dlerror();
  auto* cleanups = static_cast<std::atomic<int>*>(dlsym(held, "kolvane_test_crypto_cleanups"));
  ASSERT_NE(cleanups, nullptr);
  {
    LogCapture logs;
    PluginManager manager(nullptr, kNoRsaSize);
    EXPECT_TRUE(logs.contains("failed to find symbol 'RSA_size'"));
    // The fallback, the system's libcrypto, lacks what its current version
    // made into macros.
    EXPECT_TRUE(logs.contains("loading encryption module: 'libcrypto.so'"));
    EXPECT_TRUE(logs.contains("failed to find symbol 'EVP_cleanup'"));
    EXPECT_TRUE(logs.contains("failed to find symbol 'EVP_CIPHER_CTX_init'"));
    EXPECT_TRUE(logs.contains("built-in encryption is not enabled due to failing to find symbols from openssl"));
    EXPECT_FALSE(logs.contains("built-in encryption is enabled"));
    // Asked twice, since a failed set-up must go on giving null and not a half-filled adapter on
    // the second call.
    EXPECT_EQ(manager.getEncryptionPlugin(), nullptr);
    EXPECT_EQ(manager.getEncryptionPlugin(), nullptr);
  }
  // A library that was refused was never set up, so never cleaned up either.
  EXPECT_EQ(cleanups->load(), 0);
  dlclose(held);
  // The test's own handle was the last one. If the manager had kept a reference to the refused
  // library, it would still be loaded here.
  EXPECT_FALSE(Loaded(path));
}

// The library is held by the adapter and by each context. After the adapter goes, two holders are
// left, then one, then none, and the library may be unloaded only at that last step. Otherwise a
// context would be freed by code that is no longer mapped.
TEST_F(Loader, ContextsKeepTheirLibraryLoadedUntilTheLastIsFreed) {
  const std::string path = kWhole + "/libtavix-crypto.so";
  auto adapter = std::make_unique<plugin::PluginEncryption>(path);
  ASSERT_TRUE(adapter->isInitialized());
  Bytes key, iv;
  const void* cipher = adapter->generateKeyAndIv("aes-128-xts", "s", key, iv);
  ASSERT_NE(cipher, nullptr);
  plugin::EncryptionContext* first = adapter->createCipherContext(cipher);
  plugin::EncryptionContext* second = adapter->createCipherContext(cipher);
  ASSERT_NE(first, nullptr);
  adapter.reset();
  EXPECT_TRUE(Loaded(path));
  // freeCipherContext is static because no adapter exists any more at this point; the context has
  // to lead to its own library's functions.
  plugin::PluginEncryption::freeCipherContext(first);
  EXPECT_TRUE(Loaded(path));
  plugin::PluginEncryption::freeCipherContext(second);
  EXPECT_FALSE(Loaded(path));
  // An adapter without contexts unloads as it goes.
  { plugin::PluginEncryption again(path); }
  EXPECT_FALSE(Loaded(path));
}

TEST_F(Loader, KeyLengthsComeFromTheCiphersOwnLibrary) {
  plugin::PluginEncryption adapter(kWhole + "/libtavix-crypto.so");
  ASSERT_TRUE(adapter.isInitialized());
  // XTS uses two keys of the cipher's strength, hence 2 x 16 = 32 and 2 x 32 = 64 bytes. ECB takes
  // no IV, so its expected length is 0 and the IV vector must stay empty.
  const struct {
    const char* name;
    size_t key, iv;
  } cases[] = {{"aes-128-xts", 32, 16}, {"aes-256-xts", 64, 16}, {"aes-128-cbc", 16, 16}, {"aes-256-ecb", 32, 0}};
  for (const auto& c : cases) {
    Bytes key, iv;
    ASSERT_NE(adapter.generateKeyAndIv(c.name, "secret", key, iv), nullptr) << c.name;
    EXPECT_EQ(key.size(), c.key) << c.name;
    EXPECT_EQ(iv.size(), c.iv) << c.name;
  }
  // A longer key keeps its length; only its first bytes are derived.
  Bytes key(40, 0xEE), iv;
  adapter.generateKeyAndIv("aes-128-xts", "secret", key, iv);
  EXPECT_EQ(key.size(), 40u);
  // Of the 40 bytes, aes-128-xts derives the first 32. The last 8 must still hold the 0xEE they
  // were filled with, which shows that nothing is written past the cipher's key length.
  EXPECT_EQ(Bytes(key.begin() + 32, key.end()), Bytes(8, 0xEE));
  // The block cipher writes a block more than it was given.
  Bytes sealed = Seal(adapter, "aes-128-cbc", "secret", Pattern(32));
  // 32 bytes are exactly two blocks, and the padding then adds a whole third one: 32 + 16 = 48.
  EXPECT_EQ(sealed.size(), 48u);
}

// A loader that answers the adapter's names with the built-in functions but
// has no length accessors, and whose key derivation may fail.
std::atomic<int> g_encrypt_inits{0};
// NamesOnly reads this when a name is looked up, not when a key is derived. It must therefore be
// set before the adapter under test is built, and cleared afterwards because it outlives the test.
bool g_derivation_fails = false;
int FailingBytesToKey(const void*, const void*, const unsigned char*, const unsigned char*, int, int, unsigned char*,
                      unsigned char*) {
  return 0;
}
// Stands in for EVP_EncryptInit_ex and reports failure with 0, so an encryption goes no further
// than this call. The counter tells whether the adapter got as far as calling the cipher functions
// at all.
int CountingEncryptInit(void*, const void*, void*, const unsigned char*, const unsigned char*) {
  ++g_encrypt_inits;
  return 0;
}
void* NamesOnly(const char* name) {
  const std::string n = name;
  if (n == "EVP_CIPHER_get_key_length" || n == "EVP_CIPHER_get_iv_length") return nullptr;
  if (n == "EVP_BytesToKey" && g_derivation_fails) return reinterpret_cast<void*>(&FailingBytesToKey);
  return get_symbol_address(name);
}
void* CountingInit(const char* name) {
  if (std::string(name) == "EVP_EncryptInit_ex") return reinterpret_cast<void*>(&CountingEncryptInit);
  return get_symbol_address(name);
}

// Without the length functions the adapter can still size the XTS ciphers from their names. For
// aes-128-cbc it must give no cipher and leave the key empty, rather than derive a key of a
// guessed length.
TEST_F(Loader, WithoutAccessorsOnlyTheXtsNamesAreSizedAndAFailedDerivationGivesNoKey) {
  LogCapture logs;
  setTavixRtcEngineExternalSymbolLoader(&NamesOnly);
  plugin::PluginEncryption adapter("ignored");
  ASSERT_TRUE(adapter.isInitialized());
  Bytes key, iv;
  ASSERT_NE(adapter.generateKeyAndIv("aes-256-xts", "s", key, iv), nullptr);
  EXPECT_EQ(key.size(), 64u);
  EXPECT_EQ(iv.size(), 16u);
  Bytes small_key, small_iv;
  EXPECT_EQ(adapter.generateKeyAndIv("aes-128-cbc", "s", small_key, small_iv), nullptr);
  EXPECT_TRUE(small_key.empty());
  EXPECT_TRUE(logs.contains("cannot find the key length of cipher 'aes-128-cbc'"));

  g_derivation_fails = true;
  plugin::PluginEncryption failing("ignored");
  Bytes zero_key, zero_iv;
  EXPECT_EQ(failing.generateKeyAndIv("aes-128-xts", "s", zero_key, zero_iv), nullptr);
  EXPECT_TRUE(logs.contains("cannot derive a key for cipher 'aes-128-xts'"));
  g_derivation_fails = false;
}

TEST_F(Loader, CipherCallsRefuseNegativeLengthsAndNullPointersUncalled) {
  setTavixRtcEngineExternalSymbolLoader(&CountingInit);
  plugin::PluginEncryption adapter("ignored");
  ASSERT_TRUE(adapter.isInitialized());
  Bytes key, iv;
  const void* cipher = adapter.generateKeyAndIv("aes-128-xts", "s", key, iv);
  plugin::EncryptionContext* context = adapter.createCipherContext(cipher);
  ASSERT_NE(context, nullptr);
  Bytes in(32), out(48);
  // Cleared after the key and context are made, so the counter covers just the encryptBuffer calls
  // below.
  g_encrypt_inits = 0;
  EXPECT_EQ(adapter.encryptBuffer(*context, out.data(), in.data(), -1, key.data(), iv.data()), 0);
  EXPECT_EQ(adapter.encryptBuffer(*context, nullptr, in.data(), 32, key.data(), iv.data()), 0);
  EXPECT_EQ(adapter.encryptBuffer(*context, out.data(), nullptr, 32, key.data(), iv.data()), 0);
  EXPECT_EQ(adapter.encryptBuffer(*context, out.data(), in.data(), 32, nullptr, iv.data()), 0);
  EXPECT_EQ(adapter.encryptBuffer(*context, out.data(), in.data(), 32, key.data(), nullptr), 0);
  EXPECT_EQ(g_encrypt_inits.load(), 0);
  EXPECT_EQ(adapter.encryptBuffer(*context, out.data(), in.data(), 32, key.data(), iv.data()), 0);
  EXPECT_EQ(g_encrypt_inits.load(), 1);
  for (int length : {-1, -16}) {
    EXPECT_EQ(adapter.decryptBuffer(*context, out.data(), in.data(), length, key.data(), iv.data()), 0);
    EXPECT_EQ(AES128_XTS_encrypt_buffer(out.data(), in.data(), length, key.data(), iv.data()), 0);
    EXPECT_EQ(AES128_XTS_decrypt_buffer(out.data(), in.data(), length, key.data(), iv.data()), 0);
  }
  EXPECT_EQ(AES128_XTS_encrypt_buffer(nullptr, in.data(), 32, key.data(), iv.data()), 0);
  EXPECT_EQ(GenerateKeyAndIv(nullptr, iv.data(), in.data(), 4), 0);
  adapter.destroyCipherContext(context);
}

// SHA-1 by the openssl command line.
Bytes Sha1(const Bytes& data, const kolvane::test::TempDir& folder) {
  const std::string file = folder.file("sha1-input");
  // The stream is a temporary and closes at the end of this statement, so the bytes are on disk
  // before openssl reads them. Each call overwrites the same file.
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  std::string digest = RunCommand("openssl dgst -sha1 -binary " + file);
  return Bytes(digest.begin(), digest.end());
}

// The key derivation against the openssl command line, and XTS against
// python3-cryptography (this OpenSSL's command line refuses XTS ciphers).
// The derivation's SHA-1 chain depends only on the lengths: a 32-byte key
// and a 16-byte IV are what "aes-256-cbc" derives too; the 64 + 16 bytes of
// "aes-256-xts" are the first 80 bytes of the chain D1 = SHA-1(secret),
// Dn = SHA-1(Dn-1 || secret).
TEST_F(Loader, TheOpensslCommandLineAndPythonAgree) {
  setTavixRtcEngineExternalSymbolLoader(&get_symbol_address);
  plugin::PluginEncryption adapter("ignored");
  ASSERT_TRUE(adapter.isInitialized());
  kolvane::test::TempDir folder("kolvane-xts-");
  ASSERT_TRUE(folder.ok());
  const std::string secret = "appidchannelSecret";

  // -P prints the key and IV and stops without encrypting. -md sha1 and -nosalt are needed to
  // match the adapter's derivation, as current openssl versions default to another digest and a
  // random salt.
  const std::string printed = RunCommand("openssl enc -aes-256-cbc -md sha1 -nosalt -pass pass:" + secret + " -P");
  ASSERT_FALSE(printed.empty());
  Bytes key, iv;
  ASSERT_NE(adapter.generateKeyAndIv("aes-128-xts", secret, key, iv), nullptr);
  ASSERT_EQ(key.size(), 32u);
  ASSERT_EQ(iv.size(), 16u);
  // The newline at the end makes the whole printed value match, not just its beginning.
  EXPECT_NE(printed.find("key=" + Hex(key) + "\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("iv =" + Hex(iv) + "\n"), std::string::npos) << printed;

  // |previous| is empty in the first round, which gives D1. Four rounds of 20 bytes make exactly
  // the 80 needed: 64 for the key, then 16 for the IV.
  Bytes chain, previous;
  const Bytes secret_bytes(secret.begin(), secret.end());
  while (chain.size() < 80) {
    Bytes input = previous;
    input.insert(input.end(), secret_bytes.begin(), secret_bytes.end());
    previous = Sha1(input, folder);
    // This check also ends the loop when openssl fails: an empty digest would never let the chain
    // grow to 80 bytes.
    ASSERT_EQ(previous.size(), 20u);
    chain.insert(chain.end(), previous.begin(), previous.end());
  }
  Bytes key256, iv256;
  ASSERT_NE(adapter.generateKeyAndIv("aes-256-xts", secret, key256, iv256), nullptr);
  ASSERT_EQ(key256.size(), 64u);
  ASSERT_EQ(iv256.size(), 16u);
  EXPECT_EQ(Hex(key256), Hex(chain.data(), 64));
  EXPECT_EQ(Hex(iv256), Hex(chain.data() + 64, 16));

  unsigned char c_key[32], c_iv[16];
  ASSERT_EQ(GenerateKeyAndIv(c_key, c_iv, secret_bytes.data(), static_cast<int>(secret_bytes.size())), 32);
  EXPECT_EQ(Hex(c_key, 32), Hex(key));
  EXPECT_EQ(Hex(c_iv, 16), Hex(iv));

  const std::string reference = std::string("/usr/bin/python3 ") + KOLVANE_SOURCE_DIR + "/sdk/commons/tests/xts_reference.py ";
  // 16 and 1200 bytes are whole blocks (1 and 75). 17 and 100 leave 1 and 4 bytes over, which XTS
  // handles by ciphertext stealing, a separate path that whole blocks would not reach.
  for (size_t size : {16u, 17u, 100u, 1200u}) {
    Bytes plain = Pattern(size);
    const std::string file = folder.file("plain");
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(plain.data()), static_cast<std::streamsize>(plain.size()));
    const std::string expected = RunCommand(reference + Hex(key) + " " + Hex(iv) + " " + file);
    // Two digits per byte. A missing python3 or module gives an empty string and stops the test
    // here, before any comparison.
    ASSERT_EQ(expected.size(), 2 * size) << size;
    EXPECT_EQ(Hex(Seal(adapter, "aes-128-xts", secret, plain)), expected) << size;
    Bytes out(size + 16);
    ASSERT_EQ(AES128_XTS_encrypt_buffer(out.data(), plain.data(), static_cast<int>(size), c_key, c_iv),
              static_cast<int>(size));
    EXPECT_EQ(Hex(out.data(), size), expected) << size;
    Bytes back(size + 16);
    ASSERT_EQ(AES128_XTS_decrypt_buffer(back.data(), out.data(), static_cast<int>(size), c_key, c_iv),
              static_cast<int>(size));
    back.resize(size);
    EXPECT_EQ(back, plain);
    const std::string expected256 = RunCommand(reference + Hex(key256) + " " + Hex(iv256) + " " + file);
    EXPECT_EQ(Hex(Seal(adapter, "aes-256-xts", secret, plain)), expected256) << size;
  }
  // Fewer than a block's 16 bytes: XTS refuses, and so do we.
  Bytes out(32);
  EXPECT_EQ(AES128_XTS_encrypt_buffer(out.data(), Pattern(15).data(), 15, c_key, c_iv), 0);
  EXPECT_EQ(Seal(adapter, "aes-128-xts", secret, Pattern(15)).size(), 0u);
}

TEST(XtsLibrary, SetUpAndCleanUpAroundAnyNumberOfBuffers) {
  InitOpensslLibrary();
  unsigned char key[32], iv[16];
  // The array is 7 bytes long with its terminator; passing 6 keeps the terminator out of the
  // derivation.
  const unsigned char data[] = "secret";
  ASSERT_EQ(GenerateKeyAndIv(key, iv, data, 6), 32);
  unsigned char again[32], again_iv[16];
  GenerateKeyAndIv(again, again_iv, data, 6);
  EXPECT_EQ(0, std::memcmp(key, again, 32));
  EXPECT_EQ(0, std::memcmp(iv, again_iv, 16));
  Bytes plain = Pattern(64), sealed(80), back(80);
  // The same two buffers are used three times between one set-up and one clean-up, so a call that
  // left state behind would spoil a later round.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(AES128_XTS_encrypt_buffer(sealed.data(), plain.data(), 64, key, iv), 64);
    ASSERT_EQ(AES128_XTS_decrypt_buffer(back.data(), sealed.data(), 64, key, iv), 64);
    EXPECT_EQ(Bytes(back.begin(), back.begin() + 64), plain);
  }
  ClearUpOpensslLibrary();
}

}  // namespace
}  // namespace rtc
}  // namespace tavix
