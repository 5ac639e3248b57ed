// What the event bridge uses of the kit beyond its public interface. Every
// method here expects the caller to hold the teardown lock shared (taken with
// tryEnterCallback), so that the engine and the bridge outlive the call.
#pragma once

#import "sdk/objc/TavixRtcEngineKit.h"

@interface TavixRtcEngineKit (EventBridge)
// Takes the teardown lock shared when no teardown holds or waits for it; NO
// otherwise (the event is then dropped).
- (BOOL)tryEnterCallback;
- (void)leaveCallback;
// The block property's value as a copy of the caller's own (Block_release it),
// or nil.
#define TAVIX_KIT_BLOCK_COPY_DECL(Type, name, setter) - (Type)name##Copy;
TAVIX_KIT_BLOCKS(TAVIX_KIT_BLOCK_COPY_DECL)
#undef TAVIX_KIT_BLOCK_COPY_DECL
// The canvas waiting in userViews for |uid|, retained (the caller releases it).
- (TavixRtcVideoCanvas*)copyWaitingCanvasForUid:(unsigned int)uid;
- (int)setParametersText:(const char*)text;
- (int)bindCanvas:(TavixRtcVideoCanvas*)canvas local:(BOOL)local;
@end

@interface TavixRtcEngineKit ()
// Unregisters and deletes the external video source, if any, and empties the
// repacking buffer (takes the source lock).
- (void)setExternalSourceDetached;
@end
