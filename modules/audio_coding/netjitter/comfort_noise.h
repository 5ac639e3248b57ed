// Comfort-noise SID packets: their parameters go to the active "CN" decoder.
#pragma once

#include <stddef.h>

#include "modules/audio_coding/netjitter/packet.h"

namespace TavixRTC {

class AudioMultiVector;
class DecoderDatabase;
class SyncBuffer;

class ComfortNoise {
 public:
  enum ReturnCodes { kOK = 0, kUnknownPayloadType = 1, kInternalError = 2, kMultiChannelNotSupported = 3 };

  // Both pointers are borrowed and must outlive this object. The overlap lasts 0.625 ms: 5 samples
  // at 8000 Hz, 30 at 48000 Hz.
  ComfortNoise(int fs_hz, DecoderDatabase* decoder_database, SyncBuffer* sync_buffer)
      : fs_hz_(fs_hz), first_call_(true), overlap_length_(static_cast<size_t>(fs_hz / 1600)),
        decoder_database_(decoder_database), sync_buffer_(sync_buffer), internal_error_code_(0) {}

  // Makes the next Generate open a new noise period, blend included. The active CNG decoder in the
  // database is left alone.
  void Reset() {
    first_call_ = true;
    internal_error_code_ = 0;
  }
  // Takes ownership of |packet| and frees it.
  int UpdateParameters(Packet* packet);
  int Generate(size_t requested_length, AudioMultiVector* output);
  int internal_error_code() const { return internal_error_code_; }

 private:
  int fs_hz_;
  bool first_call_;
  size_t overlap_length_;
  DecoderDatabase* decoder_database_;
  SyncBuffer* sync_buffer_;
  // Decoder error code from the latest kInternalError; later successes do not clear it.
  int internal_error_code_;
};

}  // namespace TavixRTC
