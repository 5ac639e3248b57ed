// The library's header turns three of the table's names into macros; the
// table keeps the names, so the macros go.
#include <openssl/evp.h>
#undef OPENSSL_add_all_algorithms_noconf
#undef EVP_cleanup
#undef EVP_CIPHER_CTX_init

#include "sdk/commons/plugin_encryption.h"

#include <cstring>

#include "sdk/commons/log.h"
#include "sdk/commons/plugin_manager.h"

namespace tavix {
namespace rtc {
namespace crypto {

const char* const kCryptoFunctionNames[19] = {
    "OPENSSL_add_all_algorithms_noconf",
    "OPENSSL_config",
    "EVP_cleanup",
    "EVP_get_cipherbyname",
    "EVP_get_digestbyname",
    "EVP_BytesToKey",
    "EVP_CIPHER_CTX_new",
    "EVP_CIPHER_CTX_init",
    "EVP_CIPHER_CTX_free",
    "EVP_EncryptInit_ex",
    "EVP_EncryptUpdate",
    "EVP_EncryptFinal_ex",
    "EVP_DecryptInit_ex",
    "EVP_DecryptUpdate",
    "EVP_DecryptFinal_ex",
    "BIO_new_mem_buf",
    "PEM_read_bio_RSA_PUBKEY",
    "RSA_size",
    "RSA_public_encrypt",
};

namespace {
// The table is nineteen function pointers in name order.
constexpr size_t kEntries = sizeof(kCryptoFunctionNames) / sizeof(kCryptoFunctionNames[0]);
static_assert(sizeof(crypto_func_t) == kEntries * sizeof(void (*)()), "one entry per name");

using any_function = void (*)();
const any_function* entries(const crypto_func_t* table) { return reinterpret_cast<const any_function*>(table); }
}  // namespace

bool crypto_func_t::isValid() const {
  const any_function* e = entries(this);
  for (size_t i = 2; i < kEntries; ++i) {
    if (e[i] == nullptr) return false;
  }
  return true;
}

}  // namespace crypto

namespace plugin {

using commons::log;

PluginEncryption::PluginEncryption(const std::string& libraryName) : funcs_(new crypto::crypto_func_t()) {
  initialized_ = initializeLibrary(libraryName) == 0;
}

PluginEncryption::~PluginEncryption() {
  uninitializeLibrary();
  delete funcs_;
}

int PluginEncryption::initializeLibrary(const std::string& libraryName) {
  void* handle = nullptr;
  if (!PluginManager::hasExternalSymbolLoader()) {
    log(commons::LOG_FILTER_INFO, "loading encryption module: '%s'", libraryName.c_str());
    handle = PluginManager::plat_loadLibrary(libraryName.c_str());
    if (handle == nullptr) return -4;
    library_ = std::shared_ptr<void>(handle, &PluginManager::unloadLibrary);
  }
  auto* table = reinterpret_cast<void (**)()>(funcs_);
  for (size_t i = 0; i < sizeof(crypto::kCryptoFunctionNames) / sizeof(crypto::kCryptoFunctionNames[0]); ++i) {
    void* address = PluginManager::getSymbolAddress(handle, crypto::kCryptoFunctionNames[i]);
    if (address == nullptr) log(commons::LOG_FILTER_ERROR, "failed to find symbol '%s'", crypto::kCryptoFunctionNames[i]);
    table[i] = reinterpret_cast<void (*)()>(address);
  }
  if (!funcs_->isValid()) {
    log(commons::LOG_FILTER_ERROR, "built-in encryption is not enabled due to failing to find symbols from openssl");
    return -4;
  }
  // The lengths of a cipher are read by the library that describes it: its
  // own accessor, under the current name or the older one.
  auto accessor = [handle](const char* current, const char* older) {
    void* address = PluginManager::getSymbolAddress(handle, current);
    if (address == nullptr) address = PluginManager::getSymbolAddress(handle, older);
    return reinterpret_cast<length_fn>(address);
  };
  keyLength_ = accessor("EVP_CIPHER_get_key_length", "EVP_CIPHER_key_length");
  ivLength_ = accessor("EVP_CIPHER_get_iv_length", "EVP_CIPHER_iv_length");
  log(commons::LOG_FILTER_INFO, "built-in encryption is enabled");
  if (funcs_->OPENSSL_add_all_algorithms_noconf != nullptr) funcs_->OPENSSL_add_all_algorithms_noconf();
  if (funcs_->OPENSSL_config != nullptr) funcs_->OPENSSL_config(nullptr);
  return 0;
}

void PluginEncryption::uninitializeLibrary() {
  // A library that was refused was never set up: nothing of it is called.
  if (initialized_ && funcs_->EVP_cleanup != nullptr) funcs_->EVP_cleanup();
  initialized_ = false;
  // Contexts still alive keep the library loaded until they are freed.
  library_.reset();
}

bool PluginEncryption::cipherLengths(const char* cipherName, const void* cipher, size_t& key, size_t& iv) const {
  if (keyLength_ != nullptr && ivLength_ != nullptr) {
    const int k = keyLength_(cipher);
    const int v = ivLength_(cipher);
    if (k <= 0 || v < 0) return false;
    key = static_cast<size_t>(k);
    iv = static_cast<size_t>(v);
    return true;
  }
  // Without the accessors only the names whose lengths are known are served.
  if (std::strcmp(cipherName, "aes-128-xts") == 0 || std::strcmp(cipherName, "aes-256-xts") == 0) {
    key = cipherName[4] == '1' ? 32 : 64;
    iv = 16;
    return true;
  }
  return false;
}

const void* PluginEncryption::generateKeyAndIv(const char* cipherName, const std::string& password,
                                               std::vector<unsigned char>& key, std::vector<unsigned char>& iv) {
  if (cipherName == nullptr || funcs_->EVP_get_cipherbyname == nullptr || funcs_->EVP_get_digestbyname == nullptr ||
      funcs_->EVP_BytesToKey == nullptr) {
    return nullptr;
  }
  const void* cipher = funcs_->EVP_get_cipherbyname(cipherName);
  if (cipher == nullptr) {
    log(commons::LOG_FILTER_ERROR, "cannot find cipher '%s'", cipherName);
    return nullptr;
  }
  const void* digest = funcs_->EVP_get_digestbyname("sha1");
  if (digest == nullptr) {
    log(commons::LOG_FILTER_ERROR, "cannot find digest 'sha1'");
    return nullptr;
  }
  // The derivation writes the cipher's full lengths: the vectors must hold
  // them, so lengths that cannot be told refuse the cipher.
  size_t key_length = 0, iv_length = 0;
  if (!cipherLengths(cipherName, cipher, key_length, iv_length)) {
    log(commons::LOG_FILTER_ERROR, "cannot find the key length of cipher '%s'", cipherName);
    return nullptr;
  }
  if (key.size() < key_length) key.resize(key_length);
  if (iv.size() < iv_length) iv.resize(iv_length);
  // A derivation that failed leaves no key to use (the vectors hold zeros).
  if (funcs_->EVP_BytesToKey(cipher, digest, nullptr, reinterpret_cast<const unsigned char*>(password.data()),
                             static_cast<int>(password.size()), 1, key.data(), iv.data()) == 0) {
    log(commons::LOG_FILTER_ERROR, "cannot derive a key for cipher '%s'", cipherName);
    return nullptr;
  }
  return cipher;
}

EncryptionContext* PluginEncryption::createCipherContext(const void* cipher) {
  if (cipher == nullptr || funcs_->EVP_CIPHER_CTX_new == nullptr) return nullptr;
  auto* context = new EncryptionContext();
  context->context = funcs_->EVP_CIPHER_CTX_new();
  context->cipher = cipher;
  context->free_context = funcs_->EVP_CIPHER_CTX_free;
  context->library = library_;
  return context;
}

void PluginEncryption::freeCipherContext(EncryptionContext* context) {
  if (context == nullptr) return;
  if (context->context != nullptr && context->free_context != nullptr) context->free_context(context->context);
  // The library goes, if this was the last thing that held it, only now.
  delete context;
}

namespace {
template <typename Init, typename Update, typename Final>
int run_cipher(Init init, Update update, Final final, EncryptionContext& context, unsigned char* out,
               const unsigned char* in, int length, const unsigned char* key, const unsigned char* iv) {
  if (init == nullptr || update == nullptr || final == nullptr) return 0;
  if (context.context == nullptr || out == nullptr || in == nullptr || key == nullptr || iv == nullptr || length < 0) {
    return 0;
  }
  if (init(context.context, context.cipher, nullptr, key, iv) != 1) return 0;
  int written = 0;
  if (update(context.context, out, &written, in, length) != 1) return 0;
  int tail = 0;
  if (final(context.context, out + written, &tail) != 1) return 0;
  return written + tail;
}
}  // namespace

int PluginEncryption::encryptBuffer(EncryptionContext& context, unsigned char* out, const unsigned char* in,
                                    int length, const unsigned char* key, const unsigned char* iv) {
  return run_cipher(funcs_->EVP_EncryptInit_ex, funcs_->EVP_EncryptUpdate, funcs_->EVP_EncryptFinal_ex, context, out,
                    in, length, key, iv);
}

int PluginEncryption::decryptBuffer(EncryptionContext& context, unsigned char* out, const unsigned char* in,
                                    int length, const unsigned char* key, const unsigned char* iv) {
  return run_cipher(funcs_->EVP_DecryptInit_ex, funcs_->EVP_DecryptUpdate, funcs_->EVP_DecryptFinal_ex, context, out,
                    in, length, key, iv);
}

}  // namespace plugin
}  // namespace rtc
}  // namespace tavix
