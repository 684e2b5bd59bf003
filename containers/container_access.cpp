#include "containers/container_access.h"

#include <algorithm>
#include <utility>

namespace vek {

namespace {

// One read of the RIFF objects moves a signed 32-bit count.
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

void RiffFormAccess::Seek(int64_t offset, SeekOrigin origin) { form_.Seek(offset, origin); }

void QcpAccess::Seek(int64_t offset, SeekOrigin origin) { file_.SeekPacket(offset, origin); }

void AmrAccess::UseFrames(FrameMap frames, int32_t samplesPerFrame)
{
    frames_ = std::move(frames);
    samplesPerFrame_ = samplesPerFrame;
}

std::optional<int64_t> SeekTarget(int64_t offset, SeekOrigin origin, int64_t position, int64_t dataSize)
{
    int64_t base = 0;
    switch (origin) {
    case seekorigin::Current: base = position; break;
    case seekorigin::End: base = dataSize; break;
    case seekorigin::DataStart: break;
    default: return std::nullopt;
    }
    if (offset < -base) return std::nullopt;
    return offset > INT64_MAX - base ? INT64_MAX : base + offset;
}

void AmrAccess::Seek(int64_t offset, SeekOrigin origin)
{
    const std::optional<int64_t> target = SeekTarget(offset, origin, Position(), DataSize());
    if (!target) return;
    FileSource source = FileSource::Borrowing(file_.Handle());
    file_.Seek(frames_.PlaceAtOrBefore(*target, source).byte, seekorigin::DataStart);
}

std::optional<int64_t> AmrAccess::SeekSample(int64_t sample, SeekOrigin origin)
{
    if (!file_.Handle()) return std::nullopt;
    FileSource source = FileSource::Borrowing(file_.Handle());
    const FramePlace here = frames_.PlaceAtOrBefore(Position(), source);
    const std::optional<int64_t> frame = TargetFrame(frames_, samplesPerFrame_, here, sample, origin);
    if (!frame) {
        // The lookup moved the file pointer: it goes back to the position.
        file_.Seek(Position(), seekorigin::DataStart);
        return here.frame * samplesPerFrame_;
    }
    const FramePlace place = frames_.PlaceOfFrame(*frame, source);
    const bool moved = file_.Seek(place.byte, seekorigin::DataStart) == place.byte;
    return (moved ? place.frame : here.frame) * samplesPerFrame_;
}

void AmrAccess::Finish(int64_t samples)
{
    plain_.Finish(samples);
    frames_ = FrameMap{};
    samplesPerFrame_ = 0;
}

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
