// SPDX-License-Identifier: GPL-3.0-or-later
// Sound files held in memory, shared by every playback thread, so that the
// output callback's seeks and reads never wait for the disk or a decoder.
//
// Seeking in FLAC, Ogg Vorbis or MP3 means decoding from a sync point (and
// libsndfile's Vorbis and MP3 seeks do not even land on the file's own
// samples), which is far too slow and uneven for the audio thread. So the
// first playback thread that opens such a file starts a decoder thread; when
// it is done, every playback thread opens a libsndfile handle of its own over
// the decoded samples (raw 32-bit floats, so a seek is arithmetic) and its
// output callback switches to that handle. Until then the callback copies
// what the reader thread of stream_cache.h has read ahead.
//
// A plain PCM or float file needs no decoding, but its reads from disk are
// still system calls that now and then stall; its bytes are read into memory
// whole at once (and its descriptor closed), and handles read it, header and
// all, from there.
//
// A file whose samples would pass the size limit keeps streaming from disk,
// through the reader thread's cache.
#pragma once

#include "audio/memory_sound.h"

#include <sndfile.h>

#include <cstdint>

// Bytes the decoded samples of a file with this information take.
int64_t decodedBytes(const SF_INFO& info);

// Plain linear PCM or float samples in an uncompressed container.
bool plainSamples(const SF_INFO& info);

// True when the file is worth decoding: a compressed or otherwise encoded
// format (not plain linear PCM or float), one or two channels, a known length,
// and a decoded size within limitBytes.
bool worthDecoding(const SF_INFO& info, int64_t limitBytes);

// The sound in memory for path, whose disk handle gave info: the one already
// made or being made for this path, or a new one: a plain file is read in now
// and is ready at once, a compressed one gets a decoder thread. Null when the
// file streams from disk (a raw float handle from sound_file.h over frames
// not kept in memory among them). Called on playback threads.
DecodedSound* soundInMemory(const char* path, const SF_INFO& info);
