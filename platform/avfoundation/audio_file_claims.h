// The sizes an audio file's own structure claims, held against the bytes the
// file holds. A demuxer sizes its buffers from such claims (a box's length, a
// table's entry count, a tag's size) before it reads what they describe, so a
// file of a few kilobytes that claims gigabytes makes it allocate them; a file
// whose claims do not fit in it is refused before any demuxer sees it.
#pragma once

#include <cstdio>
#include <string>

// True when every claim of the layouts known here fits in the bytes behind
// it: RIFF WAVE (with RF64 and RIFX), AIFF and AIFC, CAF, Sun AU, ISO base
// media files (MPEG-4, QuickTime: boxes, the sample and edit tables, the
// elementary stream descriptors), ID3v2 tags and FLAC metadata. Sizes a
// streaming writer leaves unknown run to the end and claim nothing: a WAVE's
// or an AIFF's form and audio sizes of 0, all ones or 0x7FFFFFFF, or a large
// value the two agree on; an AU file's all ones, CAF's -1, a box's 0. A form
// size over the file by at most its header is its writer's slip, and a chunk
// whose writer left out its pad byte is found where it begins. A file of
// another layout passes; the demuxer's own limits hold it. False with
// |error| naming the first claim that does not fit.
bool AudioFileClaimsFit(FILE* file, std::string* error);
