#include "analysers/mpeganalyzer.h"

#include "analysers/mpegheader.h"
#include "containers/byte_reader.h"
#include "containers/byte_source.h"

#include <vekcom/fileapi.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

namespace vek {

namespace {

using mpeg::DecodedHeader;
using mpeg::FrameHeader;

// Limits of the fast scan, counted from the end of any leading ID3v2 tag.
constexpr size_t kScanBlock = 10000;        // bytes looked at per block
constexpr int64_t kScanGiveUp = 1'000'000;  // no stream unless 3 headers by here
constexpr int64_t kScanLimit = 4'000'000;   // never look at a block ending beyond this
constexpr int kMaxAccepted = 500;           // headers the vote uses at most
constexpr int kMaxLeadingTags = 8;          // ID3v2 tags passed over in a row
constexpr size_t kMaxInfoFrames = 4;        // information frames the scan keeps

// The exact walk reads in large blocks and keeps a little of the previous
// block, so that its step back on a resynchronisation stays in memory.
constexpr size_t kWalkBlock = size_t(1) << 20;
constexpr size_t kWalkKeepBehind = 4096;  // more than half the longest frame (2881 bytes)
constexpr size_t kScanWindow = 64 * 1024;
constexpr int kResyncSteps = 100'000;

// Above this many walked frames the last two are not counted: a stream's end
// is where a cut-off frame or trailing data shows up.
constexpr int64_t kTrimThreshold = 5;
// A first frame this far (kbit/s) from the stream's average is taken for an
// information frame and not counted.
constexpr int kFirstFrameOutlier = 100;

// Serves byte ranges of a source from one buffer. Moving forward, each
// source byte is read once: a refill keeps the tail the caller may still
// step back into and reads on from where the last read ended.
class BlockReader {
public:
    BlockReader(ByteSource& source, int64_t length, size_t capacity, size_t keepBehind)
        : source_(source), length_(length), keepBehind_(keepBehind), buffer_(capacity)
    {}

    // Up to `want` bytes at `offset`: fewer only at the end of the source or
    // after a read error, none past the end. `want` must leave room for the
    // kept tail (want + keepBehind <= capacity).
    std::span<const uint8_t> View(int64_t offset, size_t want)
    {
        if (offset < 0 || offset >= length_) return {};
        want = size_t(std::min<int64_t>(int64_t(want), length_ - offset));
        if (!Holds(offset, want)) Refill(offset);
        if (offset < start_ || offset >= start_ + int64_t(size_)) return {};
        const size_t at = size_t(offset - start_);
        return {buffer_.data() + at, std::min(want, size_ - at)};
    }

    int64_t BytesRead() const { return bytesRead_; }

private:
    bool Holds(int64_t offset, size_t want) const
    {
        return offset >= start_ && offset + int64_t(want) <= start_ + int64_t(size_);
    }

    void Refill(int64_t offset)
    {
        const int64_t newStart = std::max<int64_t>(0, offset - int64_t(keepBehind_));
        const int64_t end = start_ + int64_t(size_);
        size_t kept = 0;
        if (newStart >= start_ && newStart < end) {
            kept = size_t(end - newStart);
            std::memmove(buffer_.data(), buffer_.data() + (newStart - start_), kept);
        }
        start_ = newStart;
        size_ = kept;
        const int64_t readFrom = newStart + int64_t(kept);
        const size_t room = size_t(std::min<int64_t>(int64_t(buffer_.size() - kept), length_ - readFrom));
        if (room == 0) return;
        const size_t got = source_.ReadAt(readFrom, std::span<uint8_t>(buffer_.data() + kept, room));
        size_ += got;
        bytesRead_ += int64_t(got);
    }

    ByteSource& source_;
    int64_t length_;
    size_t keepBehind_;
    std::vector<uint8_t> buffer_;
    int64_t start_ = 0;
    size_t size_ = 0;
    int64_t bytesRead_ = 0;
};

DecodedHeader HeaderAt(BlockReader& reader, int64_t offset) { return mpeg::DecodeHeaderAt(reader.View(offset, 4), 0); }

// Where the sync search starts: after the ID3v2 tags the file begins with,
// so that a large tag (embedded pictures) neither hides the stream behind the
// scan limits nor lends it false headers. A tag that claims more than the
// file holds is not passed over.
int64_t ScanBase(BlockReader& reader, int64_t fileLength)
{
    int64_t base = 0;
    for (int i = 0; i < kMaxLeadingTags; ++i) {
        const std::optional<int64_t> length = mpeg::Id3v2TagLength(reader.View(base, 10));
        if (!length || *length > fileLength - base) break;
        base += *length;
    }
    return base;
}

// One header accepted by the fast scan.
struct ScannedHeader {
    int64_t offset = 0;
    int32_t sampleRate = 0;
    int16_t bitrate = 0;
    int8_t versionCode = 0;
    int8_t layer = 0;
    int8_t channelCode = 0;
};

// An information frame met by the scan, where it lies.
struct ScannedInfoFrame {
    int64_t offset = 0;
    mpeg::DecodedInfoFrame frame;
};

// Collects headers from the head of the file, and the first information
// frames among them (decoded from the block in view; one that runs past the
// block is not kept). After each valid header the search resumes 9 bytes
// before the end of the nominal frame it describes, which finds the next
// header with or without a padding byte.
std::vector<ScannedHeader> CollectHeaders(BlockReader& reader, int64_t fileLength, int64_t base,
                                          std::vector<ScannedInfoFrame>& infoFrames)
{
    std::vector<ScannedHeader> headers;
    headers.reserve(kMaxAccepted + 1);
    int64_t blockStart = base;
    while (blockStart < fileLength && (blockStart - base <= kScanGiveUp || headers.size() >= 3)) {
        const std::span<const uint8_t> block = reader.View(blockStart, kScanBlock);
        if (block.size() < 6 || blockStart - base + int64_t(block.size()) > kScanLimit) break;
        size_t i = 0;
        while (i + 4 < block.size()) {
            const DecodedHeader decoded = mpeg::DecodeHeaderAt(block, i);
            if (decoded.Valid()) {
                const FrameHeader& h = decoded.header;
                headers.push_back({blockStart + int64_t(i), h.sampleRate, int16_t(h.bitrate), int8_t(h.versionCode),
                                   int8_t(h.layer), int8_t(h.channelCode)});
                if (h.layer == 3 && infoFrames.size() < kMaxInfoFrames &&
                    block.size() - i >= size_t(mpeg::FrameLength(h))) {
                    const mpeg::DecodedInfoFrame info = mpeg::DecodeInfoFrame(block.subspan(i));
                    if (info.Valid()) infoFrames.push_back({blockStart + int64_t(i), info});
                }
                i += size_t(mpeg::NominalFrameLength(h.bitrate, h.sampleRate, h.versionCode) - 10);
                if (headers.size() > size_t(kMaxAccepted)) return headers;
            }
            ++i;
        }
        blockStart += int64_t(i);
    }
    return headers;
}

// The sample rates of the vote table, one class each, lowest first.
constexpr int kRateClasses[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};

int RateClass(int sampleRate)
{
    for (int i = 0; i < 9; ++i)
        if (kRateClasses[i] == sampleRate) return i;
    return -1;
}

// The parameters most headers share.
struct Vote {
    int count = 0;
    int sampleRate = 0;
    int layer = 0;
    int versionCode = 0;
    int channelCode = 0;
};

// Ties go to the lowest sample rate, then layer, version code and channel code.
Vote PickMajority(std::span<const ScannedHeader> headers)
{
    int counts[9][4][5][3] = {};
    for (const ScannedHeader& h : headers) {
        const int rateClass = RateClass(h.sampleRate);
        if (rateClass < 0 || h.layer < 0 || h.layer > 3 || h.versionCode < 0 || h.versionCode > 4 ||
            h.channelCode < 1 || h.channelCode > 3)
            continue;
        ++counts[rateClass][h.layer][h.versionCode][h.channelCode - 1];
    }
    Vote best;
    for (int r = 0; r < 9; ++r)
        for (int l = 0; l < 4; ++l)
            for (int v = 0; v < 5; ++v)
                for (int c = 0; c < 3; ++c)
                    if (counts[r][l][v][c] > best.count) best = {counts[r][l][v][c], kRateClasses[r], l, v, c + 1};
    return best;
}

// The information frame that heads the stream: at the first frame, or
// ending where the first frame starts, of the stream's rate and layer.
const ScannedInfoFrame* HeadingInfoFrame(std::span<const ScannedInfoFrame> infoFrames, int64_t firstFrame,
                                         const Vote& vote)
{
    for (const ScannedInfoFrame& info : infoFrames) {
        const mpeg::FrameHeader& h = info.frame.header;
        if (h.sampleRate != vote.sampleRate || h.layer != vote.layer) continue;
        if (info.offset == firstFrame || info.offset + mpeg::FrameLength(h) == firstFrame) return &info;
    }
    return nullptr;
}

// A running minimum or maximum that moves only on the fourth value beyond
// it, so that one short excursion does not set it; the value taken is that
// fourth one.
class StubbornBound {
public:
    StubbornBound(int start, bool lower) : value_(start), lower_(lower) {}
    void Offer(int candidate)
    {
        if (lower_ ? candidate >= value_ : candidate <= value_) return;
        if (beyond_ >= 3) {
            value_ = candidate;
            beyond_ = 0;
        } else {
            ++beyond_;
        }
    }
    int Value() const { return value_; }

private:
    int value_;
    bool lower_;
    int beyond_ = 0;
};

// When average and one bound are within 5 kbit/s the stream is taken as
// constant at that bound.
void SmoothBitrates(int& minimum, int& maximum, int& average)
{
    if (std::abs(average - minimum) <= 5) average = maximum = minimum;
    if (std::abs(average - maximum) <= 5) average = minimum = maximum;
}

// The bitrates of the walked frames, in O(1) memory. The statistics leave out
// the first frame (often an information frame) and, on walks of more than
// kTrimThreshold frames, the last two, which the frame count drops as well.
class BitrateTally {
public:
    void Add(int bitrate)
    {
        if (count_ == 0) first_ = bitrate;
        // The value leaving the two-slot window has index count_ - 2; index 0
        // (the first frame) is never counted.
        if (count_ >= 3) Count(recent_[count_ % 2]);
        recent_[count_ % 2] = bitrate;
        ++count_;
    }

    int First() const { return first_; }

    // The frame count after trimming, and the statistics over frames 1 to
    // that count minus 1. False when fewer than two frames were walked.
    bool Finish(int64_t& frames, int& minimum, int& maximum, int& average)
    {
        if (count_ < 2) return false;
        frames = count_;
        if (count_ > kTrimThreshold) {
            frames -= 2;
        } else {
            for (int64_t index = std::max<int64_t>(1, count_ - 2); index < count_; ++index)
                Count(recent_[index % 2]);
        }
        minimum = minimum_;
        maximum = maximum_;
        average = int(double(sum_) / double(counted_) + 0.5);
        return true;
    }

private:
    void Count(int bitrate)
    {
        minimum_ = counted_ == 0 ? bitrate : std::min(minimum_, bitrate);
        maximum_ = counted_ == 0 ? bitrate : std::max(maximum_, bitrate);
        sum_ += bitrate;
        ++counted_;
    }

    int64_t count_ = 0;
    int first_ = 0;
    std::array<int, 2> recent_{};
    int minimum_ = 0;
    int maximum_ = 0;
    int64_t sum_ = 0;
    int64_t counted_ = 0;
};

bool IsId3v1(std::span<const uint8_t> bytes)
{
    constexpr uint32_t kTag = 0x544147;  // "TAG"
    return Be24At(bytes, 0) == kTag;
}

// From a point where the frame chain broke: step back half the frame just
// taken (it may have been measured from a false header) and search forward
// byte by byte. Nothing when no header turns up within the step budget.
std::optional<FrameHeader> Resynchronise(BlockReader& reader, int64_t& offset, int32_t frameLength)
{
    offset -= frameLength / 2;
    for (int step = 0; step <= kResyncSteps; ++step, ++offset) {
        const std::span<const uint8_t> bytes = reader.View(offset, 4);
        if (bytes.size() < 4) return std::nullopt;
        const DecodedHeader decoded = mpeg::DecodeHeaderAt(bytes, 0);
        if (decoded.Valid()) return decoded.header;
    }
    return std::nullopt;
}

}  // namespace

bool MpegAnalyzer::Analyze(ByteSource& source, int mode)
{
    ScanFast(source);
    if (firstFrameOffset < 0) return false;
    if (mode != kModeFast) WalkExact(source);
    return true;
}

bool MpegAnalyzer::Analyze(const std::string& path, int mode)
{
    {
        FileSource scan(path, GENERIC_READ, FILE_SHARE_READ, FILE_FLAG_SEQUENTIAL_SCAN);
        ScanFast(scan);
    }
    if (firstFrameOffset < 0) return false;
    if (mode != kModeFast) {
        // Shared like a C runtime stream: others may hold the file for writing.
        FileSource walk(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_FLAG_SEQUENTIAL_SCAN);
        WalkExact(walk);
    }
    return true;
}

void MpegAnalyzer::ScanFast(ByteSource& source)
{
    const int64_t fileLength = source.Size();
    if (fileLength < 0) return;
    firstFrameOffset = -1;
    dataLength = fileLength;

    BlockReader reader(source, fileLength, kScanWindow, 0);
    const int64_t base = ScanBase(reader, fileLength);
    std::vector<ScannedInfoFrame> infoFrames;
    std::vector<ScannedHeader> headers = CollectHeaders(reader, fileLength, base, infoFrames);
    bytesRead += reader.BytesRead();
    // The last header taken is not used: with fewer than two there is no stream.
    if (!headers.empty()) headers.pop_back();

    int minimum = 0, maximum = 0, average = 0;
    const Vote vote = PickMajority(headers);
    if (vote.count > 0) {
        sampleRate = vote.sampleRate;
        layer = vote.layer;
        version = vote.versionCode;
        channels = vote.channelCode;
        // The first frame need not match the version code: the sample rate
        // already implies it.
        const auto first = std::find_if(headers.begin(), headers.end(), [&](const ScannedHeader& h) {
            return h.sampleRate == vote.sampleRate && h.channelCode == vote.channelCode && h.layer == vote.layer;
        });
        firstFrameOffset = first->offset;
        StubbornBound low(first->bitrate, true), high(first->bitrate, false);
        int64_t sum = 0, count = 0;
        for (const ScannedHeader& h : headers) {
            if (h.sampleRate != vote.sampleRate || h.versionCode != vote.versionCode ||
                h.channelCode != vote.channelCode || h.layer != vote.layer)
                continue;
            sum += h.bitrate;
            ++count;
            low.Offer(h.bitrate);
            high.Offer(h.bitrate);
        }
        minimum = low.Value();
        maximum = high.Value();
        average = count ? int(sum / count) : 0;
        nominalFrameLength = mpeg::NominalFrameLength(average, sampleRate, version);
        frames = nominalFrameLength > 0 ? (fileLength - firstFrameOffset) / nominalFrameLength : 0;
        sampleFrames = frames * mpeg::NominalSamplesPerFrame(version);
        if (const ScannedInfoFrame* info = HeadingInfoFrame(infoFrames, firstFrameOffset, vote)) {
            infoFrame = info->frame;
            infoFrameOffset = info->offset;
            declaredSamples = mpeg::DeclaredSamples(info->frame).value_or(-1);
        }
    }
    SmoothBitrates(minimum, maximum, average);
    minimumBitrate = int16_t(minimum);
    maximumBitrate = int16_t(maximum);
    averageBitrate = int16_t(average);
    if (channels > 2) channels = 2;
}

void MpegAnalyzer::WalkExact(ByteSource& source)
{
    const int64_t fileLength = source.Size();
    if (fileLength < 0 || firstFrameOffset >= fileLength) return;
    dataLength = fileLength - firstFrameOffset;

    BlockReader reader(source, fileLength, kWalkBlock, kWalkKeepBehind);
    int64_t offset = firstFrameOffset;
    const DecodedHeader start = HeaderAt(reader, offset);
    if (!start.Valid()) {
        bytesRead += reader.BytesRead();
        return;  // the file changed since the scan; the fast results stand
    }
    const FrameHeader first = start.header;
    sampleRate = first.sampleRate;
    channels = first.channelCode;
    layer = first.layer;
    version = first.versionCode;

    BitrateTally tally;
    FrameHeader current = first;
    for (;;) {
        // Frames of another layer or rate are false headers met on the way:
        // walked over, not counted.
        if (current.layer == first.layer && current.sampleRate == first.sampleRate) tally.Add(current.bitrate);
        const int32_t frameLength = mpeg::FrameLength(current);
        offset += frameLength;
        const std::span<const uint8_t> next = reader.View(offset, 4);
        if (next.size() < 4 || IsId3v1(next)) break;
        const DecodedHeader decoded = mpeg::DecodeHeaderAt(next, 0);
        if (decoded.Valid()) {
            current = decoded.header;
            continue;
        }
        ++resyncs;
        const std::optional<FrameHeader> found = Resynchronise(reader, offset, frameLength);
        if (!found) break;
        current = *found;
    }
    bytesRead += reader.BytesRead();

    int64_t realFrames = 0;
    int minimum = 0, maximum = 0, average = 0;
    if (!tally.Finish(realFrames, minimum, maximum, average)) return;  // one frame: the fast results stand
    if (std::abs(tally.First() - average) > kFirstFrameOutlier) --realFrames;
    minimumBitrate = int16_t(minimum);
    maximumBitrate = int16_t(maximum);
    averageBitrate = int16_t(average);
    sampleFrames = realFrames * mpeg::SamplesPerFrame(layer, version);
    frames = sampleFrames / mpeg::NominalSamplesPerFrame(version);
    walked = true;
}

}  // namespace vek
