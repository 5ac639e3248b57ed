/*
 * Stores fixed-size elements in a circular block, with a read and a write position and a flag
 * telling whether the writer is one lap ahead. Writing advances the write position, and reading
 * copies or exposes elements and then advances the read position through TavixRtc_MoveReadPtr().
 * Requests beyond what is readable or free are cut down, not refused.
 */
#include "common_audio/ring_buffer.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

/* Whether the write position has wrapped past the end while the read
 * position has not (readable elements then run over the end). */
enum Wrap { SAME_WRAP, DIFF_WRAP };

/* Positions count elements, not bytes, and may equal element_count until the next move wraps them.
   Equal positions mean empty under SAME_WRAP and full under DIFF_WRAP. */
struct RingBuffer {
  size_t read_pos;
  size_t write_pos;
  size_t element_count;
  size_t element_size;
  enum Wrap rw_wrap;
  char* data;
};

/* The one or two contiguous regions holding the next element_count readable
 * elements. */
static void GetBufferReadRegions(const RingBuffer* buf, size_t element_count, void** ptr1,
                                 size_t* size1, void** ptr2, size_t* size2) {
  const size_t margin = buf->element_count - buf->read_pos;
  if (element_count > margin) {
    *ptr1 = buf->data + buf->read_pos * buf->element_size;
    *size1 = margin;
    *ptr2 = buf->data;
    *size2 = element_count - margin;
  } else {
    *ptr1 = buf->data + buf->read_pos * buf->element_size;
    *size1 = element_count;
    *ptr2 = NULL;
    *size2 = 0;
  }
}

RingBuffer* TavixRtc_CreateBuffer(size_t element_count, size_t element_size) {
  if (element_count == 0 || element_size == 0) return NULL;
  /* Keeps the byte count of the allocation below from overflowing size_t. */
  if (element_count > SIZE_MAX / element_size) return NULL;
  RingBuffer* self = (RingBuffer*)malloc(sizeof(RingBuffer));
  if (self == NULL) return NULL;
  self->data = (char*)malloc(element_count * element_size);
  if (self->data == NULL) {
    free(self);
    return NULL;
  }
  self->element_count = element_count;
  self->element_size = element_size;
  self->read_pos = 0;
  self->write_pos = 0;
  self->rw_wrap = SAME_WRAP;
  return self;
}

int TavixRtc_InitBuffer(RingBuffer* self) {
  if (self == NULL) return -1;
  self->read_pos = 0;
  self->write_pos = 0;
  self->rw_wrap = SAME_WRAP;
  memset(self->data, 0, self->element_count * self->element_size);
  return 0;
}

void TavixRtc_FreeBuffer(void* handle) {
  RingBuffer* self = (RingBuffer*)handle;
  if (self == NULL) return;
  free(self->data);
  free(self);
}

size_t TavixRtc_ReadBuffer(RingBuffer* self, void** data_ptr, void* data,
                           size_t element_count) {
  /* data is required even with data_ptr, since a wrapped read has to be joined there. */
  if (self == NULL || data == NULL) return 0;
  const size_t readable = TavixRtc_available_read(self);
  const size_t read_count = readable < element_count ? readable : element_count;

  void* ptr1;
  void* ptr2;
  size_t size1, size2;
  GetBufferReadRegions(self, read_count, &ptr1, &size1, &ptr2, &size2);
  if (size2 > 0) {
    /* Wraps: join both regions in the caller's array. */
    memcpy(data, ptr1, size1 * self->element_size);
    memcpy((char*)data + size1 * self->element_size, ptr2, size2 * self->element_size);
    ptr1 = data;
  } else if (data_ptr == NULL) {
    memcpy(data, ptr1, size1 * self->element_size);
  }
  if (data_ptr != NULL) *data_ptr = ptr1;

  /* The elements count as free from here on, so a pointer handed out into the buffer holds them
     just until a later write reuses the space. */
  TavixRtc_MoveReadPtr(self, (int)read_count);
  return read_count;
}

size_t TavixRtc_WriteBuffer(RingBuffer* self, const void* data, size_t element_count) {
  if (self == NULL || data == NULL) return 0;
  const size_t free_elements = TavixRtc_available_write(self);
  const size_t write_elements = free_elements < element_count ? free_elements : element_count;
  size_t n = write_elements;
  const size_t margin = self->element_count - self->write_pos;

  /* With 10 elements, write_pos 8 and 5 to write, 2 go to the end and 3 to the start, leaving
     write_pos at 3. An exact fit does not wrap: write_pos stays at element_count. */
  if (write_elements > margin) {
    /* Continue at the start. */
    memcpy(self->data + self->write_pos * self->element_size, data,
           margin * self->element_size);
    self->write_pos = 0;
    n -= margin;
    self->rw_wrap = DIFF_WRAP;
  }
  memcpy(self->data + self->write_pos * self->element_size,
         (const char*)data + (write_elements - n) * self->element_size,
         n * self->element_size);
  self->write_pos += n;
  return write_elements;
}

int TavixRtc_MoveReadPtr(RingBuffer* self, int element_count) {
  if (self == NULL) return 0;
  /* Signed values are needed for moves backwards, which can go as far as the free space and make
     elements readable again. */
  const long free_elements = (long)TavixRtc_available_write(self);
  const long readable = (long)TavixRtc_available_read(self);
  long count = element_count;
  if (count > readable) count = readable;
  if (count < -free_elements) count = -free_elements;

  long read_pos = (long)self->read_pos + count;
  /* With 10 elements, moving 5 on from 8 gives 13, which becomes 3; the reader has caught up with
     the writer's lap. */
  if (read_pos > (long)self->element_count) {
    read_pos -= (long)self->element_count;
    self->rw_wrap = SAME_WRAP;
  }
  if (read_pos < 0) {
    read_pos += (long)self->element_count;
    self->rw_wrap = DIFF_WRAP;
  }
  self->read_pos = (size_t)read_pos;
  return (int)count;
}

size_t TavixRtc_available_read(const RingBuffer* self) {
  if (self == NULL) return 0;
  if (self->rw_wrap == SAME_WRAP) return self->write_pos - self->read_pos;
  /* The tail from the read position plus the part written at the start: 10 - 8 + 3 = 5. */
  return self->element_count - self->read_pos + self->write_pos;
}

size_t TavixRtc_available_write(const RingBuffer* self) {
  if (self == NULL) return 0;
  return self->element_count - TavixRtc_available_read(self);
}
