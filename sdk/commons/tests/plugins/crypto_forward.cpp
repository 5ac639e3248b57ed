// A stand-alone encryption library of the adapter's shape: the nineteen
// functions under their names (and the two length accessors), each passing
// the call on to the system's libcrypto, which it opens for itself so that
// a lookup in this library finds only what it defines. The three names that
// the current libcrypto no longer has as functions are made here. Built
// once whole and once without RSA_size.
#include <dlfcn.h>

#include <atomic>
#include <cstdlib>

namespace {

void* libcrypto() {
  static void* handle = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) std::abort();
  return handle;
}

template <typename F>
F find(const char* name) {
  return reinterpret_cast<F>(dlsym(libcrypto(), name));
}

}  // namespace

extern "C" {

// Counted for the tests: cleanups asked for, cipher contexts made and freed.
__attribute__((visibility("default"))) std::atomic<int> kolvane_test_crypto_cleanups{0};
__attribute__((visibility("default"))) std::atomic<int> kolvane_test_crypto_contexts{0};

#define FORWARD(ret, name, params, args)                           \
  __attribute__((visibility("default"))) ret name params {         \
    static const auto real = find<ret(*) params>(#name);           \
    return real args;                                              \
  }

__attribute__((visibility("default"))) void OPENSSL_add_all_algorithms_noconf() {
  // OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS
  static const auto init = find<int (*)(unsigned long long, const void*)>("OPENSSL_init_crypto");
  init(0x04 | 0x08, nullptr);
}
__attribute__((visibility("default"))) void EVP_cleanup() { ++kolvane_test_crypto_cleanups; }
__attribute__((visibility("default"))) int EVP_CIPHER_CTX_init(void* context) {
  static const auto reset = find<int (*)(void*)>("EVP_CIPHER_CTX_reset");
  return reset(context);
}
__attribute__((visibility("default"))) void* EVP_CIPHER_CTX_new() {
  static const auto real = find<void* (*)()>("EVP_CIPHER_CTX_new");
  ++kolvane_test_crypto_contexts;
  return real();
}
__attribute__((visibility("default"))) void EVP_CIPHER_CTX_free(void* context) {
  static const auto real = find<void (*)(void*)>("EVP_CIPHER_CTX_free");
  --kolvane_test_crypto_contexts;
  real(context);
}

FORWARD(void, OPENSSL_config, (const char* name), (name))
FORWARD(const void*, EVP_get_cipherbyname, (const char* name), (name))
FORWARD(const void*, EVP_get_digestbyname, (const char* name), (name))
FORWARD(int, EVP_BytesToKey,
        (const void* c, const void* d, const unsigned char* s, const unsigned char* data, int n, int count,
         unsigned char* key, unsigned char* iv),
        (c, d, s, data, n, count, key, iv))
FORWARD(int, EVP_EncryptInit_ex, (void* x, const void* c, void* e, const unsigned char* k, const unsigned char* i),
        (x, c, e, k, i))
FORWARD(int, EVP_EncryptUpdate, (void* x, unsigned char* o, int* ol, const unsigned char* in, int n),
        (x, o, ol, in, n))
FORWARD(int, EVP_EncryptFinal_ex, (void* x, unsigned char* o, int* ol), (x, o, ol))
FORWARD(int, EVP_DecryptInit_ex, (void* x, const void* c, void* e, const unsigned char* k, const unsigned char* i),
        (x, c, e, k, i))
FORWARD(int, EVP_DecryptUpdate, (void* x, unsigned char* o, int* ol, const unsigned char* in, int n),
        (x, o, ol, in, n))
FORWARD(int, EVP_DecryptFinal_ex, (void* x, unsigned char* o, int* ol), (x, o, ol))
FORWARD(void*, BIO_new_mem_buf, (const void* b, int n), (b, n))
FORWARD(void*, PEM_read_bio_RSA_PUBKEY, (void* b, void** r, void* cb, void* u), (b, r, cb, u))
#ifndef KOLVANE_TEST_CRYPTO_WITHOUT_RSA_SIZE
FORWARD(int, RSA_size, (const void* r), (r))
#endif
FORWARD(int, RSA_public_encrypt, (int n, const unsigned char* f, unsigned char* t, void* r, int p), (n, f, t, r, p))
FORWARD(int, EVP_CIPHER_get_key_length, (const void* c), (c))
FORWARD(int, EVP_CIPHER_get_iv_length, (const void* c), (c))

}  // extern "C"
