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

bool AiffAccess::WriteHeader(const WaveFormat& format)
{
    file_.Format() = format;
    return file_.WriteHeader();
}

bool AiffAccess::Holds(const WaveFormat& format) const
{
    return file_.Written() == aiff::Container::Au ? aiff::BuildAuHead(format).has_value()
                                                  : aiff::BuildAifcHead(format).has_value();
}

int64_t AiffAccess::Write(std::span<const uint8_t> audio)
{
    constexpr size_t kPiece = 0x40000000;
    int64_t total = 0;
    while (size_t(total) < audio.size()) {
        const uint32_t piece = uint32_t(std::min(audio.size() - size_t(total), kPiece));
        const uint32_t written = file_.Write(audio.data() + total, piece);
        total += written;
        if (written < piece) break;
    }
    return total;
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
