// Tags, markers and the stream description of WMA files, read and written
// through the WMA tag component (late-bound, external/wma_tag_calls.h).
// Markers are kept in the component as times in milliseconds and in the tag
// object as byte positions of the PCM the stream decodes to.
#pragma once

#include "description/streaminfo.h"
#include "metadata/markerlist.h"
#include "metadata/tagrecord.h"

#include <vekcom/oaidl.h>

#include <cstdint>
#include <string>

namespace vek {

// The byte position of a marker at `milliseconds` in a stream of this
// rate, sample size and channels: MulDiv(T, rate, 1000) x bytes per sample
// x channels, cut to 32 bits.
uint32_t WmaMarkerPosition(int32_t milliseconds, int32_t sampleRate, int32_t sampleSize, int32_t channels);

// The time a marker at byte `position` is written at: position / (sample
// size / 8) / channels frames in milliseconds (unsigned, truncated
// divisions; the milliseconds rounded), at most `duration`. A stream of 0
// channels, less than 8 bits a sample or rate 0 has no frames to count:
// its markers go at time 0.
int32_t WmaMarkerTime(uint32_t position, int32_t sampleRate, int32_t sampleSize, int32_t channels, int32_t duration);

// Loads the file at path (a narrow name) and copies the component's
// description into info, its twelve fields into tags and its markers after
// the current one of markers, unsorted (no more markers than the file's
// size can hold, whatever count the component gives). S_OK when read; the failure of
// LoadFile ends the reading and is returned.
HRESULT ReadWmaTags(IUnknown* component, const std::string& path, StreamInfo& info, TagRecord& tags,
                    MarkerList& markers);

// Loads the file, puts the twelve fields, replaces the component's markers
// by those of markers and saves the file. S_OK when saved; S_FALSE without
// a component; a failure of LoadFile, RemoveCurrentMarker or SaveFile is
// returned.
HRESULT WriteWmaTags(IUnknown* component, const std::string& path, const TagRecord& tags, const MarkerList& markers);

}  // namespace vek
