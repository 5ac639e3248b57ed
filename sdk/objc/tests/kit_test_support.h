// A delegate that writes each event it hears as one line, and helpers to wait
// for the kit's deliveries.
#pragma once

#import <Foundation/Foundation.h>

#include <mutex>
#include <string>
#include <vector>

#import "sdk/objc/TavixRtcEngineKit.h"

@interface RecordingDelegate : NSObject <TavixRtcEngineDelegate> {
  std::mutex _mutex;
  std::vector<std::string> _lines;
  std::vector<std::string> _queues;
}
- (std::vector<std::string>)lines;
// The label of the queue each event ran on.
- (std::vector<std::string>)queues;
- (void)clear;
- (void)note:(const std::string&)line;
@end

// Waits until every block queued so far on the delegate queue has run.
void DrainDelegateQueue();
