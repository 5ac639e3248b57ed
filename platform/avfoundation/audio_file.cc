#include "platform/avfoundation/audio_file.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <mutex>

#include "platform/avfoundation/audio_file_claims.h"

namespace {

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(code, text, sizeof(text));
  return text;
}

// What one allocation of the libraries may take. Their demuxers size buffers
// from what a file claims (a box's length, a table's entry count) before they
// read it; beyond this a claim of a broken or hostile file fails as out of
// memory instead of being granted. No audio file needs more in one piece, and
// neither does a video frame the engine decodes (a 4K picture is 12 MB).
constexpr size_t kMaxLibraryAllocation = 64u << 20;
// The bytes and the stream time a demuxer may read ahead to learn a file's
// streams: an audio file shows its format in its first packets.
constexpr int64_t kProbeBytes = 1 << 20;
constexpr int64_t kAnalyzeMicroseconds = 2 * 1000 * 1000;
// An audio file's streams; a file may claim a thousand, each with its tables.
constexpr unsigned kMaxStreams = 64;
constexpr int kIoBufferBytes = 64 * 1024;
// The whole file is decoded into float samples, as much as the file can
// honestly decode to. Compressed audio grows by a few hundred times at most
// (very low rate speech); silence grows without bound (frames of 65535
// constant samples on 8 channels grow 60 000 times), so what the container
// states of its stream (frames from its own duration, not from its bit
// rate) is let through with a margin, up to the ceiling; a file that states
// more, or nothing, may decode to this many times its size or to the floor.
// Decoding past the bound stops and refuses the file before it takes
// gigabytes.
constexpr uint64_t kMaxDecodedGrowth = 4096;
constexpr uint64_t kDecodedFloorBytes = 64u << 20;
constexpr uint64_t kMaxStatedDecodedBytes = 256u << 20;

// Once per process, before any file is opened: the libraries' own chatter
// (encoder statistics) stays off the console, failures come back through
// the error texts, and their allocations are held to the limit above.
void SetUpLibraries() {
  static std::once_flag once;
  std::call_once(once, [] {
    av_log_set_level(AV_LOG_FATAL);
    av_max_alloc(kMaxLibraryAllocation);
  });
}

// The demuxer reads the one file that was checked, through these; it opens
// no other (a playlist's or a reference's) by a name the file holds.
int ReadFile(void* opaque, uint8_t* buffer, int size) {
  const size_t n = std::fread(buffer, 1, static_cast<size_t>(size), static_cast<FILE*>(opaque));
  return n > 0 ? static_cast<int>(n) : AVERROR_EOF;
}

int64_t SeekFile(void* opaque, int64_t offset, int whence) {
  FILE* f = static_cast<FILE*>(opaque);
  if (whence & AVSEEK_SIZE) {
    const off_t at = ftello(f);
    if (fseeko(f, 0, SEEK_END) != 0) return AVERROR(errno);
    const off_t size = ftello(f);
    fseeko(f, at, SEEK_SET);
    return size;
  }
  if (fseeko(f, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE) != 0) return AVERROR(errno);
  return ftello(f);
}

int RefuseOtherFiles(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

void SetError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

// One decoded frame appended to the planes as float in -1..1 (integer
// formats scaled by their full scale, floats as they are).
void AppendFrame(const AVFrame* frame, std::vector<std::vector<float>>* planes) {
  const int channels = frame->ch_layout.nb_channels;
  const int n = frame->nb_samples;
  const auto format = static_cast<AVSampleFormat>(frame->format);
  const bool planar = av_sample_fmt_is_planar(format) != 0;
  for (int c = 0; c < channels && c < static_cast<int>(planes->size()); c++) {
    std::vector<float>& out = (*planes)[static_cast<size_t>(c)];
    const size_t base = out.size();
    out.resize(base + static_cast<size_t>(n));
    const uint8_t* data = frame->extended_data[planar ? c : 0];
    const int stride = planar ? 1 : channels;
    const int offset = planar ? 0 : c;
    for (int i = 0; i < n; i++) {
      const int at = i * stride + offset;
      float v = 0;
      switch (av_get_packed_sample_fmt(format)) {
        case AV_SAMPLE_FMT_U8:
          v = (data[at] - 128) / 128.0f;
          break;
        case AV_SAMPLE_FMT_S16:
          v = reinterpret_cast<const int16_t*>(data)[at] / 32768.0f;
          break;
        case AV_SAMPLE_FMT_S32:
          v = static_cast<float>(reinterpret_cast<const int32_t*>(data)[at] / 2147483648.0);
          break;
        case AV_SAMPLE_FMT_FLT:
          v = reinterpret_cast<const float*>(data)[at];
          break;
        case AV_SAMPLE_FMT_DBL:
          v = static_cast<float>(reinterpret_cast<const double*>(data)[at]);
          break;
        case AV_SAMPLE_FMT_S64:
          v = static_cast<float>(reinterpret_cast<const int64_t*>(data)[at] / 9223372036854775808.0);
          break;
        default:
          break;
      }
      out[base + static_cast<size_t>(i)] = v;
    }
  }
}

// Frames of the stream as its container states them, or 0 when it states
// none (a duration the demuxer guessed from the bit rate states nothing).
int64_t StatedFrames(const AVFormatContext* input, const AVStream* stream, int rate) {
  if (input->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE) return 0;
  int64_t frames = 0;
  if (stream->duration > 0 && stream->time_base.num > 0 && stream->time_base.den > 0)
    frames = av_rescale_q(stream->duration, stream->time_base, AVRational{1, rate});
  else if (input->duration > 0)
    frames = av_rescale(input->duration, rate, AV_TIME_BASE);
  return frames > 0 ? frames : 0;
}

// Bytes of float samples a file of |file_bytes| may decode to, stating
// |stated| frames of |channels| at |rate|: the stated frames and an eighth
// more, and a second for a decoder's priming and a last frame's padding. A
// statement past the ceiling is no statement (a streamed WAVE's placeholder
// states hours).
uint64_t DecodedBound(uint64_t file_bytes, int64_t stated, int rate, int channels) {
  const uint64_t by_bytes = std::max(kDecodedFloorBytes, file_bytes * kMaxDecodedGrowth);
  const uint64_t per_frame = static_cast<uint64_t>(channels) * sizeof(float);
  const uint64_t limit = kMaxStatedDecodedBytes / per_frame;
  const uint64_t frames = static_cast<uint64_t>(stated);
  if (stated <= 0 || frames > limit) return by_bytes;
  const uint64_t with_margin = frames + frames / 8 + static_cast<uint64_t>(rate);
  return with_margin > limit ? by_bytes : std::max(by_bytes, with_margin * per_frame);
}

}  // namespace

AVAudioPCMBuffer::AVAudioPCMBuffer(const AVAudioFormat& format, uint32_t frameCapacity)
    : format_(format), capacity_(frameCapacity) {
  const size_t channels = format.channelCount;
  if (format.interleaved) return;
  if (format.commonFormat == AVAudioPCMFormatFloat32) {
    float_storage_.assign(channels * frameCapacity, 0.0f);
    for (size_t c = 0; c < channels; c++)
      float_channels_.push_back(float_storage_.data() + c * frameCapacity);
  } else if (format.commonFormat == AVAudioPCMFormatInt16) {
    int16_storage_.assign(channels * frameCapacity, 0);
    for (size_t c = 0; c < channels; c++)
      int16_channels_.push_back(int16_storage_.data() + c * frameCapacity);
  }
}

float* const* AVAudioPCMBuffer::floatChannelData() {
  return float_channels_.empty() ? nullptr : float_channels_.data();
}

int16_t* const* AVAudioPCMBuffer::int16ChannelData() {
  return int16_channels_.empty() ? nullptr : int16_channels_.data();
}

// The encoder and muxer of a file being written.
struct AVAudioFile::Writer {
  AVFormatContext* output = nullptr;
  AVCodecContext* codec = nullptr;
  AVStream* stream = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  std::vector<std::vector<float>> pending;
  int64_t frames_sent = 0;
  int64_t frames_written = 0;
  bool header_written = false;

  ~Writer() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    if (output) {
      if (output->pb) avio_closep(&output->pb);
      avformat_free_context(output);
    }
  }

  bool Drain(std::string* error) {
    for (;;) {
      const int r = avcodec_receive_packet(codec, packet);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
      if (r < 0) {
        SetError(error, AvError(r));
        return false;
      }
      av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
      packet->stream_index = stream->index;
      const int w = av_interleaved_write_frame(output, packet);
      av_packet_unref(packet);
      if (w < 0) {
        SetError(error, AvError(w));
        return false;
      }
    }
  }

  // Sends |n| pending frames (zero-padded to the codec's frame when short).
  bool Send(int n, std::string* error) {
    const int size = codec->frame_size > 0 ? codec->frame_size : n;
    av_frame_unref(frame);
    frame->nb_samples = size;
    frame->format = codec->sample_fmt;
    av_channel_layout_copy(&frame->ch_layout, &codec->ch_layout);
    frame->sample_rate = codec->sample_rate;
    int r = av_frame_get_buffer(frame, 0);
    if (r < 0) {
      SetError(error, AvError(r));
      return false;
    }
    for (size_t c = 0; c < pending.size(); c++) {
      float* dst = reinterpret_cast<float*>(frame->extended_data[c]);
      std::fill(dst, dst + size, 0.0f);
      std::copy(pending[c].begin(), pending[c].begin() + n, dst);
      pending[c].erase(pending[c].begin(), pending[c].begin() + n);
    }
    frame->pts = frames_sent;
    frames_sent += size;
    r = avcodec_send_frame(codec, frame);
    if (r < 0) {
      SetError(error, AvError(r));
      return false;
    }
    return Drain(error);
  }

  void Finish() {
    if (!header_written) return;
    std::string ignored;
    if (!pending.empty() && !pending[0].empty()) Send(static_cast<int>(pending[0].size()), &ignored);
    avcodec_send_frame(codec, nullptr);
    Drain(&ignored);
    av_write_trailer(output);
    header_written = false;
  }
};

std::unique_ptr<AVAudioFile> AVAudioFile::OpenForReading(const std::string& path,
                                                         AVAudioCommonFormat format,
                                                         bool interleaved, std::string* error) {
  SetUpLibraries();
  if (format != AVAudioPCMFormatFloat32 || interleaved) {
    SetError(error, "only non-interleaved float32 reading is offered");
    return nullptr;
  }
  std::unique_ptr<FILE, int (*)(FILE*)> source(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!source) {
    SetError(error, AvError(AVERROR(errno)));
    return nullptr;
  }
  if (!AudioFileClaimsFit(source.get(), error)) return nullptr;
  struct stat status {};
  const uint64_t file_bytes = fstat(fileno(source.get()), &status) == 0 ? static_cast<uint64_t>(status.st_size) : 0;
  AVFormatContext* input = avformat_alloc_context();
  uint8_t* io_buffer = static_cast<uint8_t*>(av_malloc(kIoBufferBytes));
  AVIOContext* io = io_buffer ? avio_alloc_context(io_buffer, kIoBufferBytes, 0, source.get(), &ReadFile,
                                                   nullptr, &SeekFile)
                              : nullptr;
  // The context's buffer may have been replaced while reading; the one it
  // holds at the end is freed with it.
  auto free_io = [&io, &io_buffer]() {
    if (io) {
      av_freep(&io->buffer);
      avio_context_free(&io);
    } else {
      av_freep(&io_buffer);
    }
  };
  if (!input || !io) {
    avformat_free_context(input);
    free_io();
    SetError(error, AvError(AVERROR(ENOMEM)));
    return nullptr;
  }
  input->pb = io;
  input->probesize = kProbeBytes;
  input->max_analyze_duration = kAnalyzeMicroseconds;
  input->max_streams = static_cast<int>(kMaxStreams);
  input->io_open = &RefuseOtherFiles;
  // On failure the context is freed here, the I/O context (ours) is not.
  int r = avformat_open_input(&input, path.c_str(), nullptr, nullptr);
  if (r < 0) {
    free_io();
    SetError(error, AvError(r));
    return nullptr;
  }
  std::unique_ptr<AVAudioFile> file(new AVAudioFile());
  AVCodecContext* codec = nullptr;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  bool ok = false;
  std::string decoded_error;
  do {
    if ((r = avformat_find_stream_info(input, nullptr)) < 0) break;
    const AVCodec* decoder = nullptr;
    const int index = av_find_best_stream(input, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (index < 0 || decoder == nullptr) {
      r = index < 0 ? index : AVERROR_DECODER_NOT_FOUND;
      break;
    }
    codec = avcodec_alloc_context3(decoder);
    if (!codec) {
      r = AVERROR(ENOMEM);
      break;
    }
    if ((r = avcodec_parameters_to_context(codec, input->streams[index]->codecpar)) < 0) break;
    if ((r = avcodec_open2(codec, decoder, nullptr)) < 0) break;
    const int channels = codec->ch_layout.nb_channels;
    if (channels < 1 || channels > 8 || codec->sample_rate < 1) {
      r = AVERROR_INVALIDDATA;
      break;
    }
    file->processing_.sampleRate = codec->sample_rate;
    file->processing_.channelCount = static_cast<uint32_t>(channels);
    file->processing_.commonFormat = AVAudioPCMFormatFloat32;
    file->processing_.interleaved = false;
    file->planes_.assign(static_cast<size_t>(channels), {});
    const int64_t stated = StatedFrames(input, input->streams[index], codec->sample_rate);
    const uint64_t max_decoded = DecodedBound(file_bytes, stated, codec->sample_rate, channels);
    uint64_t decoded = 0;
    bool too_much = false;
    auto receive = [&]() {
      while (!too_much && avcodec_receive_frame(codec, frame) == 0) {
        // A stream that changes its layout mid-way keeps the channels it began with.
        if (frame->ch_layout.nb_channels == channels) {
          decoded += static_cast<uint64_t>(frame->nb_samples > 0 ? frame->nb_samples : 0) *
                     static_cast<uint64_t>(channels) * sizeof(float);
          too_much = decoded > max_decoded;
          if (!too_much) AppendFrame(frame, &file->planes_);
        }
        av_frame_unref(frame);
      }
    };
    while (!too_much && av_read_frame(input, packet) >= 0) {
      if (packet->stream_index == index) {
        // Broken packets are skipped the way a player skips them.
        if (avcodec_send_packet(codec, packet) >= 0) receive();
      }
      av_packet_unref(packet);
    }
    if (!too_much) {
      avcodec_send_packet(codec, nullptr);
      receive();
    }
    if (too_much) {
      file.reset();
      decoded_error = "the file decodes to more than " + std::to_string(max_decoded / (channels * sizeof(float))) +
                      " frames (it states " + std::to_string(stated) + ", and holds " + std::to_string(file_bytes) +
                      " bytes)";
      break;
    }
    ok = true;
  } while (false);
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&codec);
  avformat_close_input(&input);
  free_io();
  if (!ok) {
    SetError(error, decoded_error.empty() ? AvError(r) : decoded_error);
    return nullptr;
  }
  return file;
}

std::unique_ptr<AVAudioFile> AVAudioFile::OpenForWriting(const std::string& path,
                                                         const AVAudioFileSettings& settings,
                                                         AVAudioCommonFormat format,
                                                         bool interleaved, std::string* error) {
  SetUpLibraries();
  if (settings.formatID != kAudioFormatMPEG4AAC) {
    SetError(error, "only MPEG-4 AAC is written");
    return nullptr;
  }
  if ((format != AVAudioPCMFormatInt16 && format != AVAudioPCMFormatFloat32) || interleaved) {
    SetError(error, "only non-interleaved int16 or float32 buffers are written");
    return nullptr;
  }
  const int rate = static_cast<int>(settings.sampleRate);
  const int channels = static_cast<int>(settings.numberOfChannels);
  if (rate < 8000 || rate > 96000 || channels < 1 || channels > 2) {
    SetError(error, "unsupported AAC format");
    return nullptr;
  }
  std::unique_ptr<AVAudioFile> file(new AVAudioFile());
  file->writer_.reset(new Writer());
  Writer& w = *file->writer_;
  int r = avformat_alloc_output_context2(&w.output, nullptr, "mp4", path.c_str());
  if (r < 0 || !w.output) {
    SetError(error, AvError(r));
    return nullptr;
  }
  const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (!encoder) {
    SetError(error, "no AAC encoder");
    return nullptr;
  }
  w.codec = avcodec_alloc_context3(encoder);
  w.codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
  w.codec->sample_rate = rate;
  av_channel_layout_default(&w.codec->ch_layout, channels);
  w.codec->bit_rate = static_cast<int64_t>(settings.encoderAudioQuality) * 1000 * channels;
  w.codec->time_base = AVRational{1, rate};
  w.codec->profile = FF_PROFILE_AAC_LOW;
  if (w.output->oformat->flags & AVFMT_GLOBALHEADER) w.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if ((r = avcodec_open2(w.codec, encoder, nullptr)) < 0) {
    SetError(error, AvError(r));
    return nullptr;
  }
  w.stream = avformat_new_stream(w.output, nullptr);
  if (!w.stream || (r = avcodec_parameters_from_context(w.stream->codecpar, w.codec)) < 0) {
    SetError(error, AvError(r));
    return nullptr;
  }
  w.stream->time_base = AVRational{1, rate};
  if ((r = avio_open(&w.output->pb, path.c_str(), AVIO_FLAG_WRITE)) < 0) {
    SetError(error, AvError(r));
    return nullptr;
  }
  if ((r = avformat_write_header(w.output, nullptr)) < 0) {
    SetError(error, AvError(r));
    return nullptr;
  }
  w.header_written = true;
  w.frame = av_frame_alloc();
  w.packet = av_packet_alloc();
  w.pending.assign(static_cast<size_t>(channels), {});
  file->processing_.sampleRate = rate;
  file->processing_.channelCount = static_cast<uint32_t>(channels);
  file->processing_.commonFormat = format;
  file->processing_.interleaved = false;
  return file;
}

AVAudioFile::~AVAudioFile() {
  if (writer_) writer_->Finish();
}

int64_t AVAudioFile::length() const {
  if (writer_) return writer_->frames_written;
  return planes_.empty() ? 0 : static_cast<int64_t>(planes_[0].size());
}

void AVAudioFile::setFramePosition(int64_t frames) {
  position_ = std::max<int64_t>(0, std::min(frames, length()));
}

bool AVAudioFile::readIntoBuffer(AVAudioPCMBuffer* buffer, std::string* error) {
  if (writer_ || !buffer) {
    SetError(error, "not readable");
    return false;
  }
  float* const* out = buffer->floatChannelData();
  if (!out || buffer->format().channelCount != processing_.channelCount) {
    SetError(error, "buffer format differs from the processing format");
    return false;
  }
  const int64_t left = length() - position_;
  const uint32_t n =
      static_cast<uint32_t>(std::min<int64_t>(left > 0 ? left : 0, buffer->frameCapacity()));
  for (size_t c = 0; c < planes_.size(); c++)
    std::copy(planes_[c].begin() + position_, planes_[c].begin() + position_ + n, out[c]);
  buffer->setFrameLength(n);
  position_ += n;
  return true;
}

bool AVAudioFile::writeFromBuffer(const AVAudioPCMBuffer& buffer, std::string* error) {
  if (!writer_ || !writer_->header_written) {
    SetError(error, "not writable");
    return false;
  }
  Writer& w = *writer_;
  auto& b = const_cast<AVAudioPCMBuffer&>(buffer);
  const uint32_t n = buffer.frameLength();
  if (buffer.format().channelCount != processing_.channelCount) {
    SetError(error, "buffer format differs from the processing format");
    return false;
  }
  if (int16_t* const* s = b.int16ChannelData()) {
    for (size_t c = 0; c < w.pending.size(); c++)
      for (uint32_t i = 0; i < n; i++) w.pending[c].push_back(s[c][i] / 32768.0f);
  } else if (float* const* f = b.floatChannelData()) {
    for (size_t c = 0; c < w.pending.size(); c++) w.pending[c].insert(w.pending[c].end(), f[c], f[c] + n);
  } else {
    SetError(error, "buffer holds no samples");
    return false;
  }
  w.frames_written += n;
  const int size = w.codec->frame_size > 0 ? w.codec->frame_size : 1024;
  while (static_cast<int>(w.pending[0].size()) >= size)
    if (!w.Send(size, error)) return false;
  return true;
}
