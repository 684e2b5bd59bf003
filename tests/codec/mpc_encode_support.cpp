#include "mpc_encode_support.h"

#include "containers/byte_reader.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>

namespace vek::codec::testing {

MusepackStream EncodeMusepack(const MusepackSettings& settings, const std::vector<float>& pcm, size_t piece)
{
    MusepackStream out;
    std::string error;
    const std::unique_ptr<Encoder> encoder = CreateMusepackEncoder(settings, &error);
    EXPECT_TRUE(encoder) << error;
    if (!encoder) return out;
    Bytes input(pcm.size() * sizeof(float));
    std::memcpy(input.data(), pcm.data(), input.size());
    for (size_t at = 0; at < input.size(); at += piece)
        EXPECT_TRUE(encoder->Encode(std::span<const uint8_t>(input).subspan(at, std::min(piece, input.size() - at)),
                                    out.bytes));
    EXPECT_TRUE(encoder->Drain(out.bytes));
    out.frames = pcm.size() / size_t(settings.channels);
    if (out.bytes.size() >= 24 && out.frames > 0) {
        const uint32_t frames = uint32_t((out.frames + 1151) / 1152);
        const uint32_t last = uint32_t(out.frames - (frames - 1) * 1152);
        StoreLe32At(out.bytes, 4, frames);
        StoreLe16At(out.bytes, 22, uint16_t(0x8000 | (last << 4)));
    }
    return out;
}

std::vector<float> WavFloats(const std::string& path, int& channels)
{
    Stored wav;
    std::vector<float> out;
    if (!ParseWav(ReadFileBytes(path), wav)) return out;
    channels = wav.format.channels;
    for (size_t i = 0; i + 1 < wav.data.size(); i += 2)
        out.push_back(float(int16_t(uint16_t(wav.data[i] | (wav.data[i + 1] << 8)))) / 32768.0f);
    return out;
}

}  // namespace vek::codec::testing
