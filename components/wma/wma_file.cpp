/*
 * Reads or writes one WMA file at a time through a reader or a writer, each put in place only once
 * its file has opened. Both opening methods first close whatever was open, and reading, seeking
 * and writing fail with a state error without the matching object. Blocks in both directions are
 * byte arrays that start with a wave format header. While reading, a byte position is kept beside
 * the reader's frame position, and the stream_facts conversions link the two. Profile and
 * parameters outlive a close and are picked up by the next opening.
 */
#include "wma_file.h"

#include "com_values.h"
#include "late_call.h"
#include "stream_info_object.h"
#include "wma_errors.h"

#include "containers/byte_reader.h"


#include <algorithm>
#include <array>

namespace vekwma {

namespace {

// The parameters hosts pass on (channel configuration, dithering,
// resampling quality); other names are ignored.
constexpr std::array<const char16_t*, 15> kKnownParameters{
    u"ChannelsConfigDelayTime",      u"ChannelsConfigDelayEnabled", u"ChannelsConfigDbGain",
    u"ChannelsConfigDbGainEnabled",  u"ChannelsConfigDelayPreset",  u"ChannelsConfigDbGainPreset",
    u"ChannelsConfigReverbPreset",   u"ChannelsConfigLFEFrequency", u"ChannelsConfigLFEEnabled",
    u"ChannelsConfigAsIsEnabled",    u"DitheringEnabled",           u"DitheringType",
    u"DitheringNoiseShapingEnabled", u"DitheringNoiseShapingType",  u"HighQualityResampling"};

constexpr uint16_t kTagPcm = 0x0001;
constexpr uint16_t kTagFloat = 0x0003;
constexpr uint16_t kTagExtensible = 0xFFFE;

// The wave format header of 16-bit PCM in the reader's layout.
std::array<uint8_t, 18> PcmHeader(const StreamFacts& facts)
{
    std::array<uint8_t, 18> head{};
    // Two bytes per sample: 44100 Hz stereo gives a block align of 4 and 176400 bytes per second.
    const uint16_t blockAlign = uint16_t(facts.channels * 2);
    vek::StoreLe16At(head, 0, kTagPcm);
    vek::StoreLe16At(head, 2, uint16_t(facts.channels));
    vek::StoreLe32At(head, 4, uint32_t(facts.sampleRate));
    vek::StoreLe32At(head, 8, uint32_t(facts.sampleRate) * blockAlign);
    vek::StoreLe16At(head, 12, blockAlign);
    vek::StoreLe16At(head, 14, 16);
    vek::StoreLe16At(head, 16, 0);
    return head;
}

// The PCM layout a block's head describes, and where its audio starts.
struct BlockHead {
    PcmLayout layout;
    size_t headSize = 0;
};

std::optional<BlockHead> ParseBlockHead(std::span<const uint8_t> bytes)
{
    vek::ByteReader reader(bytes);
    uint16_t tag = 0, channels = 0, blockAlign = 0, bits = 0, extraSize = 0;
    uint32_t rate = 0, avgBytes = 0;
    if (!reader.Read16(tag) || !reader.Read16(channels) || !reader.Read32(rate) || !reader.Read32(avgBytes) ||
        !reader.Read16(blockAlign) || !reader.Read16(bits) || !reader.Read16(extraSize))
        return std::nullopt;
    // The extension must lie wholly inside the block; WriteBlock relies on this when it cuts the
    // audio off at headSize.
    if (reader.Remaining() < extraSize) return std::nullopt;
    BlockHead head;
    head.headSize = 18 + size_t(extraSize);
    if (tag == kTagExtensible) {
        // Valid bits, channel mask, then the sub-format's first two bytes name it.
        uint16_t validBits = 0, subFormat = 0;
        uint32_t mask = 0;
        // The extensible form needs 22 extra bytes: 2 of valid bits, 4 of mask and a 16-byte
        // sub-format, of which only the first two are read. From here on that value stands in for
        // the tag.
        if (extraSize < 22 || !reader.Read16(validBits) || !reader.Read32(mask) || !reader.Read16(subFormat))
            return std::nullopt;
        tag = subFormat;
    }
    if (tag != kTagPcm && tag != kTagFloat) return std::nullopt;
    head.layout.floating = tag == kTagFloat;
    head.layout.channels = channels;
    // Clamped so that a rate above INT32_MAX does not turn negative in the signed field.
    head.layout.sampleRate = int32_t(std::min<uint32_t>(rate, INT32_MAX));
    head.layout.bits = bits;
    const bool bitsFit =
        head.layout.floating ? (bits == 32 || bits == 64) : (bits == 8 || bits == 16 || bits == 24 || bits == 32);
    // The block align must match the layout, for example 2 * 3 = 6 for 24-bit stereo. Together
    // with the checks on bits and channels this keeps WriteBlock's frame size above zero, so its
    // modulo is defined.
    if (!bitsFit || channels == 0 || blockAlign != channels * (bits / 8)) return std::nullopt;
    return head;
}

int32_t Low32Of(const VARIANT& value)
{
    // VARIANT_TRUE is stored as -1, so booleans are mapped to 1 and 0 here. Values that cannot be
    // converted count as 0, and larger ones keep their low 32 bits.
    if (value.vt == VT_BOOL) return value.boolVal ? 1 : 0;
    return int32_t(uint32_t(uint64_t(Int64Of(value).value_or(0))));
}

}  // namespace

// Finishes a file still being written. A destructor cannot return the outcome, so a host that
// wants to learn of a failure has to call CloseStream first.
WmaFile::~WmaFile() { Close(); }

HRESULT WmaFile::Close()
{
    reader_.reset();
    position_ = 0;
    // A partial frame belongs to the stream being closed and must not be joined to the next file's
    // first block.
    carry_.clear();
    if (!writer_) return S_OK;
    // Taken out of the member before Finish, so the component holds no writer afterwards even when
    // finishing fails, and a repeated Close succeeds.
    std::unique_ptr<WmaWriter> writer = std::move(writer_);
    const Failure failure = writer->Finish();
    return failure ? Fail(Raiser::File, failure.code, failure.message) : S_OK;
}

// An open reader comes first, then a writer, then the chosen profile, so there are facts to report
// even with no file open. Only the reader's facts are given the current byte position.
StreamFacts WmaFile::CurrentFacts() const
{
    if (reader_) {
        StreamFacts facts = reader_->Facts();
        facts.position = position_;
        return facts;
    }
    if (writer_) return writer_->Facts();
    return ProfileFacts(profile_);
}

HRESULT WmaFile::OpenForReading(BSTR Path)
{
    return Guard(Raiser::File, [&]() -> HRESULT {
        const HRESULT closed = Close();
        // A previous file that could not be finished stops the opening, and its error is what the
        // host sees.
        if (FAILED(closed)) return closed;
        const std::optional<std::string> path = NarrowPath(Path);
        if (!path) return Fail(Raiser::File, E_INVALIDARG, "OpenForReading: the file name is empty or not valid.");
        auto reader = std::make_unique<WmaReader>();
        const std::string name = *path;
        // The callable holds its own copy of the name, so it does not depend on this function's
        // locals.
        const Failure failure = reader->Open([name] { return InputBytes::OpenFile(name); });
        if (failure) return Fail(Raiser::File, failure.code, "OpenForReading: " + failure.message);
        const auto dither = params_.find(u"DitheringEnabled");
        if (dither != params_.end() && dither->second != 0) {
            // libswresample's rectangular, triangular and high-pass triangular dither.
            const auto type = params_.find(u"DitheringType");
            // Without a type parameter 2 is used; given values are forced into 1 to 3, so 0
            // becomes 1 and 9 becomes 3. Parameters are looked up only while opening, so a later
            // change waits for the next file.
            reader->SetDither(type != params_.end() ? std::clamp(type->second, 1, 3) : 2);
        }
        // Stored only now, so a failed opening leaves the component with no stream rather than a
        // half-open one.
        reader_ = std::move(reader);
        position_ = 0;
        return S_OK;
    });
}

HRESULT WmaFile::CreateForWriting(BSTR Path)
{
    return Guard(Raiser::File, [&]() -> HRESULT {
        const HRESULT closed = Close();
        if (FAILED(closed)) return closed;
        const std::optional<std::string> path = NarrowPath(Path);
        if (!path) return Fail(Raiser::File, E_INVALIDARG, "CreateForWriting: the file name is empty or not valid.");
        auto writer = std::make_unique<WmaWriter>();
        const auto quality = params_.find(u"HighQualityResampling");
        // An absent parameter counts as off.
        writer->SetHighQualityResampling(quality != params_.end() && quality->second != 0);
        const Failure failure = writer->Create(*path, profile_);
        if (failure) return Fail(Raiser::File, failure.code, "CreateForWriting: " + failure.message);
        writer_ = std::move(writer);
        writtenPath_ = *path;
        return S_OK;
    });
}

HRESULT WmaFile::CloseStream()
{
    return Guard(Raiser::File, [&] { return Close(); });
}

// Writes whole frames only; WriteBlock has already checked the layout, cut the audio to a frame
// boundary and made sure that a writer exists.
HRESULT WmaFile::WritePcm(const PcmLayout& layout, std::span<const uint8_t> audio)
{
    // 24-bit samples go to the converter as the top of 32-bit ones.
    std::vector<uint8_t> widened;
    PcmLayout written = layout;
    if (layout.bits == 24 && !layout.floating) {
        const size_t samples = audio.size() / 3;
        widened.resize(samples * 4);
        for (size_t i = 0; i < samples; ++i) {
            // A zero low byte goes in front of the three little-endian ones: 01 02 03 becomes 00
            // 01 02 03, the same sample times 256.
            widened[4 * i] = 0;
            std::copy_n(audio.data() + 3 * i, 3, widened.data() + 4 * i + 1);
        }
        // From here the span points into the local buffer, which therefore has to live until Write
        // returns.
        audio = widened;
        written.bits = 32;
    }
    const Failure failure = writer_->Write(written, audio);
    return failure ? Fail(Raiser::File, failure.code, "WriteBlock: " + failure.message) : S_OK;
}

HRESULT WmaFile::WriteBlock(SAFEARRAY* Block)
{
    return Guard(Raiser::File, [&]() -> HRESULT {
        if (!writer_) return Fail(Raiser::File, VEKWMA_E_STATE, "WriteBlock: no file is being written.");
        // Keeps the host's array locked until the function ends, because the audio span below
        // points straight into it.
        ArrayBytes bytes;
        if (!bytes.Open(Block)) return Fail(Raiser::File, E_INVALIDARG, "WriteBlock: the block is not a byte array.");
        // A null or empty array is accepted as nothing to write, before the header check could
        // refuse it.
        if (bytes.Bytes().empty()) return S_OK;
        const std::optional<BlockHead> head = ParseBlockHead(bytes.Bytes());
        if (!head)
            return Fail(Raiser::File, E_INVALIDARG,
                        "WriteBlock: the block does not begin with a PCM wave format header it holds whole.");
        std::span<const uint8_t> audio = bytes.Bytes().subspan(head->headSize);
        const size_t frameBytes = size_t(head->layout.channels) * size_t(head->layout.bits / 8);
        // A frame cut by the last block's end continues here when the layout is the same.
        std::vector<uint8_t> joined;
        // With 16-bit stereo a frame is 4 bytes: 10 bytes of audio write 8 and carry 2, and 6 more
        // in the next block join them to make two frames. If the layout has changed, the carried
        // bytes are dropped, since they fit no frame of the new one.
        if (!carry_.empty() && carryLayout_ == head->layout) {
            joined = carry_;
            joined.insert(joined.end(), audio.begin(), audio.end());
            audio = joined;
        }
        // Cleared only after the carried bytes were copied into joined; the audio span never
        // points into this buffer.
        carry_.clear();
        const size_t whole = audio.size() - audio.size() % frameBytes;
        // The remainder is saved before writing, so it is kept for the next block even if the
        // write fails.
        carry_.assign(audio.begin() + ptrdiff_t(whole), audio.end());
        carryLayout_ = head->layout;
        return WritePcm(head->layout, audio.first(whole));
    });
}

HRESULT WmaFile::ReadBlock(LONG Size, SAFEARRAY** Block)
{
    if (!Block) return Fail(Raiser::File, E_POINTER, "ReadBlock: the out argument is null.");
    *Block = nullptr;
    return Guard(Raiser::File, [&]() -> HRESULT {
        if (!reader_) return Fail(Raiser::File, VEKWMA_E_STATE, "ReadBlock: no file is open for reading.");
        const StreamFacts& facts = reader_->Facts();
        // A negative size counts as 0.
        const int64_t size = std::max<LONG>(Size, 0);
        const int64_t end = std::min(facts.size, position_ + size);
        // Counted from the end position rather than from the size, so truncation does not add up.
        // At 44100 Hz and 128 kbit/s, reads of 1000 bytes from the start end at frames 2756, 5512,
        // 8268 and 11025, so the fourth asks for 2757 frames.
        const int64_t frames = std::max<int64_t>(0, FrameOfByte(facts, end) - reader_->NextFrame());
        std::vector<uint8_t> pcm;
        // A read that reaches the stored size asks for all remaining frames, since the bitrate
        // model need not place the last frame exactly at the last byte.
        const Failure failure = reader_->Read(end >= facts.size ? facts.samples - reader_->NextFrame() : frames, pcm);
        if (failure) return Fail(Raiser::File, failure.code, "ReadBlock: " + failure.message);
        // Once the frames run out the position jumps to the full size, so hosts that compare it
        // with the size see the end.
        position_ = reader_->NextFrame() >= facts.samples ? facts.size : end;
        // The header goes in front even when no samples were read, so the array is never empty.
        const auto head = PcmHeader(facts);
        *Block = NewByteArray(head, pcm);
        return *Block ? S_OK : Fail(Raiser::File, E_OUTOFMEMORY, "Out of memory.");
    });
}

HRESULT WmaFile::SeekStream(VARIANT Position, LONG Origin, VARIANT* CurrentPosition)
{
    return Guard(Raiser::File, [&]() -> HRESULT {
        // Preset to 0 so that the host finds a typed value there if the seek fails.
        if (CurrentPosition) PutRangeValue(CurrentPosition, 0, rangeMode_);
        if (!reader_) return Fail(Raiser::File, VEKWMA_E_STATE, "SeekStream: no file is open for reading.");
        const std::optional<int64_t> offset = Int64Of(Position);
        if (!offset) return Fail(Raiser::File, E_INVALIDARG, "SeekStream: the position is not a number.");
        const StreamFacts& facts = reader_->Facts();
        // Origins: 1 the current position, 2 the end, any other the start.
        const int64_t base = Origin == 1 ? position_ : Origin == 2 ? facts.size : 0;
        int64_t target = base;
        // Forward moves compare the offset with the room left instead of adding first, so a huge
        // offset cannot overflow. With size 1000 and base 400, an offset of 700 exceeds 600 and
        // lands on 1000, while -500 lands on 0.
        if (*offset > 0)
            target = *offset > facts.size - base ? facts.size : base + *offset;
        else
            target = -*offset > base ? 0 : base + *offset;
        const Failure failure = reader_->Seek(FrameOfByte(facts, target));
        if (failure) return Fail(Raiser::File, failure.code, "SeekStream: " + failure.message);
        // Changed only after the reader has moved, so the byte position is not touched by a failed
        // seek. It keeps the requested byte, not the one recomputed from the truncated frame.
        position_ = target;
        if (CurrentPosition) PutRangeValue(CurrentPosition, position_, rangeMode_);
        return S_OK;
    });
}

HRESULT WmaFile::GetOutputInfo(IWmaStreamInfo** Info)
{
    if (!Info) return Fail(Raiser::File, E_POINTER, "GetOutputInfo: the out argument is null.");
    *Info = nullptr;
    return Guard(Raiser::File, [&]() -> HRESULT {
        // The object takes a copy of the facts and the range mode in force now; later reads or
        // SetRangeMode calls do not alter it.
        const HRESULT hr = WmaStreamInfo::Make(CurrentFacts(), rangeMode_, Info);
        return FAILED(hr) ? Fail(Raiser::File, hr, "GetOutputInfo: the information object cannot be made.") : S_OK;
    });
}

HRESULT WmaFile::SetWmaFormat(IDispatch* Format)
{
    return Guard(Raiser::File, [&]() -> HRESULT {
        if (!Format) return Fail(Raiser::File, E_INVALIDARG, "SetWmaFormat: no format object.");
        // The profile's record: rate, channels and bytes per second.
        vekcom::ComPtr<IDispatch> record;
        HRESULT hr = GetObjectByName(Format, u"GetAudioFormat", record.Put());
        Profile profile;
        int32_t bytesPerSecond = 0;
        // Each step runs only if the one before succeeded, so hr holds the first failure and the
        // record is not used unless it was obtained.
        if (SUCCEEDED(hr)) hr = GetLongByName(record.Get(), u"SampleRate", &profile.sampleRate);
        if (SUCCEEDED(hr)) hr = GetLongByName(record.Get(), u"Channels", &profile.channels);
        if (SUCCEEDED(hr)) hr = GetLongByName(record.Get(), u"AvgBytesPerSec", &bytesPerSecond);
        if (FAILED(hr))
            return Fail(Raiser::File, hr, "SetWmaFormat: the format object does not describe a WMA profile.");
        // The upper limit of 268435455 keeps the multiplication by 8 within 32 bits; 16000 bytes
        // per second becomes 128000 bit/s.
        if (bytesPerSecond <= 0 || bytesPerSecond > INT32_MAX / 8)
            return Fail(Raiser::File, E_INVALIDARG, "SetWmaFormat: the profile has no valid bitrate.");
        profile.bitrate = bytesPerSecond * 8;
        const Failure failure = CheckProfile(profile);
        if (failure) return Fail(Raiser::File, failure.code, "SetWmaFormat: " + failure.message);
        // Replaced only after the whole profile has passed, so a refused format leaves the
        // previous one in force.
        profile_ = profile;
        return S_OK;
    });
}

HRESULT WmaFile::SetRangeMode(LONG Mode)
{
    // Everything below 2, zero and negative numbers included, selects mode 1, and everything else
    // mode 2.
    rangeMode_ = Mode < 2 ? 1 : 2;
    return S_OK;
}

HRESULT WmaFile::SetParam(BSTR Name, VARIANT Value)
{
    return Guard(Raiser::File, [&]() -> HRESULT {
        // Built from the BSTR's stored length, with null read as an empty name, which matches no
        // known parameter.
        const std::u16string name = Name ? std::u16string(Name, SysStringLen(Name)) : std::u16string();
        const bool known = std::any_of(kKnownParameters.begin(), kKnownParameters.end(),
                                       [&](const char16_t* candidate) { return name == candidate; });
        // Names must match exactly, including case. An unknown one still succeeds, so hosts can
        // pass parameters this component does not have. Setting a name again replaces its value.
        if (known) params_[name] = Low32Of(Value);
        return S_OK;
    });
}

}  // namespace vekwma
