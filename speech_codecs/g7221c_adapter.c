/*
 * Passes each codec call to a process-wide table of function pointers, guarded by a flag that says
 * whether a coder is installed. The table and flag are plain globals without locking, so changing
 * the coder must not overlap other calls. Handles carry no mark of the coder that made them: each
 * call uses the table of the moment, so free the handles before installing or removing a coder.
 */
#include "speech_codecs/g7221c_adapter.h"

#include <stddef.h>

#include "speech_codecs/g7221c/g7221c_interface.h"

/* The built-in coder from the start; tests may install another (or none). */
static TavixRtcG7221CCoder g_coder = {
    g7221c_create_decoder, g7221c_create_encoder, g7221c_decoder_init, g7221c_encoder_init,
    g7221c_decode,         g7221c_encode,         g7221c_free_decoder, g7221c_free_encoder};
static int g_installed = 1;

void TavixRtcG7221C_InstallCoder(const TavixRtcG7221CCoder* coder) {
  if (coder == NULL) {
    /* Only the flag changes; the table keeps its old entries, which the other calls then never
       reach. */
    g_installed = 0;
    return;
  }
  g_coder = *coder;
  g_installed = 1;
}

int TavixRtcG7221C_CreateDecoder(void** handle) {
  if (handle == NULL) return -1;
  *handle = NULL;
  /* The handle was cleared first, so a refusal here leaves the caller with null rather than a
     stale pointer. */
  if (!g_installed || g_coder.create_decoder == NULL) return -1;
  return g_coder.create_decoder(handle);
}

int TavixRtcG7221C_CreateEncoder(void** handle) {
  if (handle == NULL) return -1;
  *handle = NULL;
  if (!g_installed || g_coder.create_encoder == NULL) return -1;
  return g_coder.create_encoder(handle);
}

int TavixRtcG7221C_DecoderInit(void* handle, int bitRate) {
  /* The -3 sets a missing coder or handle apart from the built-in coder's own -1 for an
     unsupported rate. */
  if (!g_installed || handle == NULL) return -3;
  return g_coder.decoder_init(handle, bitRate);
}

int TavixRtcG7221C_EncoderInit(void* handle, int bitRate) {
  if (!g_installed || handle == NULL) return -1;
  return g_coder.encoder_init(handle, bitRate);
}

int TavixRtcG7221C_Decode(void* handle, const void* frame, int lengthBytes, short* out) {
  if (!g_installed || handle == NULL) return -1;
  return g_coder.decode(handle, frame, lengthBytes, out);
}

int TavixRtcG7221C_Encode(void* handle, const short* samples, int n, void* out) {
  if (!g_installed || handle == NULL) return -1;
  return g_coder.encode(handle, samples, n, out);
}

int TavixRtcG7221C_FreeDecoder(void* handle) {
  if (!g_installed || handle == NULL) return 0;
  return g_coder.free_decoder(handle);
}

int TavixRtcG7221C_FreeEncoder(void* handle) {
  if (!g_installed || handle == NULL) return 0;
  return g_coder.free_encoder(handle);
}
