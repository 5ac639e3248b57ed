#include "platform/avfoundation/audio_file_claims.h"

#include <sys/types.h>

#include <cstdint>
#include <cstring>

namespace {

constexpr uint32_t Tag(const char (&s)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 8 | static_cast<uint32_t>(static_cast<uint8_t>(s[3]));
}

std::string TagText(uint32_t tag) {
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = static_cast<char>(tag >> shift);
    s += c >= 0x20 && c < 0x7f ? c : '?';
  }
  return s;
}

// Nesting deeper than this is not followed (no layout here needs it); what
// lies below is left to the demuxer's limits.
constexpr int kMaxDepth = 24;

constexpr uint32_t kUnknownSize = 0xFFFFFFFFu;

// A writer that cannot seek back to its header (one writing to a pipe) puts
// there a size it cannot know: 0, all ones, the largest signed value, or a
// large value of its own (just under 2 GiB, for the form and the audio
// alike, each less what lies before it). The form's size and the audio
// chunk's are then read to the end of the file. Such values count only from
// this floor up; below it a size larger than the file is a claim.
constexpr uint32_t kStreamedFloor = 0x7F000000u;

bool LeftUnknown(uint32_t size) { return size == 0 || size == 0x7FFFFFFFu || size == kUnknownSize; }

class Claims {
 public:
  struct Sized {
    uint32_t id;
    uint64_t size;
  };

  Claims(FILE* file, std::string* error) : file_(file), error_(error) {
    if (fseeko(file_, 0, SEEK_END) == 0) size_ = ftello(file_);
    if (size_ < 0) size_ = 0;
  }

  bool Check() {
    uint8_t head[12] = {0};
    if (!Get(0, head, sizeof(head))) return true;  // too short to claim anything
    int64_t at = 0;
    if (std::memcmp(head, "ID3", 3) == 0) {
      int64_t end = 0;
      if (!Id3(0, size_, &end)) return false;
      at = end;
      if (!Get(at, head, sizeof(head))) return true;
    }
    const uint32_t first = Be32(head), second = Be32(head + 8);
    if (first == Tag("RIFF") && second == Tag("WAVE")) return Riff(at, false, false, Tag("data"));
    if (first == Tag("RIFX") && second == Tag("WAVE")) return Riff(at, true, false, Tag("data"));
    if ((first == Tag("RF64") || first == Tag("BW64")) && second == Tag("WAVE"))
      return Riff(at, false, true, Tag("data"));
    if (first == Tag("FORM") && (second == Tag("AIFF") || second == Tag("AIFC")))
      return Riff(at, true, false, Tag("SSND"));
    if (first == Tag("caff")) return Caf(at);
    if (first == Tag(".snd")) return Au(at);
    if (first == Tag("fLaC")) return Flac(at + 4);
    switch (Be32(head + 4)) {
      case Tag("ftyp"):
      case Tag("styp"):
      case Tag("moov"):
      case Tag("mdat"):
      case Tag("free"):
      case Tag("skip"):
      case Tag("wide"):
      case Tag("pnot"):
      case Tag("uuid"):
      case Tag("moof"):
      case Tag("sidx"):
        return Boxes(at, size_, 0, 0);
      default:
        return true;
    }
  }

 private:
  bool Get(int64_t at, uint8_t* out, size_t n) {
    if (at < 0 || static_cast<int64_t>(n) > size_ || at > size_ - static_cast<int64_t>(n)) return false;
    return fseeko(file_, static_cast<off_t>(at), SEEK_SET) == 0 && std::fread(out, 1, n, file_) == n;
  }
  static uint32_t Be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
  }
  static uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 |
           p[0];
  }
  static uint64_t Be64(const uint8_t* p) { return static_cast<uint64_t>(Be32(p)) << 32 | Be32(p + 4); }
  static uint64_t Le64(const uint8_t* p) { return static_cast<uint64_t>(Le32(p + 4)) << 32 | Le32(p); }
  // Values at |at| that lie before |end|; false (nothing to check) past it.
  bool U8(int64_t at, int64_t end, uint32_t* v) {
    uint8_t b[1];
    if (at + 1 > end || !Get(at, b, 1)) return false;
    *v = b[0];
    return true;
  }
  bool U16(int64_t at, int64_t end, bool big, uint32_t* v) {
    uint8_t b[2];
    if (at + 2 > end || !Get(at, b, 2)) return false;
    *v = big ? (b[0] << 8 | b[1]) : (b[1] << 8 | b[0]);
    return true;
  }
  bool U32(int64_t at, int64_t end, bool big, uint32_t* v) {
    uint8_t b[4];
    if (at + 4 > end || !Get(at, b, 4)) return false;
    *v = big ? Be32(b) : Le32(b);
    return true;
  }
  bool U64(int64_t at, int64_t end, bool big, uint64_t* v) {
    uint8_t b[8];
    if (at + 8 > end || !Get(at, b, 8)) return false;
    *v = big ? Be64(b) : Le64(b);
    return true;
  }

  bool Refuse(const std::string& what, int64_t at, uint64_t claim, int64_t room) {
    if (error_)
      *error_ = "the file claims more than it holds: " + what + " at byte " + std::to_string(at) + " claims " +
                std::to_string(claim) + " bytes, " + std::to_string(room < 0 ? 0 : room) + " remain";
    return false;
  }
  // |count| entries of at least |bytes| each from |begin| to |end|.
  bool Entries(const std::string& what, int64_t at, uint64_t count, uint64_t bytes, int64_t begin, int64_t end) {
    const uint64_t room = end > begin ? static_cast<uint64_t>(end - begin) : 0;
    if (bytes != 0 && count > room / bytes) return Refuse(what, at, count * bytes, end - begin);
    return true;
  }

  // RIFF WAVE (little or big endian, RF64 with its 64-bit sizes) and AIFF:
  // the form's size, each chunk's, and the claims inside the chunks the
  // demuxers read whole.
  bool Riff(int64_t at, bool big, bool rf64, uint32_t audio) {
    audio_ = audio;
    uint32_t form = 0;
    U32(at + 4, size_, big, &form);
    std::string form_name = big ? "form" : "RIFF";
    uint64_t riff = form, data = 0;
    Sized table[16] = {};
    uint32_t table_length = 0;
    int64_t chunk = at + 12;
    if (rf64) {
      uint32_t id = 0, ds64 = 0;
      if (!U32(chunk, size_, true, &id) || id != Tag("ds64") || !U32(chunk + 4, size_, false, &ds64)) return true;
      const int64_t body = chunk + 8;
      if (ds64 > static_cast<uint64_t>(size_ - body)) return Refuse("'ds64' chunk", chunk, ds64, size_ - body);
      const int64_t ds64_end = body + ds64;
      uint64_t samples = 0;
      if (!U64(body, ds64_end, false, &riff) || !U64(body + 8, ds64_end, false, &data) ||
          !U64(body + 16, ds64_end, false, &samples) || !U32(body + 24, ds64_end, false, &table_length))
        return true;
      if (!Entries("'ds64' table", body + 24, table_length, 12, body + 28, ds64_end)) return false;
      for (uint32_t i = 0; i < table_length && i < 16; i++) {
        U32(body + 28 + 12 * i, ds64_end, true, &table[i].id);
        U64(body + 32 + 12 * i, ds64_end, false, &table[i].size);
      }
      form_name = "RF64";
      chunk = ds64_end + (ds64 & 1);
    }
    const int64_t room = size_ - at - 8;
    if (!rf64 && riff > static_cast<uint64_t>(room)) {
      if (riff - static_cast<uint64_t>(room) <= 8) {
        // Some writers count the form's own header in its size.
        riff = static_cast<uint64_t>(room);
      } else if (LeftUnknown(form) || (form >= kStreamedFloor && AudioAgrees(chunk, at + 8, big, form))) {
        riff = static_cast<uint64_t>(room);
        streamed_ = true;
      }
    } else if (!rf64 && form == 0) {
      riff = static_cast<uint64_t>(room);
      streamed_ = true;
    }
    if (riff > static_cast<uint64_t>(room)) return Refuse(form_name + " size", at + 4, riff, room);
    return Chunks(chunk, at + 8 + static_cast<int64_t>(riff), big, rf64 ? data : UINT64_MAX, table,
                  table_length < 16 ? table_length : 16, 0);
  }

  // Chunks from |at| to |end|; in RF64 a 32-bit size of all ones is the
  // 64-bit one of the 'ds64' chunk (|data| for the audio, else |table|'s).
  bool Chunks(int64_t at, int64_t end, bool big, uint64_t data, const Sized* table, uint32_t entries, int depth) {
    while (end - at >= 8) {
      uint32_t id = 0, size32 = 0;
      U32(at, end, true, &id);
      U32(at + 4, end, big, &size32);
      uint64_t size = size32;
      const int64_t body = at + 8;
      if (size32 == kUnknownSize && data != UINT64_MAX) {
        bool found = id == Tag("data");
        if (found) size = data;
        for (uint32_t i = 0; !found && i < entries; i++)
          if (table[i].id == id) size = table[i].size, found = true;
      } else if (id == audio_ && depth == 0 && data == UINT64_MAX &&
                 (size32 == 0 || (size > static_cast<uint64_t>(end - body) &&
                                  (LeftUnknown(size32) || (streamed_ && size32 >= kStreamedFloor))))) {
        // The audio of a stream runs to the end (the demuxer reads it so).
        size = static_cast<uint64_t>(end - body);
      }
      if (size > static_cast<uint64_t>(end - body)) return Refuse("'" + TagText(id) + "' chunk", at, size, end - body);
      const int64_t chunk_end = body + static_cast<int64_t>(size);
      if (!Chunk(id, body, chunk_end, big, depth)) return false;
      at = Next(chunk_end, size, end);
    }
    return true;
  }

  // Where the chunk after one of |size| bytes ending at |chunk_end| begins:
  // behind the pad byte of an odd chunk, unless its writer left the pad out
  // and the next chunk begins where the odd one ends.
  int64_t Next(int64_t chunk_end, uint64_t size, int64_t end) {
    if (!(size & 1)) return chunk_end;
    if (!ChunkId(chunk_end + 1, end) && ChunkId(chunk_end, end)) return chunk_end;
    return chunk_end + 1;
  }
  // Whether a chunk header fits at |at| and its identifier is four printable characters.
  bool ChunkId(int64_t at, int64_t end) {
    uint8_t id[4];
    if (end - at < 8 || !Get(at, id, 4)) return false;
    for (uint8_t c : id)
      if (c < 0x20 || c > 0x7e) return false;
    return true;
  }

  // Whether the audio chunk, met among the form's chunks from |at|, has a
  // size that agrees with the form's |form| the way a streaming writer
  // makes them: the audio's size and the bytes before its body.
  bool AudioAgrees(int64_t at, int64_t form_body, bool big, uint32_t form) {
    while (size_ - at >= 8) {
      uint32_t id = 0, size = 0;
      U32(at, size_, true, &id);
      U32(at + 4, size_, big, &size);
      const int64_t body = at + 8;
      if (id == audio_) return static_cast<uint64_t>(size) + static_cast<uint64_t>(body - form_body) == form;
      if (size > static_cast<uint64_t>(size_ - body)) return false;
      at = Next(body + static_cast<int64_t>(size), size, size_);
    }
    return false;
  }

  bool Chunk(uint32_t id, int64_t body, int64_t end, bool big, int depth) {
    uint32_t v = 0, count = 0;
    switch (id) {
      case Tag("fmt "):
        // The codec's extra bytes behind the wave format.
        if (U16(body + 16, end, big, &v) && end - body >= 18 && v > end - body - 18)
          return Refuse("'fmt ' extra bytes", body + 16, v, end - body - 18);
        return true;
      case Tag("LIST"):
        if (depth >= kMaxDepth) return true;
        return Chunks(body + 4, end, big, UINT64_MAX, nullptr, 0, depth + 1);
      case Tag("cue "):
        if (U32(body, end, big, &count)) return Entries("'cue ' points", body, count, 24, body + 4, end);
        return true;
      case Tag("smpl"):
        if (U32(body + 28, end, big, &count)) return Entries("'smpl' loops", body + 28, count, 24, body + 36, end);
        return true;
      case Tag("id3 "):
      case Tag("ID3 "): {
        uint8_t magic[3];
        int64_t tag_end = 0;
        if (Get(body, magic, 3) && std::memcmp(magic, "ID3", 3) == 0) return Id3(body, end, &tag_end);
        return true;
      }
      default:
        return true;
    }
  }

  // Core Audio Format: 64-bit chunk sizes; only the audio data may say -1
  // (it runs to the end of the file).
  bool Caf(int64_t at) {
    int64_t chunk = at + 8;
    while (size_ - chunk >= 12) {
      uint32_t id = 0;
      uint64_t size = 0;
      U32(chunk, size_, true, &id);
      U64(chunk + 4, size_, true, &size);
      const int64_t body = chunk + 12;
      if (id == Tag("data") && size == UINT64_MAX) return true;
      if (size > static_cast<uint64_t>(size_ - body)) return Refuse("'" + TagText(id) + "' chunk", chunk, size, size_ - body);
      if (id == Tag("pakt") && size > 24) {
        uint64_t packets = 0;
        U64(body, body + static_cast<int64_t>(size), true, &packets);
        if (!Entries("'pakt' packets", body, packets, 1, body + 24, body + static_cast<int64_t>(size))) return false;
      }
      chunk = body + static_cast<int64_t>(size);
    }
    return true;
  }

  // Sun AU: the header's data offset (the bytes before it are its annotation)
  // and the data size, unless it says unknown.
  bool Au(int64_t at) {
    uint32_t offset = 0, data = 0;
    if (!U32(at + 4, size_, true, &offset) || !U32(at + 8, size_, true, &data)) return true;
    if (offset > size_ - at) return Refuse("AU data offset", at + 4, offset, size_ - at);
    if (data != 0xFFFFFFFFu && data > size_ - at - offset) return Refuse("AU data size", at + 8, data, size_ - at - offset);
    return true;
  }

  // FLAC metadata blocks, with the lengths inside comments and pictures.
  bool Flac(int64_t at) {
    for (;;) {
      uint8_t h[4];
      if (!Get(at, h, 4)) return true;
      const uint32_t length = static_cast<uint32_t>(h[1]) << 16 | h[2] << 8 | h[3];
      const int64_t body = at + 4;
      if (length > size_ - body) return Refuse("FLAC metadata block", at, length, size_ - body);
      const int64_t end = body + length;
      const int type = h[0] & 0x7f;
      uint32_t n = 0;
      if (type == 4 && U32(body, end, false, &n)) {  // comments
        if (n > end - body - 4) return Refuse("FLAC vendor string", body, n, end - body - 4);
        int64_t p = body + 4 + n;
        uint32_t count = 0;
        if (U32(p, end, false, &count)) {
          if (!Entries("FLAC comments", p, count, 4, p + 4, end)) return false;
          p += 4;
          for (uint32_t i = 0; i < count && U32(p, end, false, &n); i++) {
            if (n > end - p - 4) return Refuse("FLAC comment", p, n, end - p - 4);
            p += 4 + n;
          }
        }
      } else if (type == 6) {  // picture: type, mime text, description, four figures, data
        int64_t p = body + 4;
        for (int field = 0; field < 3 && U32(p, end, true, &n); field++) {
          if (n > end - p - 4) return Refuse("FLAC picture field", p, n, end - p - 4);
          p += 4 + n + (field == 1 ? 16 : 0);
        }
      }
      if (h[0] & 0x80) return true;  // the last block
      at = end;
    }
  }

  // An ID3v2 tag from |at| within |limit|: its size and each frame's.
  bool Id3(int64_t at, int64_t limit, int64_t* tag_end) {
    uint8_t h[10];
    *tag_end = at;
    if (at + 10 > limit || !Get(at, h, 10)) return true;
    const int version = h[3];
    const uint32_t size = Syncsafe(h + 6);
    const int64_t body = at + 10;
    const uint64_t footer = (version == 4 && (h[5] & 0x10)) ? 10 : 0;
    if (size + footer > static_cast<uint64_t>(limit - body)) return Refuse("ID3 tag", at, size + footer, limit - body);
    const int64_t end = body + size;
    *tag_end = end + static_cast<int64_t>(footer);
    // Frames of unsynchronised tags before version 4 have sizes of the
    // restored bytes, not of those in the file.
    if (version < 2 || version > 4 || (version < 4 && (h[5] & 0x80))) return true;
    int64_t p = body;
    if ((h[5] & 0x40) && version >= 3) {
      uint8_t e[4];
      if (!Get(p, e, 4)) return true;
      const uint64_t extended = version == 4 ? Syncsafe(e) : Be32(e) + 4ull;
      if (extended > static_cast<uint64_t>(end - p)) return Refuse("ID3 extended header", p, extended, end - p);
      p += static_cast<int64_t>(extended);
    }
    const int header = version == 2 ? 6 : 10;
    while (end - p >= header) {
      uint8_t f[10];
      // Padding, or bytes that are no frame (a tag whose sizes were misread
      // as syncsafe): the tag's own size, checked above, still holds.
      if (!Get(p, f, static_cast<size_t>(header)) || !FrameId(f, header == 6 ? 3 : 4)) return true;
      uint64_t frame = 0;
      if (version == 2) {
        frame = static_cast<uint32_t>(f[3]) << 16 | f[4] << 8 | f[5];
      } else if (version == 3 || (f[4] | f[5] | f[6] | f[7]) & 0x80) {
        frame = Be32(f + 4);  // some writers put plain sizes in version 4 tags
      } else {
        frame = Syncsafe(f + 4);
      }
      if (frame > static_cast<uint64_t>(end - p - header))
        return Refuse("ID3 frame", p, frame, end - p - header);
      p += header + static_cast<int64_t>(frame);
    }
    return true;
  }
  static bool FrameId(const uint8_t* id, int n) {
    for (int i = 0; i < n; i++)
      if (!((id[i] >= 'A' && id[i] <= 'Z') || (id[i] >= '0' && id[i] <= '9'))) return false;
    return true;
  }
  static uint32_t Syncsafe(const uint8_t* p) {
    return static_cast<uint32_t>(p[0] & 0x7f) << 21 | (p[1] & 0x7f) << 14 | (p[2] & 0x7f) << 7 | (p[3] & 0x7f);
  }

  // ISO base media boxes from |at| to |end| (a size of 0 runs to |end|).
  bool Boxes(int64_t at, int64_t end, uint32_t parent, int depth) {
    while (end - at >= 8) {
      uint8_t h[16];
      if (!Get(at, h, 8)) return true;
      const uint32_t type = Be32(h + 4);
      uint64_t size = Be32(h);
      int64_t header = 8;
      if (size == 1) {
        if (end - at < 16 || !Get(at, h, 16)) return Refuse("'" + TagText(type) + "' box", at, UINT64_MAX, end - at);
        size = Be64(h + 8);
        header = 16;
      } else if (size == 0) {
        size = static_cast<uint64_t>(end - at);
      }
      if (size > static_cast<uint64_t>(end - at) || size < static_cast<uint64_t>(header))
        return Refuse("'" + TagText(type) + "' box", at, size, end - at);
      if (!Box(type, parent, at + header, at + static_cast<int64_t>(size), depth)) return false;
      at += static_cast<int64_t>(size);
    }
    return true;
  }

  bool Box(uint32_t type, uint32_t parent, int64_t body, int64_t end, int depth) {
    if (depth >= kMaxDepth) return true;
    const std::string name = "'" + TagText(type) + "'";
    uint32_t v = 0, count = 0, flags = 0;
    // Full boxes: one byte of version and three of flags before the fields.
    const bool full = U32(body, end, true, &flags);
    const int version = static_cast<int>(flags >> 24);
    flags &= 0xFFFFFF;
    if (parent == Tag("ilst")) return Boxes(body, end, type, depth + 1);  // a tag item holds data boxes
    switch (type) {
      case Tag("moov"):
      case Tag("trak"):
      case Tag("mdia"):
      case Tag("minf"):
      case Tag("stbl"):
      case Tag("dinf"):
      case Tag("edts"):
      case Tag("udta"):
      case Tag("mvex"):
      case Tag("moof"):
      case Tag("traf"):
      case Tag("mfra"):
      case Tag("ilst"):
      case Tag("tref"):
      case Tag("sinf"):
      case Tag("schi"):
      case Tag("wave"):
        return Boxes(body, end, type, depth + 1);
      case Tag("meta"):
        // A full box in MPEG-4, a plain one in QuickTime (whose first child
        // has a size, never zero).
        return Boxes(full && (flags | static_cast<uint32_t>(version)) == 0 ? body + 4 : body, end, type, depth + 1);
      case Tag("stsd"):
        if (!U32(body + 4, end, true, &count)) return true;
        if (!Entries(name + " entries", body + 4, count, 8, body + 8, end)) return false;
        return Boxes(body + 8, end, type, depth + 1);
      case Tag("dref"):
        if (!U32(body + 4, end, true, &count)) return true;
        return Entries(name + " entries", body + 4, count, 12, body + 8, end);
      case Tag("stts"):
      case Tag("ctts"):
        if (!U32(body + 4, end, true, &count)) return true;
        return Entries(name + " entries", body + 4, count, 8, body + 8, end);
      case Tag("stsc"):
        if (!U32(body + 4, end, true, &count)) return true;
        return Entries(name + " entries", body + 4, count, 12, body + 8, end);
      case Tag("stco"):
      case Tag("stss"):
      case Tag("stps"):
        if (!U32(body + 4, end, true, &count)) return true;
        return Entries(name + " entries", body + 4, count, 4, body + 8, end);
      case Tag("co64"):
        if (!U32(body + 4, end, true, &count)) return true;
        return Entries(name + " entries", body + 4, count, 8, body + 8, end);
      case Tag("stsz"):
        // Sizes follow only when the box gives no size common to all.
        if (!U32(body + 4, end, true, &v) || !U32(body + 8, end, true, &count) || v != 0) return true;
        return Entries(name + " entries", body + 8, count, 4, body + 12, end);
      case Tag("stz2"): {
        if (!U32(body + 4, end, true, &v) || !U32(body + 8, end, true, &count)) return true;
        const uint32_t bits = v & 0xff;
        const uint64_t bytes = bits == 4 ? (count / 2ull + (count & 1)) : count * static_cast<uint64_t>(bits / 8);
        return Entries(name + " entries", body + 8, bytes, 1, body + 12, end);
      }
      case Tag("elst"):
        if (!U32(body + 4, end, true, &count)) return true;
        return Entries(name + " entries", body + 4, count, version == 1 ? 20 : 12, body + 8, end);
      case Tag("trun"): {
        if (!U32(body + 4, end, true, &count)) return true;
        const int64_t first = body + 8 + ((flags & 0x1) ? 4 : 0) + ((flags & 0x4) ? 4 : 0);
        const uint64_t per_sample = 4ull * (((flags >> 8) & 1) + ((flags >> 9) & 1) + ((flags >> 10) & 1) +
                                            ((flags >> 11) & 1));
        return Entries(name + " samples", body + 4, count, per_sample, first, end);
      }
      case Tag("sidx"): {
        const int64_t counted = body + (version == 0 ? 22 : 30);
        if (!U16(counted, end, true, &count)) return true;
        return Entries(name + " references", counted, count, 12, counted + 2, end);
      }
      case Tag("sbgp"): {
        const int64_t counted = body + (version == 1 ? 12 : 8);
        if (!U32(counted, end, true, &count)) return true;
        return Entries(name + " entries", counted, count, 8, counted + 4, end);
      }
      case Tag("esds"):
        return Descriptors(body + 4, end, depth + 1);
      default:
        if (parent == Tag("stsd") && AudioEntry(type)) {
          // The sound description's fields, longer in QuickTime's versions 1
          // and 2, then boxes of the codec's configuration.
          if (!U16(body + 8, end, true, &v)) return true;
          return Boxes(body + 28 + (v == 1 ? 16 : v == 2 ? 36 : 0), end, type, depth + 1);
        }
        return true;
    }
  }

  static bool AudioEntry(uint32_t type) {
    switch (type) {
      case Tag("mp4a"):
      case Tag("enca"):
      case Tag("alac"):
      case Tag("Opus"):
      case Tag("fLaC"):
      case Tag("ac-3"):
      case Tag("ec-3"):
      case Tag("lpcm"):
      case Tag("sowt"):
      case Tag("twos"):
      case Tag("in24"):
      case Tag("in32"):
      case Tag("fl32"):
      case Tag("fl64"):
      case Tag("ulaw"):
      case Tag("alaw"):
      case Tag("samr"):
      case Tag("sawb"):
      case Tag(".mp3"):
        return true;
      default:
        return false;
    }
  }

  // MPEG-4 descriptors: a tag and a length of up to four 7-bit groups; the
  // elementary stream and decoder configuration descriptors hold others.
  bool Descriptors(int64_t at, int64_t end, int depth) {
    while (end - at >= 2 && depth < kMaxDepth) {
      uint32_t tag = 0, b = 0;
      U8(at, end, &tag);
      const int64_t start = at;
      at++;
      uint64_t length = 0;
      for (int i = 0; i < 4; i++) {
        if (!U8(at, end, &b)) return true;
        at++;
        length = length << 7 | (b & 0x7f);
        if (!(b & 0x80)) break;
      }
      if (length > static_cast<uint64_t>(end - at)) return Refuse("descriptor", start, length, end - at);
      const int64_t inner_end = at + static_cast<int64_t>(length);
      if (tag == 3) {
        uint32_t flags = 0, url = 0;
        int64_t p = at + 3;
        if (U8(at + 2, inner_end, &flags)) {
          if (flags & 0x80) p += 2;
          if ((flags & 0x40) && U8(p, inner_end, &url)) p += 1 + url;
          if (flags & 0x20) p += 2;
          if (!Descriptors(p, inner_end, depth + 1)) return false;
        }
      } else if (tag == 4) {
        if (!Descriptors(at + 13, inner_end, depth + 1)) return false;
      }
      at = inner_end;
    }
    return true;
  }

  FILE* file_;
  std::string* error_;
  int64_t size_ = 0;
  // The form's audio chunk, and whether the form's size was a stream's.
  uint32_t audio_ = 0;
  bool streamed_ = false;
};

}  // namespace

bool AudioFileClaimsFit(FILE* file, std::string* error) {
  if (file == nullptr) return true;
  Claims claims(file, error);
  const bool fit = claims.Check();
  std::rewind(file);
  return fit;
}
