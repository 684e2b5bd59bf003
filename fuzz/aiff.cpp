// AIFF, AIFC and AU reading, from memory: the COMM and AU header parsers,
// the 80-bit rate, the chunk walk of the whole input (ReadSoundLayout over a
// MemorySource), then the head the writer makes for the record found, with
// the input's audio behind it, walked again (the same record and audio must
// come back). With option bit 0 the input is also a file that AiffFile
// opens: the samples it reads in pieces must be the layout's audio turned
// into WAVE order, and a seek back must read them again.
//
// Input: [0] options (bit 0: open as a file), [1] read piece size; then the
// bytes.
#include "fuzz_support.h"

#include "containers/aiff_chunks.h"
#include "containers/aifffile.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace {

using namespace vek;
using namespace vek::aiff;

void CheckFields(std::span<const uint8_t> bytes)
{
    if (bytes.size() >= 10) {
        const double rate = ReadExtended80(bytes.first<10>());
        if (rate >= 1 && rate <= 4294967295.0 && rate == std::floor(rate))
            vekfuzz::Require(ReadExtended80(BuildExtended80(uint32_t(rate))) == rate,
                             "a whole rate changes on a write/read round trip");
    }
    for (const bool aifc : {false, true}) {
        const CommParse comm = ParseCommChunk(bytes, aifc);
        if (comm.fault != Fault::None) continue;
        vekfuzz::Require(aifc ? bytes.size() >= 22 : bytes.size() == 18, "a COMM of the wrong size was accepted");
    }
    const AuParse au = ParseAuHeader(bytes);
    if (au.fault == Fault::None)
        vekfuzz::Require(au.headerSize >= kAuMinimumHeader && au.header.channels > 0,
                         "an AU header without room or channels was accepted");
}

void CheckRecord(const WaveFormat& f)
{
    if (f.FormatTag() == 0) {
        vekfuzz::Require(f.BlockAlign() == 0 && f.SampleRate() == 0, "a record of tag 0 carries fields");
        return;
    }
    vekfuzz::Require(f.SampleRate() > 0 && f.SampleRate() < 0x80000000u, "a record's rate is out of range");
    vekfuzz::Require(f.Channels() > 0 && f.BlockAlign() > 0, "a record without channels or frame size");
    if (f.FormatTag() == 1 || f.FormatTag() == 3)
        vekfuzz::Require(uint64_t(f.SampleRate()) * f.BlockAlign() == f.AvgBytesPerSec(),
                         "a PCM record's byte rate is not rate x frame size");
}

// What the writer makes of the record reads back as the same record and audio.
void CheckWrittenHead(const SoundLayout& layout, std::span<const uint8_t> audio)
{
    for (const Container container : {Container::Aiff, Container::Au}) {
        const std::optional<WrittenHead> head =
            container == Container::Au ? BuildAuHead(layout.format) : BuildAifcHead(layout.format);
        if (!head) continue;
        std::vector<uint8_t> image = head->bytes;
        image.insert(image.end(), audio.begin(), audio.end());
        MemorySource source(image);
        const SoundLayout again = ReadSoundLayout(source);
        vekfuzz::Require(again.fault == Fault::None, "a written head does not read back");
        vekfuzz::Require(again.format.Bytes() == layout.format.Bytes(), "a record changes on a write/read round trip");
        vekfuzz::Require(again.dataOffset == int64_t(head->bytes.size()) && again.dataSize == int64_t(audio.size()),
                         "the written audio is not where the head says");
    }
}

// The file object reads the layout's audio in WAVE order, in pieces.
void CheckFile(const SoundLayout& layout, std::span<const uint8_t> input, uint32_t piece)
{
    static vekfuzz::ScratchFile scratch;
    if (!scratch.Write(input.data(), input.size())) return;
    AiffFile file;
    const bool opened = file.Open(scratch.path().c_str(), openmode::Read, 0);
    vekfuzz::Require(opened == (layout.fault == Fault::None), "the file opens where the walk from memory does not");
    if (!opened) {
        vekfuzz::Require(file.Mode() == openmode::Closed && file.Format().FormatTag() == 0,
                         "a refused file left the object open or a record behind");
        return;
    }
    vekfuzz::Require(file.DataOffset() == layout.dataOffset && file.DataSize() == layout.dataSize,
                     "the file object and the walk disagree on the audio");
    std::vector<uint8_t> expected(input.begin() + layout.dataOffset,
                                  input.begin() + layout.dataOffset + layout.dataSize);
    const SampleOrder order = SampleOrderOf(layout.header.compression, layout.format.BitsPerSample());
    ConvertSamples(order, expected);
    std::vector<uint8_t> buffer(piece);
    size_t read = 0;
    for (;;) {
        const uint32_t got = file.Read(buffer.data(), piece);
        vekfuzz::Require(got <= piece, "a read returned more than asked");
        if (got == 0) break;
        vekfuzz::Require(got % order.Unit() == 0, "a read cut a sample");
        vekfuzz::Require(read + got <= expected.size(), "a read went past the audio");
        vekfuzz::Require(std::memcmp(buffer.data(), expected.data() + read, got) == 0,
                         "samples differ from the file's in WAVE order");
        read += got;
    }
    const size_t whole = expected.size() - expected.size() % order.Unit();
    vekfuzz::Require(read == whole || piece < order.Unit(), "the audio could not be read in full");
    if (read > 0 && file.Seek(0, seekorigin::DataStart) == 0 && file.Position() == 0) {
        const uint32_t got = file.Read(buffer.data(), piece);
        vekfuzz::Require(got > 0 && std::memcmp(buffer.data(), expected.data(), got) == 0,
                         "the audio differs after a seek back");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    const bool asFile = (data[0] & 1) != 0;
    const uint32_t piece = uint32_t(data[1]) * 16 + 1;
    const std::span<const uint8_t> bytes(data + 2, size - 2);

    CheckFields(bytes);
    MemorySource source(bytes);
    const SoundLayout layout = ReadSoundLayout(source);
    if (layout.fault == Fault::None) {
        vekfuzz::Require(layout.dataOffset >= 0 && layout.dataSize >= 0 &&
                             layout.dataOffset + layout.dataSize <= int64_t(bytes.size()),
                         "the audio is said to reach past the end of the input");
        if (layout.format.BlockAlign() > 0)
            vekfuzz::Require(layout.dataSize % layout.format.BlockAlign() == 0, "the audio ends inside a block");
        CheckRecord(layout.format);
        CheckWrittenHead(layout, bytes.subspan(size_t(layout.dataOffset), size_t(layout.dataSize)));
    } else {
        vekfuzz::Require(layout.format.FormatTag() == 0, "a refused input left a record behind");
    }
    if (asFile) CheckFile(layout, bytes, piece);
    return 0;
}
