// The crypto adapter: the OpenSSL functions the engine uses, found by name
// through the plug-in manager, and the cipher operations built on them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tavix {
namespace rtc {
namespace crypto {

// Functions looked up under exactly these names; each null until found.
// Opaque OpenSSL types travel as void*.
struct crypto_func_t {
  void (*OPENSSL_add_all_algorithms_noconf)();
  void (*OPENSSL_config)(const char* config_name);
  void (*EVP_cleanup)();
  const void* (*EVP_get_cipherbyname)(const char* name);
  const void* (*EVP_get_digestbyname)(const char* name);
  int (*EVP_BytesToKey)(const void* cipher, const void* digest, const unsigned char* salt, const unsigned char* data,
                        int length, int count, unsigned char* key, unsigned char* iv);
  void* (*EVP_CIPHER_CTX_new)();
  void (*EVP_CIPHER_CTX_init)(void* context);
  void (*EVP_CIPHER_CTX_free)(void* context);
  int (*EVP_EncryptInit_ex)(void* context, const void* cipher, void* engine, const unsigned char* key,
                            const unsigned char* iv);
  int (*EVP_EncryptUpdate)(void* context, unsigned char* out, int* out_length, const unsigned char* in, int length);
  int (*EVP_EncryptFinal_ex)(void* context, unsigned char* out, int* out_length);
  int (*EVP_DecryptInit_ex)(void* context, const void* cipher, void* engine, const unsigned char* key,
                            const unsigned char* iv);
  int (*EVP_DecryptUpdate)(void* context, unsigned char* out, int* out_length, const unsigned char* in, int length);
  int (*EVP_DecryptFinal_ex)(void* context, unsigned char* out, int* out_length);
  void* (*BIO_new_mem_buf)(const void* buffer, int length);
  void* (*PEM_read_bio_RSA_PUBKEY)(void* bio, void** rsa, void* password_callback, void* user);
  int (*RSA_size)(const void* rsa);
  int (*RSA_public_encrypt)(int length, const unsigned char* from, unsigned char* to, void* rsa, int padding);

  // Every entry but the first two (library set-up, optional) is present.
  bool isValid() const;
};

// The names of the table's entries, in table order.
extern const char* const kCryptoFunctionNames[19];

}  // namespace crypto

namespace plugin {

// One cipher context and the cipher it was made for.
struct EncryptionContext {
  void* context;       // owned OpenSSL cipher context
  const void* cipher;  // not owned
};

class PluginEncryption {
 public:
  // Finds the functions (loading |libraryName| when no symbol loader is
  // installed); isInitialized() tells whether every required one was found.
  explicit PluginEncryption(const std::string& libraryName);
  ~PluginEncryption();
  PluginEncryption(const PluginEncryption&) = delete;
  PluginEncryption& operator=(const PluginEncryption&) = delete;

  bool isInitialized() const { return initialized_; }
  const crypto::crypto_func_t& functions() const { return *funcs_; }

  // 0, or -4 when the library cannot be loaded or functions are missing.
  int initializeLibrary(const std::string& libraryName);
  void uninitializeLibrary();

  // The cipher, with |key| and |iv| grown to its lengths and derived from
  // |password| with SHA-1; null when the cipher or the digest is unknown.
  const void* generateKeyAndIv(const char* cipherName, const std::string& password, std::vector<unsigned char>& key,
                               std::vector<unsigned char>& iv);
  EncryptionContext* createCipherContext(const void* cipher);
  void destroyCipherContext(EncryptionContext* context);
  // Bytes written to |out|, 0 on failure. Each call starts the cipher anew,
  // so every buffer is a data unit of its own.
  int encryptBuffer(EncryptionContext& context, unsigned char* out, const unsigned char* in, int length,
                    const unsigned char* key, const unsigned char* iv);
  int decryptBuffer(EncryptionContext& context, unsigned char* out, const unsigned char* in, int length,
                    const unsigned char* key, const unsigned char* iv);

 private:
  bool initialized_ = false;
  void* library_ = nullptr;
  crypto::crypto_func_t* funcs_;
};

}  // namespace plugin
}  // namespace rtc
}  // namespace tavix
