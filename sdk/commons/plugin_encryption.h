// The crypto adapter: the OpenSSL functions the engine uses, found by name
// through the plug-in manager, and the cipher operations built on them.
#pragma once

#include <cstddef>
#include <memory>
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

// One cipher context and the cipher it was made for. It keeps the library
// that made it loaded, and frees itself through that library's own function,
// so it may outlive the adapter.
struct EncryptionContext {
  void* context = nullptr;       // owned OpenSSL cipher context
  const void* cipher = nullptr;  // not owned
  void (*free_context)(void* context) = nullptr;
  std::shared_ptr<void> library;  // null for the built-in functions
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
  void destroyCipherContext(EncryptionContext* context) { freeCipherContext(context); }
  // Frees |context| (null: nothing) with no adapter needed.
  static void freeCipherContext(EncryptionContext* context);
  // Bytes written to |out|, 0 on failure (also for a negative length or a
  // null pointer, before anything is called). Each call starts the cipher
  // anew, so every buffer is a data unit of its own. |out| must hold |length|
  // + 16 bytes: a block cipher's final step writes up to a block more.
  int encryptBuffer(EncryptionContext& context, unsigned char* out, const unsigned char* in, int length,
                    const unsigned char* key, const unsigned char* iv);
  int decryptBuffer(EncryptionContext& context, unsigned char* out, const unsigned char* in, int length,
                    const unsigned char* key, const unsigned char* iv);

 private:
  using length_fn = int (*)(const void* cipher);
  // The cipher's key and IV lengths through the library the cipher came
  // from; false when neither it nor the name tells them.
  bool cipherLengths(const char* cipherName, const void* cipher, size_t& key, size_t& iv) const;

  bool initialized_ = false;
  // The loaded library (null with a symbol loader); contexts made from it
  // hold it too, and it unloads when the last of them is freed.
  std::shared_ptr<void> library_;
  crypto::crypto_func_t* funcs_;
  length_fn keyLength_ = nullptr;
  length_fn ivLength_ = nullptr;
};

}  // namespace plugin
}  // namespace rtc
}  // namespace tavix

// A self-contained AES-128-XTS library over the linked OpenSSL. Lengths are
// in bytes; the buffer functions return the bytes written, 0 on any failure
// (also a negative length or a null pointer, before OpenSSL is called).
extern "C" {
void InitOpensslLibrary();
void ClearUpOpensslLibrary();
// Derives a 32-byte key and a 16-byte IV from |data| (SHA-1, no salt, one
// round); the key length, 0 on failure.
int GenerateKeyAndIv(unsigned char* key, unsigned char* iv, const unsigned char* data, int length);
int AES128_XTS_encrypt_buffer(unsigned char* out, const unsigned char* in, int length, const unsigned char* key,
                              const unsigned char* iv);
int AES128_XTS_decrypt_buffer(unsigned char* out, const unsigned char* in, int length, const unsigned char* key,
                              const unsigned char* iv);
}
