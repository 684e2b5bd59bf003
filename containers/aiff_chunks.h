// AIFF, AIFF-C and Sun/NeXT AU headers as pure functions over bytes (so
// they can be checked and fuzzed from memory): the COMM, SSND and AU header
// fields, the 80-bit sample rate, the format record a header stands for, the
// byte order of its samples, and the headers written for a format record.
// The one walk that touches a file reads through a ByteSource.
//
// All numbers of these formats are big-endian. Samples are handed out in
// WAVE order: integer PCM little-endian (8-bit unsigned), floats
// little-endian.
#pragma once

#include "containers/byte_source.h"
#include "description/waveformat.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vek::aiff {

// Which of the two layouts a file has (or a created file gets).
enum class Container : int32_t { None = 0, Aiff = 1, Au = 2 };

// The compression codes: the index of the AIFC type in the type table; 16
// and 17 are QuickTime's names for big- and little-endian PCM.
namespace compression {
inline constexpr int32_t Unknown = -1;
inline constexpr int32_t None = 0;
inline constexpr int32_t Ace2 = 1;
inline constexpr int32_t Ace8 = 2;
inline constexpr int32_t Mace3 = 3;
inline constexpr int32_t Mace6 = 4;
inline constexpr int32_t Float32 = 5;
inline constexpr int32_t Float64 = 6;
inline constexpr int32_t ALaw = 7;
inline constexpr int32_t MuLaw = 8;
inline constexpr int32_t G721 = 9;
inline constexpr int32_t G723 = 10;
inline constexpr int32_t Vox = 11;
inline constexpr int32_t Gsm = 12;
inline constexpr int32_t Ima4 = 13;
inline constexpr int32_t G726 = 14;
inline constexpr int32_t Qdm2 = 15;
inline constexpr int32_t Twos = 16;
inline constexpr int32_t Sowt = 17;
}  // namespace compression

// Why bytes are not a usable AIFF, AIFC or AU file.
enum class Fault : uint8_t {
    None,
    Truncated,           // a header or chunk field lies past the bytes there are
    NotAiff,             // no "FORM" of type "AIFF" or "AIFC"
    NotAu,               // no ".snd" magic
    NoComm,              // no COMM chunk before the walk ended
    NoSound,             // no SSND chunk before the walk ended
    CommSize,            // COMM too short, 18 bytes expected for plain AIFF, or larger than its parent
    UnknownCompression,  // an AIFC type outside the table
    BadChannels,         // no channel, or more than a frame of 65535 bytes holds
    BadSampleSize,       // PCM samples of 0 or more than 32 bits
    BadSampleRate,       // an 80-bit rate of 0, below 1, NaN, infinite or beyond 2^31; an AU rate beyond 2^31
    BadByteRate,         // rate x frame size beyond 32 bits
    SoundOffset,         // the SSND offset past the chunk or the file
    AuHeaderSize,        // an AU header size under 24 bytes or past the file
    TooManyChunks,       // more chunks than any real file has
};

const char* FaultName(Fault fault);

// What a COMM chunk or an AU header says about the sound.
struct SoundHeader {
    Container container = Container::None;
    int32_t compression = compression::None;
    uint16_t channels = 0;
    uint32_t frames = 0;      // COMM's sample frames (not used to read)
    uint16_t sampleSize = 0;  // bits per sample as the header states it
    double sampleRate = 0;
};

// ---------------------------------------------------------------- fields

// The 80-bit IEEE extended float of the COMM chunk (sign, 15-bit exponent,
// 64-bit mantissa with explicit integer bit): all-zero bytes give 0,
// exponent 0x7FFF infinity (NaN for a non-zero fraction).
double ReadExtended80(std::span<const uint8_t, 10> bytes);
// A whole rate in that form (exactly representable); 0 gives ten zero bytes.
std::array<uint8_t, 10> BuildExtended80(uint32_t rate);

// The code of a four-byte AIFC type (its bytes in file order), matched
// without regard to case; nothing for a type outside the table.
std::optional<int32_t> CompressionOfType(std::span<const uint8_t, 4> type);

struct CommParse {
    Fault fault = Fault::Truncated;
    SoundHeader header;
};
// A COMM payload (the bytes the chunk holds, at most its declared size). A
// plain AIFF COMM holds exactly 18 bytes; an AIFC one at least 22 (the
// compression type; its name is not read).
CommParse ParseCommChunk(std::span<const uint8_t> payload, bool aifc);

// The first 8 bytes of an SSND payload: the offset of the first sample
// after them, and the block size (not used).
struct SoundChunkHead {
    uint32_t offset = 0;
    uint32_t blockSize = 0;
};
std::optional<SoundChunkHead> ParseSoundChunkHead(std::span<const uint8_t> payload);

inline constexpr size_t kAuMinimumHeader = 24;
inline constexpr uint32_t kAuUnknownSize = 0xFFFFFFFF;

struct AuParse {
    Fault fault = Fault::Truncated;
    SoundHeader header;
    uint32_t headerSize = 0;  // the data offset
    uint32_t dataSize = 0;    // as declared (not used to read)
};
// The six fields of an AU header (magic, header size, data size, encoding,
// rate, channels). Encodings: 1 mu-law, 2 to 5 8- to 32-bit PCM, 6 and 7
// 32- and 64-bit float, 23 G.721, 25 and 26 G.723, 27 A-law; any other has
// compression code Unknown.
AuParse ParseAuHeader(std::span<const uint8_t> bytes);

// ---------------------------------------------------------------- format record

struct FormatBuild {
    Fault fault = Fault::None;
    WaveFormat format;
};
// The format record a header stands for: PCM (NONE, twos, sowt, and the two
// MACE codes as 8-bit PCM at a third and at 4000 Hz), IEEE float, A-law,
// mu-law, GSM 6.10, QuickTime IMA4 (34-byte packets of 64 samples per
// channel); every other code an all-zero record. PCM samples are whole
// bytes: 12-bit samples are 16-bit samples to a reader. Faults for headers
// no record can describe (no channel, 0- or 33-bit PCM, a rate outside 1 ..
// 2^31, a frame or byte rate beyond its field).
FormatBuild BuildSoundFormat(const SoundHeader& header);

// How stored samples differ from WAVE order: not at all, by the sign of
// 8-bit samples, or by the byte order of samples of 2, 3, 4 or 8 bytes.
struct SampleOrder {
    bool flipSign = false;
    uint8_t swapWidth = 0;  // 0: no swap

    bool Converts() const { return flipSign || swapWidth > 1; }
    // The bytes the conversion works on at a time.
    size_t Unit() const { return swapWidth > 1 ? swapWidth : 1; }
};
SampleOrder SampleOrderOf(int32_t compression, uint16_t bitsPerSample);

// Converts whole samples in place (a tail shorter than the unit is left as
// it is). Each conversion is its own inverse: file order to WAVE order and
// back are the same call.
void ConvertSamples(const SampleOrder& order, std::span<uint8_t> bytes);

// ---------------------------------------------------------------- the walk

struct SoundLayout {
    Fault fault = Fault::Truncated;
    SoundHeader header;
    WaveFormat format;
    int64_t dataOffset = 0;
    int64_t dataSize = 0;  // whole blocks of the format, never past the file
};

// An AIFF or AIFC file: "FORM", then chunks in any order (COMM and SSND are
// required, FVER and every other chunk are passed over), with a pad byte
// after each odd-sized one. The FORM size bounds the walk when the file holds
// it; otherwise (0 from a writer that streamed, a truncated file) the file's
// end does. An SSND size of 0, or one past that bound, means the audio runs
// to it. The data size is cut to whole blocks of the format.
SoundLayout ReadAiffLayout(ByteSource& source);
// An AU file: the header, then the audio to the end of the file.
SoundLayout ReadAuLayout(ByteSource& source);
// AIFF or AIFC, else AU. The fault of the layout the bytes begin as
// (NotAiff when they begin as neither).
SoundLayout ReadSoundLayout(ByteSource& source);

// ---------------------------------------------------------------- writing

// The head of a created file: the bytes before the first audio byte, and
// where the sizes to patch at close lie in it (0 when the layout has none).
struct WrittenHead {
    std::vector<uint8_t> bytes;
    Container container = Container::None;
    int32_t compression = compression::Unknown;
    SampleOrder order;
    size_t formSizeOffset = 0;
    size_t framesOffset = 0;
    size_t soundSizeOffset = 0;
    size_t dataSizeOffset = 0;  // AU
};

// AIFC: "FORM" (size 0), "AIFC", "FVER", COMM (the format's channels, 0
// frames, its sample size, rate and type with its name), SSND (size 0,
// offset 0, block size 0). PCM of 1 to 4 bytes per sample is "NONE"
// (signed, big-endian), float "fl32"/"fl64", A-law "alaw", mu-law "ulaw",
// GSM 6.10 "GSM ", QuickTime IMA4 "ima4"; the extensible record as the PCM
// or float it holds. Nothing for any other record.
std::optional<WrittenHead> BuildAifcHead(const WaveFormat& format);
// AU: ".snd", header size 32, data size unknown (0xFFFFFFFF), encoding,
// rate, channels, 8 zero bytes. PCM of 1 to 4 bytes per sample (signed,
// big-endian), 32- and 64-bit float, mu-law and A-law; nothing otherwise.
std::optional<WrittenHead> BuildAuHead(const WaveFormat& format);

// What COMM's frame count says for `dataBytes` of audio: whole blocks of
// the format (sample frames for PCM, packets for IMA4, blocks for GSM).
uint32_t FramesOfData(const WaveFormat& format, uint64_t dataBytes);

}  // namespace vek::aiff
