// How the call is published as a live stream: settings checked by validate and
// written by toJsonString as the info text of the next channel join.
#pragma once

#import <Foundation/Foundation.h>

// Copyable, so the kit can keep a configuration of its own that the application's
// later changes do not reach.
@interface TavixPublisherConfiguration : NSObject <NSCopying> {
  BOOL _owner;
  NSInteger _width;
  NSInteger _height;
  NSInteger _framerate;
  NSInteger _bitrate;
  NSInteger _defaultLayout;
  NSInteger _lifeCycle;
  NSString* _publishUrl;
  NSString* _rawStreamUrl;
  NSString* _extraInfo;
}
@property(nonatomic) BOOL owner;
@property(nonatomic) NSInteger width;
@property(nonatomic) NSInteger height;
@property(nonatomic) NSInteger framerate;
@property(nonatomic) NSInteger bitrate;
@property(nonatomic) NSInteger defaultLayout;
@property(nonatomic) NSInteger lifeCycle;
@property(nonatomic, copy) NSString* publishUrl;
@property(nonatomic, copy) NSString* rawStreamUrl;
@property(nonatomic, copy) NSString* extraInfo;

// YES when width, height, framerate, bitrate and defaultLayout are each at least 1.
- (BOOL)validate;
// Compact JSON, members in the order above ("lifecycle", "mosaicStream" and
// "rawStream" for the three renamed ones; absent texts left out). nil when a text
// cannot be written whole (not UTF-8, or holding U+0000).
- (NSString*)toJsonString;
@end

@interface TavixPublisherConfigurationBuilder : NSObject {
  TavixPublisherConfiguration* _config;
}
- (TavixPublisherConfigurationBuilder*)setOwner:(BOOL)isOwner;
- (TavixPublisherConfigurationBuilder*)setWidth:(NSInteger)width
                                          height:(NSInteger)height
                                       framerate:(NSInteger)framerate
                                         bitrate:(NSInteger)bitrate;
- (TavixPublisherConfigurationBuilder*)setDefaultLayout:(NSInteger)layout;
- (TavixPublisherConfigurationBuilder*)setLifeCycle:(NSInteger)lifeCycle;
- (TavixPublisherConfigurationBuilder*)setPublisherUrl:(NSString*)url;
- (TavixPublisherConfigurationBuilder*)setRawStreamUrl:(NSString*)url;
- (TavixPublisherConfigurationBuilder*)setExtraInfo:(NSString*)info;
// The builder's own configuration, not a copy: later setters change it too.
- (TavixPublisherConfiguration*)build;
@end
