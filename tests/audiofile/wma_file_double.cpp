#include "wma_file_double.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace audiotest {

using vektest::DoubleVariant;
using vektest::LongVariant;
using vektest::NewDouble;
using vektest::PropertyBag;
using vektest::TextVariant;

namespace {

int64_t ValueOf(const VARIANT& v) { return v.vt == VT_I8 ? v.llVal : v.lVal; }

std::u16string TextOf(const VARIANT& v)
{
    return v.vt == VT_BSTR && v.bstrVal ? std::u16string(v.bstrVal, SysStringLen(v.bstrVal)) : std::u16string();
}

VARIANT ArrayVariant(const std::vector<uint8_t>& bytes)
{
    VARIANT v;
    VariantInit(&v);
    SAFEARRAYBOUND bound{ULONG(bytes.size()), 0};
    v.parray = SafeArrayCreate(VT_UI1, 1, &bound);
    v.vt = VT_ARRAY | VT_UI1;
    if (!bytes.empty()) std::memcpy(v.parray->pvData, bytes.data(), bytes.size());
    return v;
}

}  // namespace

WmaFileDouble::WmaFileDouble()
{
    OnMethod(u"SetRangeMode", 1, VT_EMPTY, [this](const std::vector<VARIANT>& in, VARIANT*) {
        rangeMode = in[0].lVal;
        return S_OK;
    });
    OnMethod(u"OpenForReading", 1, VT_EMPTY, [this](const std::vector<VARIANT>& in, VARIANT*) {
        path = TextOf(in[0]);
        open = true;
        position = nextFrame = 0;
        return S_OK;
    });
    OnMethod(u"CreateForWriting", 1, VT_EMPTY, [this](const std::vector<VARIANT>& in, VARIANT*) {
        path = TextOf(in[0]);
        open = true;
        pcm.clear();
        position = 0;
        return S_OK;
    });
    OnMethod(u"CloseStream", 0, VT_EMPTY, [this](const std::vector<VARIANT>&, VARIANT*) {
        open = false;
        return S_OK;
    });
    OnMethod(u"WriteBlock", 1, VT_EMPTY, [this](const std::vector<VARIANT>& in, VARIANT*) {
        if (in[0].vt != (VT_ARRAY | VT_UI1) || !in[0].parray) return E_INVALIDARG;
        const uint8_t* data = static_cast<const uint8_t*>(in[0].parray->pvData);
        const size_t n = in[0].parray->rgsabound[0].cElements;
        if (n < 18) return S_OK;
        const size_t head = 18 + size_t(data[16] | data[17] << 8);
        const size_t frame = size_t(data[12] | data[13] << 8);
        if (n > head) written.insert(written.end(), data + head, data + n);
        if (frame > 0) writtenFrames += int64_t((n - head) / frame);
        position = ByteOfFrame(writtenFrames);
        return S_OK;
    });
    OnMethod(u"ReadBlock", 1, VT_ARRAY | VT_UI1, [this](const std::vector<VARIANT>& in, VARIANT* out) {
        const int64_t size = ByteOfFrame(Frames());
        const int64_t end = std::min(size, position + std::max<int64_t>(in[0].lVal, 0));
        const int64_t last = end >= size ? Frames() : FrameOfByte(end);
        std::vector<uint8_t> bytes = Head();
        if (last > nextFrame)
            bytes.insert(bytes.end(), pcm.begin() + nextFrame * FrameBytes(), pcm.begin() + last * FrameBytes());
        nextFrame = std::max(nextFrame, last);
        position = end;
        *out = ArrayVariant(bytes);
        return S_OK;
    });
    OnMethod(u"SeekStream", 2, VT_VARIANT, [this](const std::vector<VARIANT>& in, VARIANT* out) {
        const int64_t size = ByteOfFrame(Frames());
        const int64_t base = in[1].lVal == 1 ? position : in[1].lVal == 2 ? size : 0;
        position = std::clamp<int64_t>(base + ValueOf(in[0]), 0, size);
        nextFrame = FrameOfByte(position);
        *out = Quantity(position);
        return S_OK;
    });
    OnMethod(u"GetOutputInfo", 0, VT_DISPATCH, [this](const std::vector<VARIANT>&, VARIANT* out) {
        const int64_t frames = written.empty() ? Frames() : writtenFrames;
        const int64_t size = ByteOfFrame(frames);
        auto info = NewDouble<PropertyBag>(std::vector<std::pair<std::u16string, VARIANT>>{
            {u"SampleRate", LongVariant(sampleRate)},
            {u"Channels", LongVariant(channels)},
            {u"Bitrate", LongVariant(bitrate)},
            {u"SampleSize", LongVariant(sampleSize)},
            {u"BlockAlign", LongVariant(blockAlign)},
            {u"CompressRate", DoubleVariant(compressRate)},
            {u"FormatTag", LongVariant(formatTag)},
            {u"ChannelsMask", LongVariant(channelsMask)},
            {u"Size", Quantity(size)},
            {u"Samples", Quantity(frames)},
            {u"Duration", Quantity(sampleRate ? frames * 1000 / sampleRate : 0)},
            {u"Position", Quantity(position)},
            {u"FormatString", TextVariant(formatString)}});
        out->vt = VT_DISPATCH;
        out->pdispVal = info.Detach();
        return S_OK;
    });
    OnMethod(u"SetWmaFormat", 1, VT_EMPTY, [](const std::vector<VARIANT>&, VARIANT*) { return S_OK; });
    OnMethod(u"SetParam", 2, VT_EMPTY, [](const std::vector<VARIANT>&, VARIANT*) { return S_OK; });
}

void WmaFileDouble::FillStream(int64_t frames)
{
    pcm.resize(size_t(frames * FrameBytes()));
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = uint8_t(i * 7 + i / 251);
}

VARIANT WmaFileDouble::Quantity(int64_t value) const
{
    const VARTYPE type = quantityType != VT_EMPTY ? quantityType : rangeMode == 1 ? VT_I4 : VT_I8;
    if (type == VT_I4) return LongVariant(LONG(value));
    if (type == VT_R8) return DoubleVariant(double(value));
    if (type == VT_BSTR) {
        const std::string digits = std::to_string(value);
        return TextVariant(std::u16string(digits.begin(), digits.end()));
    }
    return vektest::Int64Variant(value);
}

// The head of the arrays it delivers: plain PCM, or the extensible layout
// for three channels or more.
std::vector<uint8_t> WmaFileDouble::Head() const
{
    const bool extensible = channels >= 3;
    std::vector<uint8_t> head(extensible ? 40 : 18, 0);
    auto put16 = [&](size_t at, uint32_t v) {
        head[at] = uint8_t(v);
        head[at + 1] = uint8_t(v >> 8);
    };
    auto put32 = [&](size_t at, uint32_t v) {
        put16(at, v & 0xFFFF);
        put16(at + 2, v >> 16);
    };
    put16(0, extensible ? 0xFFFE : 1);
    put16(2, uint32_t(channels));
    put32(4, uint32_t(sampleRate));
    put32(8, uint32_t(sampleRate * FrameBytes()));
    put16(12, uint32_t(FrameBytes()));
    put16(14, uint32_t(sampleSize));
    if (extensible) {
        put16(16, 22);
        put16(18, uint32_t(sampleSize));
        put32(20, uint32_t(channelsMask));
        const uint8_t guid[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
        std::memcpy(head.data() + 24, guid, 16);
    }
    return head;
}

}  // namespace audiotest
