/*
 * Breaks received packets into smaller ones that can be decoded on their own, rewriting the
 * caller's list in place. SplitRed unpacks RED payloads into their blocks, CheckRedPayloads drops
 * blocks of a second speech type, SplitFec adds a copy for redundancy embedded in a packet, and
 * SplitAudio cuts long payloads by sample count or codec frame. Pieces are built by NewPiece,
 * which copies bytes and flags, and ReplaceBy then frees the source packet. An error return can
 * leave the list partly processed, with its packets still owned by the caller.
 */
#include "modules/audio_coding/netjitter/payload_splitter.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "modules/audio_coding/netjitter/decoder_database.h"

namespace TavixRTC {

namespace {

Packet* NewPiece(const Packet& source, const uint8_t* bytes, int length) {
  Packet* piece = new Packet;
  piece->header = source.header;
  piece->primary = source.primary;
  piece->fec = source.fec;
  piece->waiting_time = source.waiting_time;
  piece->due_after = source.due_after;
  piece->sync_packet = source.sync_packet;
  piece->payload_length = length;
  // One byte is allocated even for an empty piece, so payload is non-null for later insertion into
  // a buffer.
  piece->payload = new uint8_t[length > 0 ? length : 1];
  if (length > 0) std::memcpy(piece->payload, bytes, static_cast<size_t>(length));
  return piece;
}

// Replaces the packet at |it| by |pieces| (in order) and frees it; returns the
// position after the pieces.
PacketList::iterator ReplaceBy(PacketList* list, PacketList::iterator it, PacketList* pieces) {
  // The erase yields the following position, and splice moves the pieces in front of it without
  // copying. The caller therefore resumes behind the new pieces and does not split them again; an
  // empty piece list simply removes the packet.
  delete *it;
  it = list->erase(it);
  list->splice(it, *pieces);
  return it;
}

}  // namespace

// Handles each packet in two passes: the headers are read into blocks, then the data behind them
// is cut up. A malformed packet sets the return code but does not stop work on the rest of the
// list.
int PayloadSplitter::SplitRed(PacketList* packet_list) {
  int ret = kOK;
  auto it = packet_list->begin();
  while (it != packet_list->end()) {
    const Packet* red_packet = *it;
    const uint8_t* payload = red_packet->payload;
    const int length = red_packet->payload_length;

    struct Block {
      uint8_t payload_type;
      uint32_t timestamp;
      int length;  // -1 for the primary block until the headers are counted
      bool primary;
    };
    std::vector<Block> blocks;
    int pos = 0;
    bool headers_complete = false;
    while (pos < length) {
      // The top bit marks a 4-byte header of a redundant block, with more headers following; a
      // clear bit marks the 1-byte header of the primary block, which ends the headers.
      if (payload[pos] & 0x80) {
        if (length - pos < 4) break;  // a cut 4-byte header
        Block block;
        block.payload_type = payload[pos] & 0x7F;
        // A 14-bit timestamp offset and a 10-bit length share three bytes. For 0x0A, 0x01, 0x40
        // the offset is 640 and the length 320, so the block is stamped 640 before the packet.
        const uint32_t offset = (static_cast<uint32_t>(payload[pos + 1]) << 6) | (payload[pos + 2] >> 2);
        block.timestamp = red_packet->header.timestamp - offset;
        block.length = ((payload[pos + 2] & 0x03) << 8) | payload[pos + 3];
        block.primary = false;
        blocks.push_back(block);
        pos += 4;
      } else {
        Block block;
        block.payload_type = payload[pos] & 0x7F;
        block.timestamp = red_packet->header.timestamp;
        block.length = -1;
        block.primary = true;
        blocks.push_back(block);
        pos += 1;
        headers_complete = true;
        break;
      }
    }
    if (!headers_complete) ret = kRedLengthMismatch;

    PacketList pieces;
    int sum_redundant = 0;
    for (const Block& block : blocks)
      if (!block.primary) sum_redundant += block.length;
    int data = pos;
    for (Block& block : blocks) {
      // The primary header carries no length, so it gets what is left. A 485-byte payload with 5
      // header bytes and a 320-byte redundant block leaves 160.
      if (block.primary) block.length = length - pos - sum_redundant;
      // Keeps the copy inside the payload. A negative length arises when the redundant blocks
      // claim more than there is. Pieces cut before the bad block are kept, the later ones are
      // given up.
      if (block.length < 0 || block.length > length - data) {
        ret = kRedLengthMismatch;
        break;
      }
      Packet* piece = NewPiece(*red_packet, payload + data, block.length);
      piece->header.payloadType = block.payload_type;
      piece->header.timestamp = block.timestamp;
      piece->primary = block.primary;
      pieces.push_back(piece);
      data += block.length;
    }
    // The primary block comes last in the payload but is played first.
    pieces.reverse();
    it = ReplaceBy(packet_list, it, &pieces);
  }
  return ret;
}

// Leaves the original packets in place and adds, for each one carrying in-band FEC, a copy marked
// as redundant.
int PayloadSplitter::SplitFec(PacketList* packet_list, DecoderDatabase* decoder_database) {
  for (auto it = packet_list->begin(); it != packet_list->end(); ++it) {
    Packet* packet = *it;
    const DecoderDatabase::DecoderInfo* info =
        decoder_database->GetDecoderInfo(packet->header.payloadType);
    if (!info) return kUnknownPayloadType;
    if (packet->sync_packet) continue;
    AudioDecoder* decoder = decoder_database->GetDecoder(packet->header.payloadType);
    if (!decoder ||
        !decoder->PacketHasFec(packet->payload, static_cast<size_t>(packet->payload_length)))
      continue;
    if (info->codec_type != kDecoderOpus && info->codec_type != kDecoderOpus_2ch)
      return kFecSplitError;
    Packet* fec = ClonePacket(*packet);
    // The embedded redundancy describes earlier audio, so the copy is stamped back by its
    // duration: 960 samples before a packet at 9600 gives 8640.
    fec->header.timestamp -= static_cast<uint32_t>(decoder->PacketDurationRedundant(
        packet->payload, static_cast<size_t>(packet->payload_length)));
    fec->primary = false;
    fec->fec = true;
    // Inserting in front of the current packet puts the earlier frame first and keeps the loop
    // from visiting the copy.
    packet_list->insert(it, fec);
  }
  return kOK;
}

// The first type that is neither DTMF nor comfort noise becomes the main one, and packets of any
// other such type are freed. As SplitRed puts the primary block first, its type normally decides:
// for 96, 97, 96 the middle packet goes and 1 is returned.
int PayloadSplitter::CheckRedPayloads(PacketList* packet_list,
                                      const DecoderDatabase& decoder_database) {
  int main_payload_type = -1;
  int num_deleted = 0;
  auto it = packet_list->begin();
  while (it != packet_list->end()) {
    const uint8_t pt = (*it)->header.payloadType;
    if (!decoder_database.IsDtmf(pt) && !decoder_database.IsComfortNoise(pt)) {
      if (main_payload_type == -1) {
        main_payload_type = pt;
      } else if (pt != main_payload_type) {
        delete *it;
        // The erase already yields the next position, so the loop must skip its own increment.
        it = packet_list->erase(it);
        ++num_deleted;
        continue;
      }
    }
    ++it;
  }
  return num_deleted;
}

int PayloadSplitter::SplitAudio(PacketList* packet_list, const DecoderDatabase& decoder_database) {
  auto it = packet_list->begin();
  while (it != packet_list->end()) {
    Packet* packet = *it;
    const DecoderDatabase::DecoderInfo* info =
        decoder_database.GetDecoderInfo(packet->header.payloadType);
    if (!info) return kUnknownPayloadType;
    // These packets stay whole; a sync packet or an empty payload offers no bytes to cut.
    if (packet->sync_packet || info->codec_type > 17 || packet->payload_length == 0) {
      ++it;
      continue;
    }
    PacketList pieces;
    // The two numbers passed are payload bytes and timestamp ticks per millisecond over all
    // channels. Wideband 16-bit PCM, for example, has 16 samples of 2 bytes, hence 32 and 16.
    switch (info->codec_type) {
      case kDecoderPCMu:
      case kDecoderPCMa:
        SplitBySamples(packet, 8, 8, &pieces);
        break;
      case kDecoderPCMu_2ch:
      case kDecoderPCMa_2ch:
      case kDecoderPCM16B:
        SplitBySamples(packet, 16, 8, &pieces);
        break;
      case kDecoderPCM16Bwb:
        SplitBySamples(packet, 32, 16, &pieces);
        break;
      case kDecoderPCM16Bswb32kHz:
        SplitBySamples(packet, 64, 32, &pieces);
        break;
      case kDecoderPCM16Bswb48kHz:
        SplitBySamples(packet, 96, 48, &pieces);
        break;
      case kDecoderPCM16B_2ch:
        SplitBySamples(packet, 32, 8, &pieces);
        break;
      case kDecoderPCM16Bwb_2ch:
        SplitBySamples(packet, 64, 16, &pieces);
        break;
      case kDecoderPCM16Bswb32kHz_2ch:
        SplitBySamples(packet, 128, 32, &pieces);
        break;
      case kDecoderPCM16Bswb48kHz_2ch:
        SplitBySamples(packet, 192, 48, &pieces);
        break;
      case kDecoderPCM16B_5ch:
        SplitBySamples(packet, 80, 8, &pieces);
        break;
      case kDecoderG722:
        SplitBySamples(packet, 8, 16, &pieces);
        break;
      case kDecoderILBC: {
        const int length = packet->payload_length;
        // The frame size is inferred from the length alone, and 950 is the first length divisible
        // by both 38 and 50. Below it at most one of the two tests can match.
        if (length >= 950) return kTooLargePayload;
        int bytes_per_frame, timestamps_per_frame;
        if (length % 38 == 0) {
          bytes_per_frame = 38, timestamps_per_frame = 160;
        } else if (length % 50 == 0) {
          bytes_per_frame = 50, timestamps_per_frame = 240;
        } else {
          return kFrameSplitError;
        }
        const int ret = SplitByFrames(packet, bytes_per_frame, timestamps_per_frame, &pieces);
        if (ret < 0) {
          packet_list::DeleteAllPackets(&pieces);
          return ret;
        }
        // A single frame needs no cutting, so the original packet stays in the list instead of
        // being replaced by a copy.
        if (ret == kNoSplit) {
          ++it;
          continue;
        }
        break;
      }
      default:
        ++it;
        continue;
    }
    it = ReplaceBy(packet_list, it, &pieces);
  }
  return kOK;
}

void PayloadSplitter::SplitBySamples(const Packet* packet, int bytes_per_ms,
                                     int timestamps_per_ms, PacketList* new_packets) {
  const int length = packet->payload_length;
  // The caller frees the source packet after the split, so even the uncut case has to deliver a
  // copy.
  if (length <= 0 || bytes_per_ms <= 0 || timestamps_per_ms <= 0) {
    // Nothing to cut (an empty payload stays whole).
    new_packets->push_back(ClonePacket(*packet));
    return;
  }
  // Cut only between whole sample frames (all channels of one instant).
  const int frame_bytes = std::max(1, bytes_per_ms / timestamps_per_ms);
  // Halves the size until a piece is shorter than 40 ms. At 8 bytes per ms the limit is 320, so
  // 480 bytes become two pieces of 240.
  int split_size = length;
  while (split_size >= 40 * bytes_per_ms) split_size >>= 1;
  // Halving can land inside a sample frame: 642 bytes of 16-bit mono at 8 kHz halve to 321,
  // trimmed here to 320. The minimum of one frame on the next line keeps the cutting loop
  // advancing.
  split_size -= split_size % frame_bytes;
  if (split_size < frame_bytes) split_size = frame_bytes;
  const uint32_t timestamps_per_chunk =
      static_cast<uint32_t>(split_size * timestamps_per_ms / bytes_per_ms);
  uint32_t timestamp = packet->header.timestamp;
  const uint8_t* payload_ptr = packet->payload;
  int remaining = length;
  // Stopping below two full sizes lets the last piece absorb the remainder instead of leaving a
  // tiny tail. In the 642-byte case the pieces are 320 and 322 bytes, the second stamped 160
  // later.
  while (remaining >= 2 * split_size) {
    Packet* piece = NewPiece(*packet, payload_ptr, split_size);
    piece->header.timestamp = timestamp;
    new_packets->push_back(piece);
    timestamp += timestamps_per_chunk;
    payload_ptr += split_size;
    remaining -= split_size;
  }
  if (remaining > 0) {
    Packet* piece = NewPiece(*packet, payload_ptr, remaining);
    piece->header.timestamp = timestamp;
    new_packets->push_back(piece);
  }
}

// Cuts at fixed codec frame boundaries and steps the timestamp per frame: 76 bytes in 38-byte
// frames give two pieces 160 ticks apart. A length that is not a whole number of frames is refused
// before any piece is made.
int PayloadSplitter::SplitByFrames(const Packet* packet, int bytes_per_frame,
                                   int timestamps_per_frame, PacketList* new_packets) {
  const int length = packet->payload_length;
  if (bytes_per_frame <= 0 || length % bytes_per_frame != 0) return kFrameSplitError;
  if (length == bytes_per_frame) return kNoSplit;
  uint32_t timestamp = packet->header.timestamp;
  for (int pos = 0; pos < length; pos += bytes_per_frame) {
    Packet* piece = NewPiece(*packet, packet->payload + pos, bytes_per_frame);
    piece->header.timestamp = timestamp;
    new_packets->push_back(piece);
    timestamp += static_cast<uint32_t>(timestamps_per_frame);
  }
  return kOK;
}

}  // namespace TavixRTC
