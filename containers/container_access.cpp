#include "containers/container_access.h"

#include <algorithm>

namespace vek {

namespace {

// The RIFF objects count in signed 32 bits.
int32_t ClampTo32(int64_t value) { return int32_t(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX)); }
int32_t CountTo32(uint32_t count) { return int32_t(std::min<uint32_t>(count, INT32_MAX)); }

}  // namespace

int64_t BinaryAccess::Write(std::span<const uint8_t> audio)
{
    // One platform call moves at most 1 GB here.
    constexpr int64_t kPiece = 0x40000000;
    const int64_t count = int64_t(audio.size());
    int64_t total = 0;
    while (total < count) {
        const uint32_t piece = uint32_t(std::min<int64_t>(count - total, kPiece));
        const uint32_t written = file_.Write(audio.data() + total, piece);
        total += written;
        if (written < piece) break;
    }
    return total;
}

uint32_t RiffFormAccess::Read(uint8_t* buffer, uint32_t count)
{
    return uint32_t(std::max(0, form_.Read(buffer, CountTo32(count))));
}

void RiffFormAccess::Seek(int64_t offset, SeekOrigin origin) { form_.Seek(ClampTo32(offset), origin); }

bool RiffWaveAccess::WriteHeader(const WaveFormat& format)
{
    file_.Format() = format;
    return file_.WriteHeader();
}

void AviAccess::Seek(int64_t offset, SeekOrigin origin)
{
    int64_t base = 0;
    switch (origin) {
    case seekorigin::DataStart: break;
    case seekorigin::Current: base = reader_.Position(); break;
    case seekorigin::End: base = reader_.DataSize(); break;
    default: return;
    }
    // Targets beyond 64 bits are no position of the stream.
    int64_t target = 0;
    if (__builtin_add_overflow(base, offset, &target)) return;
    // Positions are whole blocks, as the audio file object rounds them; from
    // the end (whose last block may be short) the target is rounded too.
    const int64_t block = reader_.Format().BlockAlign();
    if (block > 0 && target > 0) target = target / block * block;
    reader_.Seek(target);
}

bool FormatPrefixedAccess::WriteHeader(const WaveFormat& format)
{
    file_.Format() = format;
    return file_.WriteHeader();
}

int64_t FormatPrefixedAccess::Write(std::span<const uint8_t> audio)
{
    return file_.Write(audio.data(), int64_t(audio.size()));
}

}  // namespace vek
