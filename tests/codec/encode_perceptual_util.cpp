#include "encode_perceptual_util.h"

#include "encode_helpers.h"

#include "support/media_tools.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

// libvorbisenc 1.3.7 loses a block that vorbis_encode_setup_init allocates
// for its 6-channel (5.1) modes, once per encoder set-up. The leak is the
// library's; the sanitizer is told to ignore that one allocation site.
extern "C" const char* __lsan_default_suppressions() { return "leak:vorbis_encode_setup_init\n"; }

namespace perceptual_test {

namespace {

uint32_t OggCrc(std::span<const uint8_t> bytes)
{
    uint32_t crc = 0;
    for (uint8_t b : bytes) {
        crc ^= uint32_t(b) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

uint32_t Le32(std::span<const uint8_t> b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

}  // namespace

std::vector<uint8_t> FloatBytes(std::span<const int16_t> samples)
{
    std::vector<uint8_t> out(samples.size() * sizeof(float));
    for (size_t i = 0; i < samples.size(); ++i) {
        const float v = float(samples[i]) / 32768.0f;
        std::memcpy(out.data() + i * sizeof(float), &v, sizeof v);
    }
    return out;
}

std::map<std::string, std::string> Probe(const std::filesystem::path& file)
{
    return vektest::ProbeStream(file.string(),
                                {.streamEntries = "codec_name,profile,sample_rate,channels,channel_layout,bit_rate"})
        .stream;
}

Decoded Decode(const std::filesystem::path& file)
{
    Decoded result;
    const vektest::PcmDecode pcm = vektest::DecodeToPcm(file.string(), {.format = "s16le", .codec = "pcm_s16le"});
    result.errors = pcm.errors;
    if (!pcm.ran) return result;
    result.ok = true;
    // (AsSamples hands an empty vector's null data to memcpy.)
    if (!pcm.pcm.empty()) result.samples = encode_test::AsSamples(pcm.pcm);
    return result;
}

size_t FindLag(std::span<const int16_t> reference, std::span<const int16_t> decoded, uint16_t channels, size_t maxLag)
{
    // A window away from the start, where the codecs settle.
    constexpr size_t kStart = 2048, kLength = 4096;
    size_t best = 0;
    double bestError = INFINITY;
    for (size_t lag = 0; lag <= maxLag; ++lag) {
        if ((kStart + kLength + lag) * channels > decoded.size() || (kStart + kLength) * channels > reference.size())
            break;
        double error = 0;
        for (size_t i = kStart * channels; i < (kStart + kLength) * channels; ++i) {
            const double d = double(reference[i]) - double(decoded[i + lag * channels]);
            error += d * d;
        }
        if (error < bestError) {
            bestError = error;
            best = lag;
        }
    }
    return best;
}

double ChannelSnrDb(std::span<const int16_t> reference, std::span<const int16_t> decoded, uint16_t channels,
                    uint16_t channel, size_t lag)
{
    const size_t refFrames = reference.size() / channels;
    const size_t decFrames = decoded.size() / channels;
    if (decFrames <= lag) return -INFINITY;
    const size_t frames = std::min(refFrames, decFrames - lag);
    double signal = 0, noise = 0;
    for (size_t i = 0; i < frames; ++i) {
        const double r = reference[i * channels + channel];
        const double e = r - double(decoded[(i + lag) * channels + channel]);
        signal += r * r;
        noise += e * e;
    }
    return noise == 0 ? 200.0 : 10.0 * std::log10(signal / noise);
}

int LfeIndex(uint32_t mask) { return (mask & 0x8) ? std::popcount(mask & 0x7) : -1; }

std::vector<OggPage> ReadOggPages(std::span<const uint8_t> bytes)
{
    std::vector<OggPage> pages;
    std::vector<uint8_t> partial;  // a packet continued on the next page
    size_t at = 0;
    while (at < bytes.size()) {
        if (bytes.size() - at < 27 || std::memcmp(bytes.data() + at, "OggS", 4) != 0 || bytes[at + 4] != 0) {
            ADD_FAILURE() << "no Ogg page header at byte " << at;
            return pages;
        }
        const size_t segments = bytes[at + 26];
        if (bytes.size() - at < 27 + segments) {
            ADD_FAILURE() << "truncated segment table at byte " << at;
            return pages;
        }
        size_t bodySize = 0;
        for (size_t i = 0; i < segments; ++i)
            bodySize += bytes[at + 27 + i];
        const size_t pageSize = 27 + segments + bodySize;
        if (bytes.size() - at < pageSize) {
            ADD_FAILURE() << "truncated page body at byte " << at;
            return pages;
        }
        std::vector<uint8_t> copy(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + pageSize));
        const uint32_t stored = Le32(copy, 22);
        std::memset(copy.data() + 22, 0, 4);
        if (OggCrc(copy) != stored) {
            ADD_FAILURE() << "bad page checksum at byte " << at;
            return pages;
        }
        OggPage page;
        page.flags = bytes[at + 5];
        page.granule = int64_t(uint64_t(Le32(bytes, at + 6)) | uint64_t(Le32(bytes, at + 10)) << 32);
        page.serial = Le32(bytes, at + 14);
        page.sequence = Le32(bytes, at + 18);
        size_t body = at + 27 + segments;
        for (size_t i = 0; i < segments; ++i) {
            const size_t lace = bytes[at + 27 + i];
            partial.insert(partial.end(), bytes.begin() + std::ptrdiff_t(body),
                           bytes.begin() + std::ptrdiff_t(body + lace));
            body += lace;
            if (lace < 255) page.packets.push_back(std::move(partial)), partial.clear();
        }
        pages.push_back(std::move(page));
        at += pageSize;
    }
    if (!partial.empty()) ADD_FAILURE() << "the stream ends inside a packet";
    return pages;
}

}  // namespace perceptual_test
