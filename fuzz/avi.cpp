// AVI reading, all from memory: the input as an AVI file opened by the
// platform's parser (AVIFileOpenImage), every stream described, searched and
// read out in pieces, each sample's bytes checked against the input at the
// offset the library names for it; then the first audio stream through
// AviAudioReader::OpenImage, read in pieces of bytes and after a seek, which
// must give the bytes the library's own reads give.
//
// Input: [0] options (bit 0: read the audio through the reader only), [1]
// read piece size (samples for the library, bytes x 16 + 1 for the reader);
// then the file.
#include "fuzz_support.h"

#include "containers/aviaudioreader.h"

#include <vekcom/vfw.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace {

// Bounds that keep one input cheap: streams looked at, bytes read per stream.
constexpr LONG kMaxStreams = 16;
constexpr int64_t kMaxBytesRead = 1 << 20;
constexpr uint64_t kMaxBuffer = 1 << 16;

struct StreamHolder {
    PAVISTREAM stream = nullptr;
    ~StreamHolder()
    {
        if (stream) AVIStreamRelease(stream);
    }
};

// The bytes of the stream's first samples, in pieces; every piece must be
// whole samples the buffer held, and each sample's first byte the input's
// byte at the offset the library gives for it.
std::vector<uint8_t> ReadSamples(PAVISTREAM stream, const AVISTREAMINFOA& info, std::span<const uint8_t> input,
                                 LONG piece)
{
    std::vector<uint8_t> all;
    // Room for `piece` samples, within reason (a header may claim samples of
    // gigabytes; a read then finds its buffer too small).
    const uint64_t unit = std::max<DWORD>(info.dwSampleSize, 1);
    std::vector<uint8_t> buffer(size_t(std::min<uint64_t>(uint64_t(piece) * unit, kMaxBuffer)) + 64);
    for (LONG at = 0; at < LONG(info.dwLength) && int64_t(all.size()) < kMaxBytesRead;) {
        LONG bytes = -1, samples = -1;
        const HRESULT hr = AVIStreamRead(stream, at, piece, buffer.data(), LONG(buffer.size()), &bytes, &samples);
        vekfuzz::Require(bytes >= 0 && bytes <= LONG(buffer.size()), "a read reported more bytes than its buffer");
        vekfuzz::Require(samples >= 0 && samples <= piece, "a read reported more samples than asked");
        if (hr == AVIERR_BUFFERTOOSMALL) break;  // a chunk larger than the buffer
        vekfuzz::Require(hr == AVIERR_OK, "a read from memory failed");
        if (samples == 0) break;
        const LONG offset = AVIStreamFindSample(stream, at, FIND_ANY | FIND_PREV | FIND_OFFSET);
        const LONG first = AVIStreamFindSample(stream, at, FIND_ANY | FIND_PREV | FIND_SIZE);
        if (offset >= 0 && first > 0 && AVIStreamFindSample(stream, at, FIND_ANY | FIND_PREV) == at) {
            vekfuzz::Require(size_t(offset) < input.size(), "a sample is said to lie past the input");
            vekfuzz::Require(buffer[0] == input[size_t(offset)], "a sample's bytes are not the input's");
        }
        all.insert(all.end(), buffer.begin(), buffer.begin() + bytes);
        at += samples;
    }
    return all;
}

void CheckStream(PAVISTREAM stream, std::span<const uint8_t> input, LONG piece)
{
    AVISTREAMINFOA info{};
    vekfuzz::Require(AVIStreamInfoA(stream, &info, sizeof info) == AVIERR_OK, "no description of a stream");
    vekfuzz::Require(info.dwLength <= 0x7FFFFFFF, "a stream longer than positions reach");
    vekfuzz::Require(info.szName[sizeof info.szName - 1] == 0, "a stream name without its terminator");
    LONG size = 0;
    if (AVIStreamReadFormat(stream, 0, nullptr, &size) == AVIERR_OK) {
        vekfuzz::Require(size >= 0 && size_t(size) <= input.size(), "a format larger than the file");
        std::vector<uint8_t> format(size_t(size) + 1);
        LONG copied = size;
        vekfuzz::Require(AVIStreamReadFormat(stream, 0, format.data(), &copied) == AVIERR_OK && copied == size,
                         "the format could not be copied whole");
    }
    if (info.fccType == streamtypeAUDIO)
        vekfuzz::Require(info.dwSampleSize > 0, "an audio stream without a sample size");
    for (LONG position : {LONG(0), LONG(info.dwLength / 2), LONG(info.dwLength), LONG(-1)}) {
        for (LONG flags : {FIND_ANY | FIND_PREV, FIND_KEY | FIND_NEXT, FIND_ANY | FIND_FROM_START}) {
            const LONG found = AVIStreamFindSample(stream, position, flags);
            vekfuzz::Require(found >= -1 && (found < LONG(info.dwLength) || (found == 0 && info.dwLength == 0)),
                             "a search found a sample outside the stream");
        }
    }
    const std::vector<uint8_t> bytes = ReadSamples(stream, info, input, piece);
    if (int64_t(bytes.size()) < kMaxBytesRead) {
        LONG total = -1;
        AVIStreamRead(stream, 0, LONG(info.dwLength), nullptr, 0, &total, nullptr);
        if (total >= 0 && int64_t(total) < kMaxBytesRead)
            vekfuzz::Require(size_t(total) == bytes.size() || info.fccType != streamtypeAUDIO,
                             "the size of all samples differs from what they read as");
    }
}

// The first audio stream read by the library in one go: what the reader
// must hand out.
std::vector<uint8_t> AudioThroughLibrary(PAVIFILE file)
{
    StreamHolder audio;
    if (AVIFileGetStream(file, &audio.stream, streamtypeAUDIO, 0) != AVIERR_OK) return {};
    AVISTREAMINFOA info{};
    AVIStreamInfoA(audio.stream, &info, sizeof info);
    LONG total = 0;
    AVIStreamRead(audio.stream, 0, LONG(info.dwLength), nullptr, 0, &total, nullptr);
    std::vector<uint8_t> bytes(size_t(std::clamp<LONG>(total, 0, LONG(kMaxBytesRead))));
    LONG got = 0;
    AVIStreamRead(audio.stream, 0, LONG(info.dwLength), bytes.data(), LONG(bytes.size()), &got, nullptr);
    bytes.resize(size_t(std::max<LONG>(got, 0)));
    return bytes;
}

void CheckReader(std::span<const uint8_t> input, const std::vector<uint8_t>& expected, bool complete, uint32_t piece)
{
    vek::AviAudioReader reader;
    if (!reader.OpenImage(input)) {
        vekfuzz::Require(!reader.IsOpen() && reader.DataSize() == 0 && reader.Format().FormatTag() == 0,
                         "a refused file left the reader open or a record behind");
        return;
    }
    const vek::WaveFormat& format = reader.Format();
    vekfuzz::Require(format.BlockAlign() > 0 && format.Channels() > 0, "a format without blocks or channels");
    vekfuzz::Require(format.StoredExtraSize() <= vek::WaveFormat::kMaxExtraSize, "extra data past the record");
    if (reader.DataSize() > kMaxBytesRead) return;
    std::vector<uint8_t> buffer(piece);
    std::vector<uint8_t> all;
    for (;;) {
        const uint32_t got = reader.Read(buffer.data(), piece);
        vekfuzz::Require(got <= piece, "a read returned more than asked");
        if (got == 0) break;
        all.insert(all.end(), buffer.begin(), buffer.begin() + got);
    }
    vekfuzz::Require(int64_t(all.size()) == reader.DataSize(), "the stream could not be read in full");
    vekfuzz::Require(reader.Position() == reader.DataSize(), "the position is not at the end after reading everything");
    if (complete) vekfuzz::Require(all == expected, "the reader's bytes differ from the library's");
    // A seek into the middle reads on from there.
    const int64_t middle = reader.DataSize() / 2;
    if (reader.Seek(middle) == middle && middle > 0) {
        const uint32_t got = reader.Read(buffer.data(), piece);
        vekfuzz::Require(got > 0 && std::memcmp(buffer.data(), all.data() + middle, got) == 0,
                         "the bytes after a seek differ");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    const bool readerOnly = (data[0] & 1) != 0;
    const LONG piece = LONG(data[1] % 64) + 1;
    const std::span<const uint8_t> input(data + 2, size - 2);

    AVIFileInit();
    PAVIFILE file = nullptr;
    const HRESULT opened = AVIFileOpenImage(&file, input.data(), input.size());
    std::vector<uint8_t> expected;
    if (FAILED(opened)) {
        vekfuzz::Require(file == nullptr, "a refused file handed out an object");
    } else {
        if (!readerOnly) {
            for (LONG i = 0; i < kMaxStreams; ++i) {
                StreamHolder stream;
                if (AVIFileGetStream(file, &stream.stream, 0, i) != AVIERR_OK) break;
                CheckStream(stream.stream, input, piece);
            }
        }
        expected = AudioThroughLibrary(file);
        vekfuzz::Require(AVIFileRelease(file) == 0, "the file kept a reference");
    }
    CheckReader(input, expected, int64_t(expected.size()) < kMaxBytesRead, uint32_t(data[1]) * 16 + 1);
    AVIFileExit();
    return 0;
}
