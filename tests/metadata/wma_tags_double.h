// A stand-in for the WMA tag component: the members the tag object calls,
// by name, over an in-memory description, tag set and marker list,
// recording every call.
#pragma once

#include "support/dispatch_double.h"

#include <map>
#include <string>
#include <vector>

namespace metatest {

class WmaTagsDouble : public vektest::DispatchDouble {
public:
    WmaTagsDouble();

    struct Marker {
        std::u16string label;
        LONG time = 0;
    };
    // The description GetDescription gives (Size, Samples and Duration go
    // out as quantityType).
    LONG sampleRate = 44100, channels = 2, sampleSize = 16, bitrate = 128, blockAlign = 5945, formatTag = 0x0161;
    double compressRate = 11.025;
    int64_t size = 300000, samples = 441000, duration = 10000;
    VARTYPE quantityType = VT_I8;
    std::u16string formatString = u"the component's own text";
    // The tag fields by name (Year and Track as VT_I4, the rest VT_BSTR).
    std::map<std::u16string, std::u16string> text;
    LONG year = 0, track = 0;
    std::vector<Marker> markers;
    size_t current = 0;  // 0-based
    int32_t rangeMode = 0;
    std::u16string loaded, saved;

private:
    VARIANT Quantity(int64_t value) const;
};

}  // namespace metatest
