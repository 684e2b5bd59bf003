// Encoders that run a libavcodec encoder over blocks of 16-bit PCM.
#pragma once

#include "codec/encode_block.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vek::codec::encode {

struct LavcSetup {
    const char* codecName = nullptr;                       // libavcodec encoder name
    std::vector<std::pair<const char*, int64_t>> options;  // private options (block_size, code_size)
    size_t padFrames = 1;                                  // the stored format's block, in frames
};

// Opens the libavcodec encoder for `output` (its rate and channels) with the
// setup's options; null with the reason when libavcodec refuses.
std::unique_ptr<Encoder> CreateLavcEncoder(WaveFormat output, const LavcSetup& setup, std::string* error);

}  // namespace vek::codec::encode
