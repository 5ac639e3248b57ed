/*
 * Moves fixed-size elements through caller-owned storage between one writer and one reader, using
 * two indices that run over twice the buffer size. A copying call asks the shared region
 * calculation for at most two contiguous pieces, copies through them, then advances its own index,
 * which is what shows the data or the freed room to the other side. A caller may also take the
 * regions, fill or drain them itself and advance afterwards. Initialization has to come first,
 * because its masks drive all the index arithmetic.
 */
#include "modules/audio_device/mac/ring_buffer.h"

#include <string.h>

// Each side loads the other's index with acquire (the data it covers is then
// visible) and its own relaxed; a store of its own index is a release, after
// the data copy it publishes.
static ring_buffer_size_t LoadAcquire(const ring_buffer_size_t* index) {
  return __atomic_load_n(index, __ATOMIC_ACQUIRE);
}
static ring_buffer_size_t LoadRelaxed(const ring_buffer_size_t* index) {
  return __atomic_load_n(index, __ATOMIC_RELAXED);
}
static void StoreRelease(ring_buffer_size_t* index, ring_buffer_size_t value) {
  __atomic_store_n(index, value, __ATOMIC_RELEASE);
}

ring_buffer_size_t PaUtil_InitializeRingBuffer(PaUtilRingBuffer* rbuf,
                                               ring_buffer_size_t elementSizeBytes,
                                               ring_buffer_size_t elementCount, void* dataPtr) {
  // 0 is no power of two, and above 2^30 the doubled index range overflows.
  if (elementCount <= 0 || elementCount > PA_UTIL_RING_BUFFER_MAX_ELEMENTS ||
      (elementCount & (elementCount - 1)) != 0 || elementSizeBytes <= 0) {
    return -1;
  }
  rbuf->bufferSize = elementCount;
  rbuf->buffer = (char*)dataPtr;
  rbuf->smallMask = elementCount - 1;
  // Doubled as unsigned because 2^30 elements give 2^31, which int32_t cannot hold; less 1 it fits
  // again. For 64 elements the mask is 127.
  rbuf->bigMask = (ring_buffer_size_t)(((uint32_t)elementCount * 2u) - 1u);
  rbuf->elementSizeBytes = elementSizeBytes;
  StoreRelease(&rbuf->writeIndex, 0);
  StoreRelease(&rbuf->readIndex, 0);
  return 0;
}

// Only the indices change; the old elements stay in the storage but no longer count as readable.
void PaUtil_FlushRingBuffer(PaUtilRingBuffer* rbuf) {
  StoreRelease(&rbuf->writeIndex, 0);
  StoreRelease(&rbuf->readIndex, 0);
}

// Readable elements, as the reader sees them (its own index is exact).
static ring_buffer_size_t ReadAvailableForReader(const PaUtilRingBuffer* rbuf) {
  // The mask makes the difference right across the index wrap: with 64 elements, write index 3 and
  // read index 120 give -117 & 127 = 11.
  return (LoadAcquire(&rbuf->writeIndex) - LoadRelaxed(&rbuf->readIndex)) & rbuf->bigMask;
}
// Free elements, as the writer sees them.
static ring_buffer_size_t WriteAvailableForWriter(const PaUtilRingBuffer* rbuf) {
  // A reader working at the same moment can only add room, so an outdated read index makes this
  // result too small, not too large.
  return rbuf->bufferSize -
         ((LoadRelaxed(&rbuf->writeIndex) - LoadAcquire(&rbuf->readIndex)) & rbuf->bigMask);
}

ring_buffer_size_t PaUtil_GetRingBufferReadAvailable(const PaUtilRingBuffer* rbuf) {
  // Either side may ask, so neither index is taken to be the caller's own and both are loaded with
  // acquire.
  return (LoadAcquire(&rbuf->writeIndex) - LoadAcquire(&rbuf->readIndex)) & rbuf->bigMask;
}

ring_buffer_size_t PaUtil_GetRingBufferWriteAvailable(const PaUtilRingBuffer* rbuf) {
  return rbuf->bufferSize - PaUtil_GetRingBufferReadAvailable(rbuf);
}

// Serves both directions, which differ only in the available count and the starting index. No
// index moves here, so asking again without an advance yields the same start.
static ring_buffer_size_t Regions(const PaUtilRingBuffer* rbuf, ring_buffer_size_t available,
                                  ring_buffer_size_t index, ring_buffer_size_t elementCount,
                                  void** dataPtr1, ring_buffer_size_t* sizePtr1, void** dataPtr2,
                                  ring_buffer_size_t* sizePtr2) {
  if (elementCount < 0) elementCount = 0;
  if (elementCount > available) elementCount = available;
  ring_buffer_size_t position = index & rbuf->smallMask;
  // With 64 elements, position 60 and 10 granted, the first region gets 4 and the second 6 from
  // the start of the storage. A run ending exactly at the end, 60 plus 4, stays in one region.
  if (position + elementCount > rbuf->bufferSize) {
    ring_buffer_size_t first = rbuf->bufferSize - position;
    *dataPtr1 = &rbuf->buffer[position * rbuf->elementSizeBytes];
    *sizePtr1 = first;
    *dataPtr2 = &rbuf->buffer[0];
    *sizePtr2 = elementCount - first;
  } else {
    *dataPtr1 = &rbuf->buffer[position * rbuf->elementSizeBytes];
    *sizePtr1 = elementCount;
    *dataPtr2 = NULL;
    *sizePtr2 = 0;
  }
  return elementCount;
}

ring_buffer_size_t PaUtil_GetRingBufferWriteRegions(PaUtilRingBuffer* rbuf,
                                                    ring_buffer_size_t elementCount,
                                                    void** dataPtr1, ring_buffer_size_t* sizePtr1,
                                                    void** dataPtr2, ring_buffer_size_t* sizePtr2) {
  return Regions(rbuf, WriteAvailableForWriter(rbuf), LoadRelaxed(&rbuf->writeIndex),
                 elementCount, dataPtr1, sizePtr1, dataPtr2, sizePtr2);
}

ring_buffer_size_t PaUtil_GetRingBufferReadRegions(PaUtilRingBuffer* rbuf,
                                                   ring_buffer_size_t elementCount,
                                                   void** dataPtr1, ring_buffer_size_t* sizePtr1,
                                                   void** dataPtr2, ring_buffer_size_t* sizePtr2) {
  return Regions(rbuf, ReadAvailableForReader(rbuf), LoadRelaxed(&rbuf->readIndex), elementCount,
                 dataPtr1, sizePtr1, dataPtr2, sizePtr2);
}

ring_buffer_size_t PaUtil_AdvanceRingBufferWriteIndex(PaUtilRingBuffer* rbuf,
                                                      ring_buffer_size_t elementCount) {
  ring_buffer_size_t index = LoadRelaxed(&rbuf->writeIndex);
  if (elementCount < 0 || elementCount > WriteAvailableForWriter(rbuf)) return index;
  // Wraps at twice the size: with 64 elements, 100 advanced by 40 becomes 140 & 127 = 12.
  index = (index + elementCount) & rbuf->bigMask;
  StoreRelease(&rbuf->writeIndex, index);
  return index;
}

ring_buffer_size_t PaUtil_AdvanceRingBufferReadIndex(PaUtilRingBuffer* rbuf,
                                                     ring_buffer_size_t elementCount) {
  ring_buffer_size_t index = LoadRelaxed(&rbuf->readIndex);
  if (elementCount < 0 || elementCount > ReadAvailableForReader(rbuf)) return index;
  index = (index + elementCount) & rbuf->bigMask;
  StoreRelease(&rbuf->readIndex, index);
  return index;
}

ring_buffer_size_t PaUtil_WriteRingBuffer(PaUtilRingBuffer* rbuf, const void* data,
                                          ring_buffer_size_t elementCount) {
  void *data1, *data2;
  ring_buffer_size_t size1, size2;
  ring_buffer_size_t written =
      PaUtil_GetRingBufferWriteRegions(rbuf, elementCount, &data1, &size1, &data2, &size2);
  if (size2 > 0) {
    memcpy(data1, data, (size_t)size1 * (size_t)rbuf->elementSizeBytes);
    memcpy(data2, (const char*)data + (size_t)size1 * (size_t)rbuf->elementSizeBytes,
           (size_t)size2 * (size_t)rbuf->elementSizeBytes);
  } else if (size1 > 0) {
    memcpy(data1, data, (size_t)size1 * (size_t)rbuf->elementSizeBytes);
  }
  // Must follow both copies: advancing sooner would offer the reader elements that are not yet
  // written.
  PaUtil_AdvanceRingBufferWriteIndex(rbuf, written);
  return written;
}

ring_buffer_size_t PaUtil_ReadRingBuffer(PaUtilRingBuffer* rbuf, void* data,
                                         ring_buffer_size_t elementCount) {
  void *data1, *data2;
  ring_buffer_size_t size1, size2;
  ring_buffer_size_t read =
      PaUtil_GetRingBufferReadRegions(rbuf, elementCount, &data1, &size1, &data2, &size2);
  if (size2 > 0) {
    memcpy(data, data1, (size_t)size1 * (size_t)rbuf->elementSizeBytes);
    memcpy((char*)data + (size_t)size1 * (size_t)rbuf->elementSizeBytes, data2,
           (size_t)size2 * (size_t)rbuf->elementSizeBytes);
  } else if (size1 > 0) {
    memcpy(data, data1, (size_t)size1 * (size_t)rbuf->elementSizeBytes);
  }
  // Must follow both copies: advancing sooner would let the writer reuse slots that are still
  // being read.
  PaUtil_AdvanceRingBufferReadIndex(rbuf, read);
  return read;
}
