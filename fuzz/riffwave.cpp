// RIFF WAVE (and QCP) reading, all from memory: the "fmt " and "fact"
// payload parsers, then the whole input as a RIFF image opened through the
// container objects (RiffFormFile::TryOpenImage, the file open's walk over a
// memory handle), its audio read out in pieces and compared with the bytes.
//
// Input: [0] options (bit 0: open as a QCP file instead of WAVE), [1] read
// piece size; then the bytes (the payload for the parsers, the image for the
// open).
#include "fuzz_support.h"

#include "containers/qcpfile.h"
#include "containers/riff_chunks.h"
#include "containers/riffwavefile.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace {

using namespace vek;

void CheckFmtPayload(std::span<const uint8_t> payload)
{
    const std::optional<WaveFormat> format = ParseFmtChunk(payload);
    if (!format) return;
    vekfuzz::Require(format->FormatTag() != 0, "a record of format tag 0 was accepted");
    vekfuzz::Require(format->StoredExtraSize() <= WaveFormat::kMaxExtraSize,
                     "the extra size says more than the record holds");
    vekfuzz::Require(WaveFormat::kHeaderSize + format->StoredExtraSize() <=
                         std::max(payload.size(), WaveFormat::kHeaderSize),
                     "the extra size says more than the chunk held");
    if (format->FormatTag() == formattag::Pcm) vekfuzz::Require(format->BlockAlign() != 0, "PCM without a frame size");
    // What is written for a record reads back as the same record.
    const std::vector<uint8_t> written = BuildFmtPayload(*format);
    const std::optional<WaveFormat> again = ParseFmtChunk(written);
    vekfuzz::Require(again.has_value(), "a written \"fmt \" payload is refused");
    vekfuzz::Require(again->Bytes() == format->Bytes(), "a format record changes on a write/read round trip");
}

// Reads the audio out in pieces; it must be the file's own bytes from the
// data offset on, as many as the data size says.
void ReadAudio(RiffFormFile& file, const uint8_t* bytes, size_t size, int32_t piece)
{
    const int32_t offset = file.DataOffset();
    const int32_t total = file.DataSize();
    vekfuzz::Require(offset > 0 && total >= 0 && int64_t(offset) + total <= int64_t(size),
                     "the audio is said to reach past the end of the file");
    vekfuzz::Require(file.Format().FormatTag() != 0, "an open file without a format record");
    std::vector<uint8_t> buffer(static_cast<size_t>(piece));
    int64_t read = 0;
    for (;;) {
        const int32_t got = file.Read(buffer.data(), piece);
        vekfuzz::Require(got >= 0 && got <= piece, "a read returned more than asked");
        if (got == 0) break;
        vekfuzz::Require(read + got <= total, "a read went past the data chunk");
        vekfuzz::Require(std::memcmp(buffer.data(), bytes + offset + read, size_t(got)) == 0,
                         "audio bytes differ from the file");
        read += got;
    }
    vekfuzz::Require(read == total, "the audio could not be read in full");
    vekfuzz::Require(file.Position() == total, "the position is not at the end after reading everything");

    // Back to the start: the same first bytes again.
    if (total > 0 && file.Seek(0, seekorigin::DataStart) == 0) {
        vekfuzz::Require(file.Position() == 0, "a seek to the data start left the position elsewhere");
        const int32_t got = file.Read(buffer.data(), std::min(piece, total));
        vekfuzz::Require(got > 0 && std::memcmp(buffer.data(), bytes + offset, size_t(got)) == 0,
                         "the audio differs after a seek back");
    }
}

// An image opens read only and reads as above, or leaves the object closed
// with no half-read record.
void OpenAndRead(RiffFormFile& file, std::span<const uint8_t> image, int32_t piece)
{
    if (file.TryOpenImage(image) != RiffFormFile::OpenResult::Opened) {
        vekfuzz::Require(!file.Handle() && file.Mode() == openmode::Closed && file.Format().FormatTag() == 0,
                         "a refused image left the object open or a record behind");
        return;
    }
    vekfuzz::Require(file.Mode() == openmode::Read, "an image opened for anything but reading");
    ReadAudio(file, image.data(), image.size(), piece);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    const bool qcp = (data[0] & 1) != 0;
    const int32_t piece = int32_t(data[1]) * 16 + 1;
    const uint8_t* bytes = data + 2;
    const size_t length = size - 2;

    CheckFmtPayload({bytes, length});
    if (const auto fact = ParseFactChunk({bytes, length}))
        vekfuzz::Require(length >= 4, "a short \"fact\" payload was accepted");

    const std::span<const uint8_t> image(bytes, length);
    if (qcp) {
        QcpFile file;
        OpenAndRead(file, image, piece);
    } else {
        RiffWaveFile file;
        OpenAndRead(file, image, piece);
    }
    return 0;
}
