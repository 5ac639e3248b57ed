/* Ring buffer of fixed-size elements. Not thread-safe: each buffer is used by
 * one owner under that owner's lock. */
#ifndef COMMON_AUDIO_RING_BUFFER_H_
#define COMMON_AUDIO_RING_BUFFER_H_

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RingBuffer RingBuffer;

/* Null for a zero argument or when memory runs out. Call TavixRtc_InitBuffer
 * before use. */
RingBuffer* TavixRtc_CreateBuffer(size_t element_count, size_t element_size);
/* Empties the buffer and zeroes its data; -1 for null. */
int TavixRtc_InitBuffer(RingBuffer* handle);
void TavixRtc_FreeBuffer(void* handle);

/* Reads up to element_count elements and returns how many were read. Without
 * data_ptr they are copied to data. With data_ptr, *data_ptr points at the
 * elements: into the buffer when they are contiguous (nothing copied), else at
 * data, where they were copied. */
size_t TavixRtc_ReadBuffer(RingBuffer* handle, void** data_ptr, void* data,
                           size_t element_count);
/* Writes as many of element_count elements as fit; returns the number written. */
size_t TavixRtc_WriteBuffer(RingBuffer* handle, const void* data, size_t element_count);
/* Moves the read position (negative: back), clamped to what can be moved;
 * returns the amount moved. */
int TavixRtc_MoveReadPtr(RingBuffer* handle, int element_count);

size_t TavixRtc_available_read(const RingBuffer* handle);
size_t TavixRtc_available_write(const RingBuffer* handle);

#ifdef __cplusplus
}
#endif

#endif /* COMMON_AUDIO_RING_BUFFER_H_ */
