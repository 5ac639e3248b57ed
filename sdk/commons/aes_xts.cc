// The self-contained AES-128-XTS functions over the linked OpenSSL. The
// declarations come first: the library's headers turn some of the adapter
// table's names into macros, and nothing here uses the table.
#include "sdk/commons/plugin_encryption.h"

// The set-up calls are deprecated in this version of the library.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/conf.h>
#include <openssl/err.h>
#include <openssl/evp.h>

extern "C" void InitOpensslLibrary() {
  ERR_load_crypto_strings();
  OPENSSL_add_all_algorithms_noconf();
  OPENSSL_config(nullptr);
}

extern "C" void ClearUpOpensslLibrary() {
  EVP_cleanup();
  ERR_free_strings();
}

extern "C" int GenerateKeyAndIv(unsigned char* key, unsigned char* iv, const unsigned char* data, int length) {
  if (key == nullptr || iv == nullptr || data == nullptr || length < 0) return 0;
  return EVP_BytesToKey(EVP_aes_128_xts(), EVP_sha1(), nullptr, data, length, 1, key, iv);
}

namespace {

// One buffer through a fresh context; |exact_final| judges the last step's result
// (encryption needs exactly 1, decryption any positive value).
template <typename Init, typename Update, typename Final>
int xts_buffer(Init init, Update update, Final final, bool exact_final, unsigned char* out, const unsigned char* in,
               int length, const unsigned char* key, const unsigned char* iv) {
  if (out == nullptr || in == nullptr || key == nullptr || iv == nullptr || length < 0) return 0;
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  if (context == nullptr) return 0;
  int total = 0;
  int written = 0;
  int tail = 0;
  if (init(context, EVP_aes_128_xts(), nullptr, key, iv) == 1 && update(context, out, &written, in, length) > 0) {
    const int r = final(context, out + written, &tail);
    if (exact_final ? r == 1 : r > 0) total = written + tail;
  }
  EVP_CIPHER_CTX_free(context);
  return total;
}

}  // namespace

extern "C" int AES128_XTS_encrypt_buffer(unsigned char* out, const unsigned char* in, int length,
                                         const unsigned char* key, const unsigned char* iv) {
  return xts_buffer(EVP_EncryptInit_ex, EVP_EncryptUpdate, EVP_EncryptFinal_ex, true, out, in, length, key, iv);
}

extern "C" int AES128_XTS_decrypt_buffer(unsigned char* out, const unsigned char* in, int length,
                                         const unsigned char* key, const unsigned char* iv) {
  return xts_buffer(EVP_DecryptInit_ex, EVP_DecryptUpdate, EVP_DecryptFinal_ex, false, out, in, length, key, iv);
}
