#include "containers/aifffile.h"

#include "containers/byte_reader.h"
#include "containers/byte_source.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace vek {

namespace {

// The sizes are 32-bit: FORM counts the file's length - 8, and the pad
// byte after odd audio must still fit.
constexpr int64_t kLargestFile = 0xFFFFFFFFll;
// Converted audio is written through a buffer of this size.
constexpr size_t kWorkBytes = size_t(1) << 18;

}  // namespace

bool AiffFile::Open(const char* path, OpenMode mode, ShareFlags share, aiff::Container written)
{
    if (handle_ || mode_ != openmode::Closed) Close();
    format_.Clear();
    FileHandle file = OpenPlainFile(path, mode, share);
    if (!file) return false;
    handle_ = std::move(file);
    mode_ = mode;
    if (mode == openmode::Create) {
        written_ = written == aiff::Container::Au ? aiff::Container::Au : aiff::Container::Aiff;
        return true;
    }
    if (!ReadLayout()) {
        Close();
        format_.Clear();
        return false;
    }
    return true;
}

bool AiffFile::ReadLayout()
{
    FileSource source = FileSource::Borrowing(handle_.Get());
    const aiff::SoundLayout layout = aiff::ReadSoundLayout(source);
    if (layout.fault != aiff::Fault::None) return false;
    if (!MoveTo(layout.dataOffset)) return false;
    format_ = layout.format;
    container_ = layout.header.container;
    compression_ = layout.header.compression;
    order_ = aiff::SampleOrderOf(compression_, format_.BitsPerSample());
    dataOffset_ = layout.dataOffset;
    dataSize_ = layout.dataSize;
    position_ = 0;
    return true;
}

void AiffFile::Close()
{
    if (handle_ && mode_ == openmode::Create && dataOffset_ != 0) FinishCreated();
    Reset();
}

void AiffFile::Reset()
{
    handle_.Close();
    mode_ = openmode::Closed;
    container_ = aiff::Container::None;
    compression_ = aiff::compression::Unknown;
    order_ = {};
    dataOffset_ = 0;
    dataSize_ = 0;
    position_ = 0;
    formSizeOffset_ = framesOffset_ = soundSizeOffset_ = auDataSizeOffset_ = 0;
    partialCount_ = 0;
    work_.clear();
    work_.shrink_to_fit();
}

bool AiffFile::MoveTo(int64_t offset)
{
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    return SetFilePointerEx(handle_.Get(), distance, nullptr, FILE_BEGIN) != FALSE;
}

int64_t AiffFile::FilePointer() const
{
    LARGE_INTEGER zero, now;
    zero.QuadPart = 0;
    return SetFilePointerEx(handle_.Get(), zero, &now, FILE_CURRENT) ? now.QuadPart : 0;
}

int64_t AiffFile::WriteAll(const uint8_t* bytes, size_t count)
{
    size_t total = 0;
    while (total < count) {
        const DWORD piece = DWORD(std::min<size_t>(count - total, size_t(1) << 30));
        DWORD written = 0;
        const BOOL ok = WriteFile(handle_.Get(), bytes + total, piece, &written, nullptr);
        total += written;
        if (!ok || written == 0) break;
    }
    return int64_t(total);
}

// ---------------------------------------------------------------- reading

uint32_t AiffFile::Read(void* buffer, uint32_t count)
{
    if (!handle_ || mode_ == openmode::Create || !buffer || count == 0) return 0;
    const int64_t left = std::max<int64_t>(0, dataSize_ - position_);
    uint32_t wanted = uint32_t(std::min<int64_t>(count, left));
    // A converted sample is read whole or not at all.
    wanted -= wanted % uint32_t(order_.Unit());
    if (wanted == 0) return 0;
    DWORD got = 0;
    if (!ReadFile(handle_.Get(), buffer, wanted, &got, nullptr)) got = 0;
    // A short read at a cut-off file may end inside a sample: the file
    // pointer goes back to its start.
    const uint32_t whole = got - got % uint32_t(order_.Unit());
    if (whole != got) MoveTo(dataOffset_ + position_ + whole);
    aiff::ConvertSamples(order_, {static_cast<uint8_t*>(buffer), whole});
    position_ += whole;
    return whole;
}

int64_t AiffFile::Seek(int64_t offset, SeekOrigin origin)
{
    if (!handle_ || mode_ == openmode::Create) return 0;
    const int64_t unit = format_.BlockAlign() != 0 ? format_.BlockAlign() : 1;
    const int64_t rounded = offset / unit * unit;
    int64_t base = 0;
    switch (origin) {
    case seekorigin::Current: base = position_; break;
    case seekorigin::End: base = dataSize_; break;
    case seekorigin::DataStart: base = 0; break;
    default: return 0;
    }
    int64_t target = 0;
    if (__builtin_add_overflow(base, rounded, &target) || target < 0 || target > INT64_MAX - dataOffset_) return 0;
    if (!MoveTo(dataOffset_ + target)) {
        MoveTo(dataOffset_ + position_);
        return 0;
    }
    position_ = target;
    return position_;
}

// ---------------------------------------------------------------- writing

bool AiffFile::WriteHeader()
{
    if (!handle_ || mode_ != openmode::Create) return false;
    if (dataOffset_ != 0) return true;
    const std::optional<aiff::WrittenHead> head =
        written_ == aiff::Container::Au ? aiff::BuildAuHead(format_) : aiff::BuildAifcHead(format_);
    if (!head) return false;
    if (!MoveTo(0) || WriteAll(head->bytes.data(), head->bytes.size()) != int64_t(head->bytes.size())) return false;
    container_ = head->container;
    compression_ = head->compression;
    order_ = head->order;
    formSizeOffset_ = int64_t(head->formSizeOffset);
    framesOffset_ = int64_t(head->framesOffset);
    soundSizeOffset_ = int64_t(head->soundSizeOffset);
    auDataSizeOffset_ = int64_t(head->dataSizeOffset);
    dataOffset_ = int64_t(head->bytes.size());
    return true;
}

uint32_t AiffFile::Write(const void* buffer, uint32_t count)
{
    if (!handle_ || mode_ == openmode::Read || !buffer || count == 0) return 0;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    if (mode_ == openmode::Create) return dataOffset_ != 0 ? Append(bytes, count) : 0;
    return Overwrite(bytes, count);
}

bool AiffFile::WriteConverted(const uint8_t* bytes, size_t count)
{
    if (!order_.Converts()) return WriteAll(bytes, count) == int64_t(count);
    // Pieces of whole samples (3-byte samples too).
    const size_t room = kWorkBytes / order_.Unit() * order_.Unit();
    if (work_.size() < room) work_.resize(room);
    while (count > 0) {
        const size_t piece = std::min(count, room);
        std::memcpy(work_.data(), bytes, piece);
        aiff::ConvertSamples(order_, {work_.data(), piece});
        if (WriteAll(work_.data(), piece) != int64_t(piece)) return false;
        bytes += piece;
        count -= piece;
    }
    return true;
}

uint32_t AiffFile::Append(const uint8_t* bytes, uint32_t count)
{
    if (dataOffset_ + dataSize_ + int64_t(count) > kLargestFile - 1) return 0;
    const size_t unit = order_.Unit();
    size_t used = 0;
    // First complete the sample the last write left open.
    if (partialCount_ > 0) {
        used = std::min(unit - partialCount_, size_t(count));
        std::memcpy(partial_.data() + partialCount_, bytes, used);
        partialCount_ += used;
        if (partialCount_ == unit) {
            if (!WriteConverted(partial_.data(), unit)) return KeepWhatReachedTheDisk(count);
            partialCount_ = 0;
        }
    }
    const size_t whole = (count - used) / unit * unit;
    if (whole > 0 && !WriteConverted(bytes + used, whole)) return KeepWhatReachedTheDisk(count);
    used += whole;
    std::memcpy(partial_.data() + partialCount_, bytes + used, count - used);
    partialCount_ += count - used;
    dataSize_ += count;
    position_ = dataSize_;
    return count;
}

// After a failed write: what reached the disk stays counted, the rest
// (and an incomplete sample) is lost.
uint32_t AiffFile::KeepWhatReachedTheDisk(uint32_t count)
{
    const int64_t before = dataSize_;
    dataSize_ = std::clamp<int64_t>(FilePointer() - dataOffset_, 0, before + count);
    position_ = dataSize_;
    partialCount_ = 0;
    return uint32_t(std::clamp<int64_t>(dataSize_ - before, 0, count));
}

uint32_t AiffFile::Overwrite(const uint8_t* bytes, uint32_t count)
{
    const int64_t left = std::max<int64_t>(0, dataSize_ - position_);
    uint32_t wanted = uint32_t(std::min<int64_t>(count, left));
    wanted -= wanted % uint32_t(order_.Unit());
    if (wanted == 0 || !MoveTo(dataOffset_ + position_)) return 0;
    const bool ok = WriteConverted(bytes, wanted);
    const int64_t moved = ok ? wanted : std::clamp<int64_t>(FilePointer() - dataOffset_ - position_, 0, wanted);
    position_ += moved;
    MoveTo(dataOffset_ + position_);
    return uint32_t(moved);
}

bool AiffFile::PatchBe32(int64_t offset, uint32_t value)
{
    uint8_t field[4];
    StoreBe32At(field, 0, value);
    return MoveTo(offset) && WriteAll(field, 4) == 4;
}

void AiffFile::FinishCreated()
{
    // A sample left incomplete is written as it came.
    if (partialCount_ > 0) WriteAll(partial_.data(), partialCount_);
    partialCount_ = 0;
    LARGE_INTEGER length;
    if (!GetFileSizeEx(handle_.Get(), &length)) return;
    int64_t fileLength = length.QuadPart;
    const int64_t audio = std::max<int64_t>(0, std::min(dataSize_, fileLength - dataOffset_));
    if (container_ == aiff::Container::Au) {
        PatchBe32(auDataSizeOffset_, uint32_t(audio));
    } else {
        if (audio % 2 != 0 && MoveTo(dataOffset_ + audio)) {
            const uint8_t pad = 0;
            if (WriteAll(&pad, 1) == 1) fileLength = std::max(fileLength, dataOffset_ + audio + 1);
        }
        PatchBe32(formSizeOffset_, uint32_t(std::clamp<int64_t>(fileLength - 8, 0, 0xFFFFFFFFll)));
        PatchBe32(soundSizeOffset_, uint32_t(std::min<int64_t>(audio + 8, 0xFFFFFFFFll)));
        PatchBe32(framesOffset_, aiff::FramesOfData(format_, uint64_t(audio)));
    }
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    SetFilePointerEx(handle_.Get(), zero, nullptr, FILE_END);
}

}  // namespace vek
