// Single-writer, single-reader ring buffer of fixed-size elements, shared
// between an I/O procedure on the real-time audio thread and a worker thread.
// No locks and no allocation: the writer stores only the write index, the
// reader only the read index, and each side publishes its index with release
// ordering after the data it covers, reading the other side's with acquire.
#ifndef KOLVANE_MODULES_AUDIO_DEVICE_MAC_RING_BUFFER_H_
#define KOLVANE_MODULES_AUDIO_DEVICE_MAC_RING_BUFFER_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t ring_buffer_size_t;

typedef struct PaUtilRingBuffer {
  ring_buffer_size_t bufferSize;  // elements, a power of two
  ring_buffer_size_t writeIndex;  // 0 .. 2 * size - 1, stored by the writer only
  ring_buffer_size_t readIndex;   // 0 .. 2 * size - 1, stored by the reader only
  ring_buffer_size_t bigMask;     // 2 * size - 1: full and empty differ
  ring_buffer_size_t smallMask;   // size - 1: position in the storage
  ring_buffer_size_t elementSizeBytes;
  char* buffer;  // size * element size bytes, owned by the caller
} PaUtilRingBuffer;

// Largest element count accepted: twice it must still fit the signed indices.
#define PA_UTIL_RING_BUFFER_MAX_ELEMENTS (1 << 30)

// 0, or -1 (record untouched) when the count is not a power of two in
// [1, 2^30] or the element size is not positive.
ring_buffer_size_t PaUtil_InitializeRingBuffer(PaUtilRingBuffer* rbuf,
                                               ring_buffer_size_t elementSizeBytes,
                                               ring_buffer_size_t elementCount, void* dataPtr);
// Both indices to 0; only while neither side is active.
void PaUtil_FlushRingBuffer(PaUtilRingBuffer* rbuf);
ring_buffer_size_t PaUtil_GetRingBufferWriteAvailable(const PaUtilRingBuffer* rbuf);
ring_buffer_size_t PaUtil_GetRingBufferReadAvailable(const PaUtilRingBuffer* rbuf);
ring_buffer_size_t PaUtil_WriteRingBuffer(PaUtilRingBuffer* rbuf, const void* data,
                                          ring_buffer_size_t elementCount);
ring_buffer_size_t PaUtil_ReadRingBuffer(PaUtilRingBuffer* rbuf, void* data,
                                         ring_buffer_size_t elementCount);
// The one or two contiguous regions that may be written (read); returns their
// total, at most |elementCount|. An unused second region is null with size 0.
ring_buffer_size_t PaUtil_GetRingBufferWriteRegions(PaUtilRingBuffer* rbuf,
                                                    ring_buffer_size_t elementCount,
                                                    void** dataPtr1, ring_buffer_size_t* sizePtr1,
                                                    void** dataPtr2, ring_buffer_size_t* sizePtr2);
ring_buffer_size_t PaUtil_GetRingBufferReadRegions(PaUtilRingBuffer* rbuf,
                                                   ring_buffer_size_t elementCount,
                                                   void** dataPtr1, ring_buffer_size_t* sizePtr1,
                                                   void** dataPtr2, ring_buffer_size_t* sizePtr2);
// Move an index by |elementCount| and return the new index. A negative count
// or one above what is available is refused and the index stays: moving past
// the other side would make it hand out data it never wrote (or overwrite
// data not yet read).
ring_buffer_size_t PaUtil_AdvanceRingBufferWriteIndex(PaUtilRingBuffer* rbuf,
                                                      ring_buffer_size_t elementCount);
ring_buffer_size_t PaUtil_AdvanceRingBufferReadIndex(PaUtilRingBuffer* rbuf,
                                                     ring_buffer_size_t elementCount);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // KOLVANE_MODULES_AUDIO_DEVICE_MAC_RING_BUFFER_H_
