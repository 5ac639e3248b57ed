/*
 * Adapts libavcodec's AAC encoder and decoder to calls that take and give interleaved 16-bit PCM.
 * Encoding needs a created instance and a successful init; samples then gather in a FIFO per
 * channel, whole frames go to the library, and each packet comes back behind an ADTS header. A
 * decoder is ready once created: init only picks mono or stereo output, while a raw config reopens
 * the library context. In both directions a null context marks an instance that cannot work, and
 * the calls then return -1.
 */
#include "speech_codecs/aac/src/aac_interface.h"

#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

/* The adapters write no messages: lift every library message of a context
 * above the most verbose log level. */
enum { kSilentLogOffset = AV_LOG_MAX_OFFSET };

/* Twice the largest input, so a remainder from earlier calls and a full new input can wait
   together. */
enum { kFifoSamples = 2 * kTavixRtcAacMaxInputSamples }; /* per channel */

/* Encoder state. The frame's buffers are sized by the init and reused for each frame sent. */
struct TavixRtcAacEncInst {
  const AVCodec* codec;
  AVCodecContext* ctx; /* null until an init succeeds */
  AVFrame* frame;
  AVPacket* packet;
  /* Kept from creation, because the context it applies to is built anew by each init. */
  int32_t bit_rate;
  int32_t sample_rate;
  int channels;
  /* Samples per channel already handed over, which is the timestamp of the next frame. */
  int64_t next_pts;
  int fifo_len; /* samples per channel waiting for a whole frame */
  /* One row per channel, oldest sample first, scaled to the range -1 to 1. */
  float fifo[2][kFifoSamples];
};

/* Decoder state. The packet owns no data; during a decode it points into input. */
struct TavixRtcAacDecInst {
  AVCodecContext* ctx;
  AVFrame* frame;
  AVPacket* packet;
  int out_channels;
  uint8_t input[kTavixRtcAacMaxPayloadBytes + AV_INPUT_BUFFER_PADDING_SIZE];
};

/* Sampling-frequency index of the ADTS header. */
static int FrequencyIndex(int32_t rate) {
  switch (rate) {
    case 48000: return 3;
    case 44100: return 4;
    case 32000: return 5;
    case 22050: return 7;
    case 16000: return 8;
    default: return -1;
  }
}

/* The mask 0xF6 keeps the last four sync bits and the two layer bits, and ignores the MPEG version
   and CRC bits. So 0xF9, as written below, matches: 0xF9 & 0xF6 is 0xF0. */
int TavixRtcFDKAAC_IsAdts(const uint8_t* payload, int len) {
  return payload != NULL && len >= kTavixRtcAacAdtsHeaderBytes && payload[0] == 0xFF &&
         (payload[1] & 0xF6) == 0xF0;
}

int TavixRtcFDKAAC_WriteAdtsHeader(uint8_t* header, int32_t sampleRate, int channels,
                                   int frameBytes) {
  int length = frameBytes + kTavixRtcAacAdtsHeaderBytes;
  /* The length field counts the header too and has 13 bits, hence the limit of 0x1FFF. */
  if (frameBytes < 0 || length > 0x1FFF) {
    return -1;
  }
  int index = FrequencyIndex(sampleRate);
  if (index < 0) {
    /* A rate without an index is labelled as 32000 instead of failing. */
    index = FrequencyIndex(32000);
  }
  /* ADTS stores the object type minus one. */
  const int profile = kTavixRtcAacObjectTypeLc - 1;
  header[0] = 0xFF;
  header[1] = 0xF9; /* MPEG-2, layer 0, no CRC */
  header[2] = (uint8_t)((profile << 6) | (index << 2) | ((channels >> 2) & 1));
  /* The channel count is split over two bytes: for stereo the top bit above is 0 and the low bits
     give 0x80 here. The length is spread over three: 207 puts 0 here, 25 in the next byte and 7 in
     the top bits of the one after. */
  header[3] = (uint8_t)(((channels & 3) << 6) | (length >> 11));
  header[4] = (uint8_t)(length >> 3);
  header[5] = (uint8_t)(((length & 7) << 5) | 0x1F); /* buffer fullness: variable */
  header[6] = 0xFC;                                   /* one raw data block */
  return kTavixRtcAacAdtsHeaderBytes;
}

int16_t TavixRtcFDKAAC_CreateEncoder(AACENCInst** inst, int32_t bitRate) {
  if (inst == NULL) {
    return -1;
  }
  *inst = NULL;
  AACENCInst* box = (AACENCInst*)calloc(1, sizeof(*box));
  if (box == NULL) {
    return -1;
  }
  box->codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
  box->frame = av_frame_alloc();
  box->packet = av_packet_alloc();
  if (box->codec == NULL || box->frame == NULL || box->packet == NULL) {
    /* calloc left the unset pointers null, which the library's free functions accept, so a
       half-built box can be released. */
    TavixRtcFDKAAC_FreeEncoder(box);
    return -1;
  }
  box->bit_rate = bitRate;
  *inst = box;
  return 0;
}

int16_t TavixRtcFDKAAC_EncoderInit(AACENCInst* inst, int16_t objectType, int32_t sampleRate,
                                   int16_t channelMode) {
  if (inst == NULL) {
    return -1;
  }
  /* The old context goes before the arguments are checked, so a failed init leaves ctx null and
     Encode refuses to run. The frame must be emptied too, since av_frame_get_buffer expects one
     without buffers. */
  avcodec_free_context(&inst->ctx);
  av_frame_unref(inst->frame);
  inst->fifo_len = 0;
  inst->next_pts = 0;
  if (objectType != kTavixRtcAacObjectTypeLc || FrequencyIndex(sampleRate) < 0 ||
      (channelMode != 1 && channelMode != 2)) {
    return -1;
  }
  AVCodecContext* ctx = avcodec_alloc_context3(inst->codec);
  if (ctx == NULL) {
    return -1;
  }
  ctx->log_level_offset = kSilentLogOffset;
  ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
  ctx->sample_rate = sampleRate;
  ctx->bit_rate = inst->bit_rate;
  ctx->profile = FF_PROFILE_AAC_LOW;
  ctx->thread_count = 1;
  av_channel_layout_default(&ctx->ch_layout, channelMode);
  if (avcodec_open2(ctx, inst->codec, NULL) < 0) {
    avcodec_free_context(&ctx);
    return -1;
  }
  inst->frame->format = AV_SAMPLE_FMT_FLTP;
  /* frame_size is set by avcodec_open2, so the frame can only be set up after it. */
  inst->frame->nb_samples = ctx->frame_size;
  inst->frame->sample_rate = sampleRate;
  if (av_channel_layout_copy(&inst->frame->ch_layout, &ctx->ch_layout) < 0 ||
      av_frame_get_buffer(inst->frame, 0) < 0) {
    avcodec_free_context(&ctx);
    return -1;
  }
  /* Stored last, so that inst->ctx is never a context whose frame failed to allocate. */
  inst->ctx = ctx;
  inst->sample_rate = sampleRate;
  inst->channels = channelMode;
  return 0;
}

/* Hands one whole frame from the FIFO to the library. */
static int SendFrame(AACENCInst* inst) {
  int n = inst->ctx->frame_size;
  /* The encoder may still hold a reference to the previous frame's buffer; this gives the frame a
     private one before it is overwritten. */
  if (av_frame_make_writable(inst->frame) < 0) {
    return -1;
  }
  for (int c = 0; c < inst->channels; c++) {
    memcpy(inst->frame->data[c], inst->fifo[c], (size_t)n * sizeof(float));
    /* Moves the remainder to the front: with 1440 samples waiting and a frame of 1024, 416 stay.
       The caller ensures that at least one frame is there. */
    memmove(inst->fifo[c], inst->fifo[c] + n, (size_t)(inst->fifo_len - n) * sizeof(float));
  }
  inst->fifo_len -= n;
  inst->frame->pts = inst->next_pts;
  inst->next_pts += n;
  return avcodec_send_frame(inst->ctx, inst->frame) < 0 ? -1 : 0;
}

int16_t TavixRtcFDKAAC_Encode(AACENCInst* inst, const int16_t* input, int16_t len,
                              int16_t lengthEncodedBuffer, uint8_t* encoded) {
  /* The context test must precede the modulo, because channels is zero until an init succeeds. len
     counts the samples of all channels together. */
  if (inst == NULL || inst->ctx == NULL || len < 0 || len > kTavixRtcAacMaxInputSamples ||
      len % inst->channels != 0) {
    return -1;
  }
  int per_channel = len / inst->channels;
  /* Checked before anything is stored, so a refused call leaves the FIFO as it was. */
  if (inst->fifo_len + per_channel > kFifoSamples) {
    return -1;
  }
  for (int i = 0; i < per_channel; i++) {
    for (int c = 0; c < inst->channels; c++) {
      /* Splits the interleaved input: in stereo, input[5] is the third sample of the second
         channel. -32768 becomes exactly -1. */
      inst->fifo[c][inst->fifo_len + i] = input[i * inst->channels + c] / 32768.0f;
    }
  }
  inst->fifo_len += per_channel;
  /* At most one frame is sent per call; what is left waits for the next. */
  if (inst->fifo_len >= inst->ctx->frame_size && SendFrame(inst) < 0) {
    return -1;
  }

  int res = avcodec_receive_packet(inst->ctx, inst->packet);
  if (res == AVERROR(EAGAIN)) {
    return 0; /* still filling the look-ahead */
  }
  if (res < 0) {
    return -1;
  }
  int total = inst->packet->size + kTavixRtcAacAdtsHeaderBytes;
  int written = -1;
  /* Fitting in a buffer whose length is an int16_t also keeps total within the return type. A
     packet that does not fit is dropped and gives -1. */
  if (total <= lengthEncodedBuffer &&
      TavixRtcFDKAAC_WriteAdtsHeader(encoded, inst->sample_rate, inst->channels,
                                     inst->packet->size) > 0) {
    memcpy(encoded + kTavixRtcAacAdtsHeaderBytes, inst->packet->data, (size_t)inst->packet->size);
    written = total;
  }
  av_packet_unref(inst->packet);
  return (int16_t)written;
}

/* Releases a box's library objects and the box itself. */
static int16_t FreeBox(void* box, AVCodecContext** ctx, AVFrame** frame, AVPacket** packet) {
  if (box == NULL) {
    return -1;
  }
  avcodec_free_context(ctx);
  av_frame_free(frame);
  av_packet_free(packet);
  /* Must come last, as the three pointers passed in are addresses inside the box. */
  free(box);
  return 0;
}

int16_t TavixRtcFDKAAC_FreeEncoder(AACENCInst* inst) {
  return inst ? FreeBox(inst, &inst->ctx, &inst->frame, &inst->packet) : -1;
}

/* Replaces the decoder, dropping all its state. On failure ctx stays null, so Decode returns -1
   until a later open succeeds. With len 0 config is not read and may be null. */
static int OpenDecoder(AACDECInst* inst, const uint8_t* config, int len) {
  avcodec_free_context(&inst->ctx);
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
  if (codec == NULL || (inst->ctx = avcodec_alloc_context3(codec)) == NULL) {
    return -1;
  }
  inst->ctx->log_level_offset = kSilentLogOffset;
  inst->ctx->thread_count = 1;
  if (len > 0) {
    /* Allocated with the library's allocator and zeroed padding, because the context takes
       ownership and frees it in avcodec_free_context. */
    inst->ctx->extradata = (uint8_t*)av_mallocz((size_t)len + AV_INPUT_BUFFER_PADDING_SIZE);
    if (inst->ctx->extradata == NULL) {
      avcodec_free_context(&inst->ctx);
      return -1;
    }
    memcpy(inst->ctx->extradata, config, (size_t)len);
    inst->ctx->extradata_size = len;
  }
  if (avcodec_open2(inst->ctx, codec, NULL) < 0) {
    avcodec_free_context(&inst->ctx);
    return -1;
  }
  return 0;
}

int16_t TavixRtcFDKAAC_CreateDecoder(AACDECInst** inst, int16_t transport) {
  (void)transport; /* the library tells ADTS from raw frames by itself */
  if (inst == NULL) {
    return -1;
  }
  *inst = NULL;
  AACDECInst* box = (AACDECInst*)calloc(1, sizeof(*box));
  if (box == NULL) {
    return -1;
  }
  box->frame = av_frame_alloc();
  box->packet = av_packet_alloc();
  box->out_channels = 2;
  if (box->frame == NULL || box->packet == NULL || OpenDecoder(box, NULL, 0) < 0) {
    TavixRtcFDKAAC_FreeDecoder(box);
    return -1;
  }
  *inst = box;
  return 0;
}

int16_t TavixRtcFDKAAC_DecoderInit(AACDECInst* inst, int16_t channels) {
  if (inst == NULL) {
    return -1;
  }
  /* Any value but 1 selects stereo. The library context is untouched, so its decoding state
     carries on. */
  inst->out_channels = channels == 1 ? 1 : 2;
  return 0;
}

int16_t TavixRtcFDKAAC_DecoderConfigRaw(AACDECInst* inst, const uint8_t* config, int16_t len) {
  /* An AAC AudioSpecificConfig takes at least two bytes. */
  if (inst == NULL || config == NULL || len < 2) {
    return -1;
  }
  return (int16_t)OpenDecoder(inst, config, len);
}

/* Written so that a NaN from a damaged frame also lands in range: converting
 * it to an integer would be undefined. */
static int16_t ToPcm(float v) {
  float s = roundf(v * 32768.0f);
  /* 1.0 scales to 32768 and is clamped to 32767. A NaN fails both comparisons and falls through to
     -32768. */
  if (s >= 32767.0f) return 32767;
  if (s > -32768.0f) return (int16_t)s;
  return -32768;
}

/* Takes one packet and returns the samples per channel of one frame. decoded needs room for
   kTavixRtcAacMaxFrameSamples per output channel, since its size is not passed in. */
int16_t TavixRtcFDKAAC_Decode(AACDECInst* inst, const uint8_t* encoded, int16_t len,
                              int16_t* decoded, int16_t* speechType) {
  if (inst == NULL || inst->ctx == NULL) {
    return -1;
  }
  if (speechType) {
    *speechType = 0;
  }
  if (encoded == NULL || len < 1 || len > kTavixRtcAacMaxPayloadBytes) {
    return -1;
  }
  /* The library reads a little past the payload: give it zeroed padding. */
  memcpy(inst->input, encoded, (size_t)len);
  memset(inst->input + len, 0, AV_INPUT_BUFFER_PADDING_SIZE);
  inst->packet->data = inst->input;
  inst->packet->size = len;
  int res = avcodec_send_packet(inst->ctx, inst->packet);
  inst->packet->data = NULL;
  inst->packet->size = 0;
  /* A packet that is accepted but yields no frame yet also ends in -1. */
  if (res < 0 || avcodec_receive_frame(inst->ctx, inst->frame) < 0) {
    return -1;
  }

  AVFrame* f = inst->frame;
  int n = f->nb_samples;
  int stream_channels = f->ch_layout.nb_channels;
  int16_t result = -1;
  if (f->format == AV_SAMPLE_FMT_FLTP && stream_channels >= 1 && n >= 1 &&
      n <= kTavixRtcAacMaxFrameSamples) {
    const float* left = (const float*)f->extended_data[0];
    /* A mono stream uses its one channel for both sides, so stereo output repeats it and the
       average below leaves it unchanged. Channels past the second are ignored. */
    const float* right = stream_channels > 1 ? (const float*)f->extended_data[1] : left;
    for (int i = 0; i < n; i++) {
      if (inst->out_channels == 1) {
        /* Averaging avoids the clipping a plain sum could cause: 0.5 and -0.25 give 0.125, which
           becomes 4096. */
        decoded[i] = ToPcm(0.5f * (left[i] + right[i]));
      } else {
        decoded[2 * i] = ToPcm(left[i]);
        decoded[2 * i + 1] = ToPcm(right[i]);
      }
    }
    result = (int16_t)n;
  }
  av_frame_unref(f);
  return result;
}

/* Also releases the half-built box of a failed CreateDecoder. */
int16_t TavixRtcFDKAAC_FreeDecoder(AACDECInst* inst) {
  return inst ? FreeBox(inst, &inst->ctx, &inst->frame, &inst->packet) : -1;
}

int16_t TavixRtcFDKAAC_Version(void) { return 0; }
