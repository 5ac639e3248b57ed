// Queues of blocks for code built with blocks (-fblocks): serial queues, each on a
// thread of its own, and the main queue, the application kit's main thread. Every
// block runs inside an autorelease pool of its own. Queues are reference counted:
// a queued block keeps its queue alive until it has run.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct platform_dispatch_queue_s* dispatch_queue_t;
typedef void (^dispatch_block_t)(void);
typedef long dispatch_once_t;
typedef void (*dispatch_function_t)(void*);

// Only serial queues exist here: the attribute is accepted and ignored.
#define DISPATCH_QUEUE_SERIAL ((void*)0)
// Passed to dispatch_queue_get_label: the label of the queue running the caller.
#define DISPATCH_CURRENT_QUEUE_LABEL ((dispatch_queue_t)0)

// A new serial queue holding one reference; a null label is kept as "".
dispatch_queue_t dispatch_queue_create(const char* label, void* attr);
void dispatch_retain(dispatch_queue_t queue);
// The last release lets the queue run what it still holds, then ends its thread.
void dispatch_release(dispatch_queue_t queue);

// The main queue lives as long as the process; retain and release ignore it.
dispatch_queue_t dispatch_get_main_queue(void);

// Runs a copy of |block| on |queue| after every block queued before it.
void dispatch_async(dispatch_queue_t queue, dispatch_block_t block);
// Runs |block| on |queue| and returns when it has run. Called from that queue's own
// blocks it runs at once, since waiting there would never end.
void dispatch_sync(dispatch_queue_t queue, dispatch_block_t block);

// Runs |block| exactly once for |predicate| (which starts at 0); calls that meet a
// running block wait for it to finish.
void dispatch_once(dispatch_once_t* predicate, dispatch_block_t block);

// The queue's label; for DISPATCH_CURRENT_QUEUE_LABEL the running queue's, or ""
// when the caller is on no queue of ours.
const char* dispatch_queue_get_label(dispatch_queue_t queue);

// A value per queue under a key (compared by address). Setting a key again runs the
// old value's destructor; remaining values are destroyed with the queue.
void dispatch_queue_set_specific(dispatch_queue_t queue, const void* key, void* context,
                                 dispatch_function_t destructor);
void* dispatch_queue_get_specific(dispatch_queue_t queue, const void* key);
// The value of |key| on the queue running the caller; null when on none.
void* dispatch_get_specific(const void* key);

#ifdef __cplusplus
}
#endif
