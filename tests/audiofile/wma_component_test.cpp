// WMA files through the WMA file component, against a double that keeps a
// PCM stream in memory and records every call: the calls the audio file
// object makes, their order and arguments, the values it copies and the
// failures it passes on.
#include "media.h"
#include "wma_file_double.h"

#include <algorithm>
#include <cstring>
#include <functional>

using namespace audiotest;

namespace {

using Audio = vekcom::ComPtr<vek::RorizIzud3>;
using Double = vekcom::ComPtr<WmaFileDouble>;
using Names = std::vector<std::u16string>;

constexpr HRESULT kRefused = HRESULT(0x80040A01L);

Double NewWmaDouble(int32_t rate = 44100, int32_t channels = 2, int64_t frames = 44100)
{
    Double d = vektest::NewDouble<WmaFileDouble>();
    d->sampleRate = rate;
    d->channels = channels;
    d->channelsMask = channels == 1 ? 4 : channels == 2 ? 3 : 0x3F;
    d->FillStream(frames);
    return d;
}

Audio AudioHolding(const Double& d)
{
    Audio audio = NewAudioFile();
    audio->HoldWmaFileComponent(vekcom::ComPtr<IUnknown>(d.Get()));
    return audio;
}

// The name a test opens: the double never looks at the disk.
std::string WmaName(const char* name = "song.wma") { return Scratch() + "/" + name; }

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::u16string TextArg(const vektest::DispatchDouble::Call* call, size_t i)
{
    if (!call || call->args.size() <= i || call->args[i].vt != VT_BSTR) return u"(none)";
    return std::u16string(call->args[i].bstrVal, SysStringLen(call->args[i].bstrVal));
}

std::vector<uint8_t> Bytes(const std::vector<uint8_t>& from, int64_t at, int64_t count)
{
    return Slice(from, size_t(at), size_t(count));
}

SAFEARRAY* ArrayOf(const std::vector<uint8_t>& bytes)
{
    SAFEARRAYBOUND bound{ULONG(bytes.size()), 0};
    SAFEARRAY* array = SafeArrayCreate(VT_UI1, 1, &bound);
    if (!bytes.empty()) std::memcpy(array->pvData, bytes.data(), bytes.size());
    return array;
}

// ---------------------------------------------------------------- holding the component

TEST(WmaComponent, RangeModeHandedOverWhenHeldAndWmaNamesOnlyThen)
{
    struct Case {
        LONG modeBefore;  // 0: left at its default
        int32_t handed;
    };
    for (const Case c : {Case{0, 2}, Case{1, 1}, Case{2, 2}, Case{-5, 1}}) {
        Audio audio = NewAudioFile();
        if (c.modeBefore != 0) audio->put_VariantTypeRangeMode(c.modeBefore);
        EXPECT_EQ(audio->KindOfName("a.wma"), vek::filekind::Raw);
        Double d = NewWmaDouble();
        audio->HoldWmaFileComponent(vekcom::ComPtr<IUnknown>(d.Get()));
        EXPECT_EQ(d->Names(), Names{u"SetRangeMode"}) << c.modeBefore;
        EXPECT_EQ(d->rangeMode, c.handed) << c.modeBefore;
        EXPECT_EQ(audio->KindOfName("a.WMA"), vek::filekind::Wma);
        VARIANT_BOOL enabled = VARIANT_FALSE;
        audio->get_wmaFormatEnabled(&enabled);
        EXPECT_EQ(enabled, VARIANT_TRUE);
        // A false put lets it go; ".wma" is raw again.
        audio->put_wmaFormatEnabled(VARIANT_FALSE);
        EXPECT_EQ(audio->KindOfName("a.wma"), vek::filekind::Raw);
    }
}

// ---------------------------------------------------------------- opening

TEST(WmaComponent, OpenCopiesTheDescriptionAndDescribesTheDeliveredPcm)
{
    struct Case {
        int32_t rate, channels;
        uint16_t tag;
        size_t head;
    };
    for (const Case c : {Case{44100, 2, 1, 18}, Case{22050, 1, 1, 18}, Case{48000, 6, 0xFFFE, 40}}) {
        Double d = NewWmaDouble(c.rate, c.channels, c.rate / 2);
        Audio audio = AudioHolding(d);
        const std::string path = WmaName();
        ASSERT_EQ(audio->OpenFile(Name(path).Get()), S_OK) << c.channels;
        EXPECT_EQ(d->Names(), (Names{u"SetRangeMode", u"OpenForReading", u"GetOutputInfo"}));
        EXPECT_EQ(TextArg(d->Last(u"OpenForReading"), 0), Wide(path));
        const vek::StreamInfo& info = audio->Stream();
        EXPECT_EQ(info.SampleRate, c.rate);
        EXPECT_EQ(info.Channels, c.channels);
        EXPECT_EQ(info.SampleSize, 16);
        EXPECT_EQ(info.Bitrate, 128.0);
        EXPECT_EQ(info.MaxBitrate, 128.0);
        EXPECT_EQ(info.AverageBitrate, 128.0);
        EXPECT_EQ(info.FormatTag, 0x0161);
        EXPECT_EQ(info.BlockAlign, 5945);
        EXPECT_DOUBLE_EQ(info.CompressRate, 11.025);
        EXPECT_EQ(info.ChannelsMask, d->channelsMask);
        EXPECT_EQ(info.Size, 8000);  // half a second at 16000 bytes a second
        EXPECT_EQ(info.Samples, c.rate / 2);
        EXPECT_EQ(info.Duration, 500);
        EXPECT_EQ(info.Position, 0);
        EXPECT_EQ(std::u16string(info.FormatString.View().substr(0, 5)), u"WMA: ");
        EXPECT_EQ(audio->OutputFamily(), vek::family::Wma);
        EXPECT_EQ(audio->Access(), vek::access::WmaComponent);
        LONG status = 0;
        audio->get_Status(&status);
        EXPECT_EQ(status, 1);
        const vek::WaveFormat& fmt = audio->SourceFormat();
        EXPECT_EQ(fmt.FormatTag(), c.tag);
        EXPECT_EQ(fmt.HeadSize(), c.head);
        EXPECT_EQ(fmt.Channels(), c.channels);
        EXPECT_EQ(fmt.SampleRate(), uint32_t(c.rate));
        EXPECT_EQ(fmt.BlockAlign(), c.channels * 2);
        EXPECT_EQ(fmt.AvgBytesPerSec(), uint32_t(c.rate * c.channels * 2));
        if (c.tag == 0xFFFE) {
            EXPECT_EQ(fmt.Extra16(0), 16);
            EXPECT_EQ(fmt.Extra32(2), 0x3Fu);
        }
    }
}

// Size and Samples: 64-bit in range mode 2, the low 32 bits sign-extended
// in range mode 1, whatever type the component sent.
TEST(WmaComponent, OpenReadsSizeAndSamplesByTheRangeMode)
{
    struct Case {
        LONG mode;
        VARTYPE sent;
        int64_t frames;
        int64_t samples;
    };
    const int64_t big = (int64_t(1) << 32) + 8;
    for (const Case c : {Case{2, VT_I8, 1000, 1000}, Case{1, VT_I4, 1000, 1000}, Case{1, VT_I8, 1000, 1000},
                         Case{2, VT_R8, 1000, 1000}}) {
        Double d = NewWmaDouble(8000, 1, c.frames);
        d->quantityType = c.sent;
        Audio audio = NewAudioFile();
        audio->put_VariantTypeRangeMode(c.mode);
        audio->HoldWmaFileComponent(vekcom::ComPtr<IUnknown>(d.Get()));
        ASSERT_EQ(audio->OpenFile(Name(WmaName()).Get()), S_OK);
        EXPECT_EQ(audio->Stream().Samples, c.samples) << c.mode << " " << c.sent;
        EXPECT_EQ(audio->Stream().Size, d->ByteOfFrame(c.frames)) << c.mode << " " << c.sent;
    }
    // A count past 32 bits: whole in mode 2, cut in mode 1.
    for (const LONG mode : {1, 2}) {
        Double d = NewWmaDouble(8000, 1, 0);
        auto bag = std::vector<std::pair<std::u16string, VARIANT>>{{u"SampleRate", vektest::LongVariant(8000)},
                                                                   {u"Channels", vektest::LongVariant(1)},
                                                                   {u"SampleSize", vektest::LongVariant(16)},
                                                                   {u"Size", vektest::Int64Variant(big * 2)},
                                                                   {u"Samples", vektest::Int64Variant(big)}};
        auto info = vektest::NewDouble<vektest::PropertyBag>(bag);
        IDispatch* held = info.Get();
        d->OnMethod(u"GetOutputInfo", 0, VT_DISPATCH, [held](const std::vector<VARIANT>&, VARIANT* out) {
            out->vt = VT_DISPATCH;
            out->pdispVal = held;
            held->AddRef();
            return S_OK;
        });
        Audio audio = NewAudioFile();
        audio->put_VariantTypeRangeMode(mode);
        audio->HoldWmaFileComponent(vekcom::ComPtr<IUnknown>(d.Get()));
        ASSERT_EQ(audio->OpenFile(Name(WmaName()).Get()), S_OK);
        EXPECT_EQ(audio->Stream().Samples, mode == 2 ? big : 8) << mode;
        EXPECT_EQ(audio->Stream().Size, mode == 2 ? big * 2 : 16) << mode;
    }
}

TEST(WmaComponent, OpenEndsWithTheComponentsResult)
{
    struct Case {
        const char16_t* member;
        HRESULT answer;
        Names calls;
    };
    const Case cases[] = {
        // A failure and a non-failing non-zero result end the open unchanged.
        {u"OpenForReading", kRefused, {u"SetRangeMode", u"OpenForReading"}},
        {u"OpenForReading", S_FALSE, {u"SetRangeMode", u"OpenForReading"}},
        // A stream the component opened but cannot describe is closed again.
        {u"GetOutputInfo", kRefused, {u"SetRangeMode", u"OpenForReading", u"GetOutputInfo", u"CloseStream"}},
    };
    for (const Case& c : cases) {
        Double d = NewWmaDouble();
        d->Answer(c.member, c.answer);
        Audio audio = AudioHolding(d);
        EXPECT_EQ(audio->OpenFile(Name(WmaName()).Get()), c.answer);
        // The component's own error information reaches the host.
        EXPECT_EQ(TakeErrorText(), FAILED(c.answer) ? vektest::DispatchDouble::kFailureText : u"");
        EXPECT_EQ(d->Names(), c.calls);
        LONG status = -1;
        audio->get_Status(&status);
        EXPECT_EQ(status, 0);
    }
}

// ---------------------------------------------------------------- reading and seeking

class WmaOutForms : public ::testing::TestWithParam<bool> {};

TEST_P(WmaOutForms, ReadsHandOutTheComponentsArrays)
{
    Double d = NewWmaDouble(8000, 2, 8000);
    d->outByReference = GetParam();
    Audio audio = AudioHolding(d);
    ASSERT_EQ(audio->OpenFile(Name(WmaName()).Get()), S_OK);
    SAFEARRAY* array = nullptr;
    // 1000 stored bytes at 16000 a second: 500 frames of PCM.
    ASSERT_EQ(audio->ReadFile(1000, &array), S_OK);
    std::vector<uint8_t> got = Take(array);
    ASSERT_EQ(got.size(), 18u + 2000);
    EXPECT_EQ(Bytes(got, 18, 2000), Bytes(d->pcm, 0, 2000));
    EXPECT_EQ(d->Last(u"ReadBlock")->args[0].lVal, 1000);
    EXPECT_EQ(audio->Stream().Position, 1000);

    // PCM by frames: the stream as the component delivers it, to the end,
    // each read asking for the stored bytes of the frames wanted.
    std::vector<uint8_t> head;
    const std::vector<uint8_t> pcm = ReadAllPcm(audio.Get(), 3000, &head);
    EXPECT_EQ(pcm, Bytes(d->pcm, 2000, int64_t(d->pcm.size()) - 2000));
    EXPECT_EQ(d->Last(u"ReadBlock")->args[0].lVal, 6000);
    ASSERT_EQ(head.size(), 18u);
    EXPECT_EQ(head[0], 1);
}

TEST_P(WmaOutForms, SeeksPassTheHostsArgumentsAndReadFromThere)
{
    Double d = NewWmaDouble(8000, 2, 8000);
    d->outByReference = GetParam();
    Audio audio = AudioHolding(d);
    ASSERT_EQ(audio->OpenFile(Name(WmaName()).Get()), S_OK);

    // By bytes: the position and origin go as the host gave them (no
    // rounding to the block), the answer is the component's position.
    Var current;
    ASSERT_EQ(audio->SeekFile(I4(1001), 3, &current.v), S_OK);
    const auto* seek = d->Last(u"SeekStream");
    ASSERT_NE(seek, nullptr);
    EXPECT_EQ(seek->args[0].vt, VT_I4);
    EXPECT_EQ(seek->args[0].lVal, 1001);
    EXPECT_EQ(seek->args[1].lVal, 3);
    EXPECT_EQ(current.v.vt, VT_I4);
    EXPECT_EQ(current.v.lVal, 1001);
    EXPECT_EQ(d->Names().back(), u"GetOutputInfo");

    Var again;
    ASSERT_EQ(audio->SeekFile(I8(-1), 1, &again.v), S_OK);
    EXPECT_EQ(d->Last(u"SeekStream")->args[0].vt, VT_I8);
    EXPECT_EQ(d->Last(u"SeekStream")->args[1].lVal, 1);
    EXPECT_EQ(again.v.vt, VT_I8);
    EXPECT_EQ(again.v.llVal, 1000);

    // By frames and milliseconds: the stored bytes of that many frames at
    // the stream's byte rate (16000 a second), never rounded to the PCM's block.
    struct Case {
        bool ms;
        int64_t asked;
        LONG origin;
        int64_t bytes, answer;
    };
    for (const Case c : {Case{false, 100, 3, 200, 100}, Case{true, 500, 3, 8000, 500}, Case{false, 10, 1, 20, 4020},
                         Case{false, 3, 3, 6, 3}}) {
        Var landed;
        const HRESULT hr = c.ms ? audio->SeekFileToMs(I8(c.asked), c.origin, &landed.v)
                                : audio->SeekFileToSample(I8(c.asked), c.origin, &landed.v);
        ASSERT_EQ(hr, S_OK);
        const auto* s = d->Last(u"SeekStream");
        EXPECT_EQ(s->args[0].vt, VT_I8);
        EXPECT_EQ(s->args[0].llVal, c.bytes) << c.asked;
        EXPECT_EQ(s->args[1].lVal, c.origin);
        EXPECT_EQ(Quantity(landed.v), c.answer) << c.asked;
        SAFEARRAY* array = nullptr;
        ASSERT_EQ(audio->ReadFileSample(10, &array), S_OK);
        const std::vector<uint8_t> got = Take(array);
        EXPECT_EQ(Bytes(got, 18, 40), Bytes(d->pcm, d->nextFrame * 4 - 40, 40)) << c.asked;
    }
}

// At 44100 Hz and 16000 stored bytes a second a byte stands for 2.76
// frames: a seek by frame goes to the byte before it and the frames up to
// the one asked for are dropped from the next read.
TEST(WmaComponent, SeekByFrameLandsOnTheFrameAsked)
{
    Double d = NewWmaDouble(44100, 2, 44100);
    Audio audio = AudioHolding(d);
    ASSERT_EQ(audio->OpenFile(Name(WmaName()).Get()), S_OK);
    for (const int64_t frame : {int64_t(12345), int64_t(1), int64_t(2), int64_t(44099), int64_t(0)}) {
        Var landed;
        ASSERT_EQ(audio->SeekFileToSample(I8(frame), 3, &landed.v), S_OK);
        EXPECT_EQ(Quantity(landed.v), frame);
        EXPECT_EQ(d->Last(u"SeekStream")->args[0].llVal, frame * 16000 / 44100);
        SAFEARRAY* array = nullptr;
        ASSERT_EQ(audio->ReadFileSample(1, &array), S_OK);
        const std::vector<uint8_t> got = Take(array);
        EXPECT_EQ(Bytes(got, 18, 4), Bytes(d->pcm, frame * 4, 4)) << frame;
        ASSERT_EQ(audio->ReadFileSample(100, &array), S_OK);
        EXPECT_EQ(Bytes(Take(array), 18, 400), Bytes(d->pcm, frame * 4 + 4, 400)) << frame;
    }
    // A seek by stored bytes drops nothing.
    Var current;
    ASSERT_EQ(audio->SeekFileToSample(I8(12345), 3, &current.v), S_OK);
    ASSERT_EQ(audio->SeekFile(I8(4478), 3, &current.v), S_OK);
    SAFEARRAY* array = nullptr;
    ASSERT_EQ(audio->ReadFileSample(10, &array), S_OK);
    EXPECT_EQ(Bytes(Take(array), 18, 40), Bytes(d->pcm, d->FrameOfByte(4478) * 4, 40));
}

INSTANTIATE_TEST_SUITE_P(OutValue, WmaOutForms, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "ByReference" : "AsResult"; });

TEST(WmaComponent, ReadAndSeekFailuresAreReturned)
{
    using Step = std::function<HRESULT(vek::RorizIzud3*)>;
    struct Case {
        const char16_t* member;
        Step step;
    };
    const Case cases[] = {
        {u"ReadBlock",
         [](vek::RorizIzud3* a) {
             SAFEARRAY* array = nullptr;
             const HRESULT hr = a->ReadFile(100, &array);
             EXPECT_EQ(array, nullptr);
             SafeArrayDestroy(array);
             return hr;
         }},
        {u"ReadBlock",
         [](vek::RorizIzud3* a) {
             SAFEARRAY* array = nullptr;
             const HRESULT hr = a->ReadFileSample(100, &array);
             EXPECT_EQ(array, nullptr);
             SafeArrayDestroy(array);
             return hr;
         }},
        {u"SeekStream",
         [](vek::RorizIzud3* a) {
             Var current;
             return a->SeekFile(I4(8), 3, &current.v);
         }},
        {u"SeekStream",
         [](vek::RorizIzud3* a) {
             Var current;
             return a->SeekFileToSample(I4(8), 3, &current.v);
         }},
        {u"SeekStream",
         [](vek::RorizIzud3* a) {
             Var current;
             return a->SeekFileToMs(I4(8), 3, &current.v);
         }},
    };
    for (const Case& c : cases) {
        Double d = NewWmaDouble(8000, 2, 8000);
        Audio audio = AudioHolding(d);
        ASSERT_EQ(audio->OpenFile(Name(WmaName()).Get()), S_OK);
        d->Answer(c.member, kRefused);
        EXPECT_EQ(c.step(audio.Get()), kRefused);
        EXPECT_EQ(d->Count(c.member), 1);
    }
}

// What a faulty component answers is outside input: odd descriptions and
// arrays that are not self-describing byte arrays neither crash nor hang a
// read, and nothing but a plain byte array reaches the host.
TEST(WmaComponent, FaultyAnswersAreSurvived)
{
    using Answer = std::function<HRESULT(const std::vector<VARIANT>&, VARIANT*)>;
    auto arrayOf = [](std::vector<uint8_t> bytes, UINT dims, LONG lower) {
        return Answer([bytes, dims, lower](const std::vector<VARIANT>&, VARIANT* out) {
            SAFEARRAYBOUND bounds[2] = {{ULONG(bytes.size()), lower}, {1, 0}};
            out->vt = VT_ARRAY | VT_UI1;
            out->parray = SafeArrayCreate(VT_UI1, dims, bounds);
            if (!bytes.empty()) std::memcpy(out->parray->pvData, bytes.data(), bytes.size());
            return S_OK;
        });
    };
    std::vector<uint8_t> headOnly(18, 0), hugeExtra(30, 0), words(40, 7);
    headOnly[0] = 1;
    hugeExtra[16] = 0xFF;
    hugeExtra[17] = 0xFF;
    const Answer answers[] = {
        arrayOf({1, 2, 3}, 1, 0),  // shorter than a head
        arrayOf(headOnly, 1, 0),   // a head and no audio
        arrayOf(hugeExtra, 1, 0),  // a head claiming more than the array holds
        arrayOf(words, 2, 0),      // two dimensions
        arrayOf(words, 1, 5),      // not from 0
        [](const std::vector<VARIANT>&, VARIANT* out) {
            *out = vektest::TextVariant(u"not an array");
            return S_OK;
        },
        [](const std::vector<VARIANT>&, VARIANT*) { return S_OK; },  // nothing at all
    };
    for (size_t i = 0; i < std::size(answers); ++i) {
        Double d = NewWmaDouble(44100, 2, 44100);
        d->channels = 70000;  // beyond a 16-bit channel count
        d->sampleSize = 7;
        Audio audio = AudioHolding(d);
        ASSERT_EQ(audio->OpenFile(Name(WmaName()).Get()), S_OK) << i;
        d->OnMethod(u"ReadBlock", 1, VT_ARRAY | VT_UI1, answers[i]);
        SAFEARRAY* array = nullptr;
        ASSERT_EQ(audio->ReadFile(1000, &array), S_OK) << i;
        const std::span<const uint8_t> bytes = vek::BytesOf(array);
        if (array) {
            EXPECT_EQ(SafeArrayGetDim(array), 1u) << i;
            EXPECT_EQ(array->rgsabound[0].lLbound, 0) << i;
        }
        EXPECT_LE(bytes.size(), 40u) << i;
        SafeArrayDestroy(array);
        array = nullptr;
        EXPECT_EQ(audio->ReadFileSample(4410, &array), S_OK) << i;
        SafeArrayDestroy(array);
        EXPECT_LE(d->Count(u"ReadBlock"), 4) << i;
    }
}

// ---------------------------------------------------------------- creating, writing, closing

TEST(WmaComponent, CreateWriteAndCloseGoThroughTheComponent)
{
    Double d = NewWmaDouble(22050, 2, 0);
    Audio audio = AudioHolding(d);
    ASSERT_EQ(audio->SetFormatWMA(nullptr), S_OK);
    EXPECT_EQ(audio->OutputFamily(), vek::family::Wma);
    const std::string path = WmaName("out.wma");
    ASSERT_EQ(audio->CreateFile(Name(path).Get(), 1000), S_OK);
    EXPECT_EQ(TextArg(d->Last(u"CreateForWriting"), 0), Wide(path));
    const vek::StreamInfo& info = audio->Stream();
    EXPECT_EQ(info.FormatTag, 0x0161);
    EXPECT_EQ(info.Bitrate, 128.0);
    EXPECT_EQ(info.SampleRate, 22050);
    EXPECT_EQ(info.Channels, 2);
    EXPECT_EQ(info.SampleSize, 16);
    EXPECT_EQ(info.BlockAlign, 5945);
    EXPECT_EQ(info.ChannelsMask, 3);
    EXPECT_DOUBLE_EQ(info.CompressRate, 11.025);
    EXPECT_FALSE(info.FormatString.View().empty());
    EXPECT_NE(std::u16string(info.FormatString.View().substr(0, 5)), u"WMA: ");
    LONG status = 0;
    audio->get_Status(&status);
    EXPECT_EQ(status, 3);

    // Each array goes to the component unchanged; the counts are its own.
    const vek::WaveFormat pcm = vek::MakePcmFormat(22050, 2, 16);
    std::vector<uint8_t> block(pcm.Bytes().begin(), pcm.Bytes().begin() + 18);
    for (int i = 0; i < 2205 * 4; ++i)
        block.push_back(uint8_t(i * 3));
    for (int n = 1; n <= 2; ++n) {
        SAFEARRAY* array = ArrayOf(block);
        ASSERT_EQ(audio->WriteFile(array), S_OK);
        SafeArrayDestroy(array);
        EXPECT_EQ(d->Names().back(), u"GetOutputInfo");
        EXPECT_EQ(info.Samples, 2205 * n);
        EXPECT_EQ(info.Duration, 100 * n);
        // The component's stored bytes: 0.1 s at 16000 bytes a second.
        EXPECT_EQ(info.Size, 1600 * n);
        EXPECT_EQ(info.Position, 1600 * n);
    }
    EXPECT_EQ(d->Count(u"WriteBlock"), 2);
    EXPECT_EQ(Bytes(d->written, 0, int64_t(block.size()) - 18), Bytes(block, 18, int64_t(block.size()) - 18));
    ASSERT_EQ(audio->CloseFile(), S_OK);
    EXPECT_EQ(d->Count(u"CloseStream"), 1);
    EXPECT_FALSE(d->open);
    audio->get_Status(&status);
    EXPECT_EQ(status, 0);
    // Closing again asks nothing of the component.
    ASSERT_EQ(audio->CloseFile(), S_OK);
    EXPECT_EQ(d->Count(u"CloseStream"), 1);
}

TEST(WmaComponent, CreateEndsWithTheComponentsResult)
{
    for (const HRESULT answer : {kRefused, S_FALSE}) {
        Double d = NewWmaDouble();
        d->Answer(u"CreateForWriting", answer);
        Audio audio = AudioHolding(d);
        EXPECT_EQ(audio->CreateFile(Name(WmaName("refused.wma")).Get(), 1000), answer);
        EXPECT_EQ(d->Names(), (Names{u"SetRangeMode", u"CreateForWriting"}));
        LONG status = -1;
        audio->get_Status(&status);
        EXPECT_EQ(status, 0);
    }
}

TEST(WmaComponent, WriteFailureIsReturned)
{
    Double d = NewWmaDouble();
    Audio audio = AudioHolding(d);
    ASSERT_EQ(audio->CreateFile(Name(WmaName("w.wma")).Get(), 1000), S_OK);
    d->Answer(u"WriteBlock", kRefused);
    SAFEARRAY* array = ArrayOf(std::vector<uint8_t>(22, 0));
    EXPECT_EQ(audio->WriteFile(array), kRefused);
    SafeArrayDestroy(array);
}

// A close the component refuses is returned and leaves the object as it
// was; the next close succeeds.
TEST(WmaComponent, RefusedCloseKeepsTheObject)
{
    for (const bool created : {false, true}) {
        Double d = NewWmaDouble(8000, 1, 800);
        Audio audio = AudioHolding(d);
        const std::string path = WmaName("c.wma");
        if (created)
            ASSERT_EQ(audio->CreateFile(Name(path).Get(), 1000), S_OK);
        else
            ASSERT_EQ(audio->OpenFile(Name(path).Get()), S_OK);
        const int64_t samples = audio->Stream().Samples;
        d->Answer(u"CloseStream", kRefused);
        EXPECT_EQ(audio->CloseFile(), kRefused);
        LONG status = 0;
        audio->get_Status(&status);
        EXPECT_EQ(status, created ? 3 : 1);
        EXPECT_EQ(audio->Stream().Samples, samples);
        EXPECT_EQ(audio->Access(), vek::access::WmaComponent);
        // Opening another file closes first, and fails the same way.
        EXPECT_EQ(audio->OpenFile(Name(path).Get()), kRefused);
        d->Answer(u"CloseStream", S_OK);
        EXPECT_EQ(audio->CloseFile(), S_OK);
        audio->get_Status(&status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(d->Count(u"CloseStream"), 3);
    }
}

// A component the host lets go while a file is being written still
// finishes that file at the close.
TEST(WmaComponent, ReleasedComponentStillFinishesItsStream)
{
    Double d = NewWmaDouble();
    Audio audio = AudioHolding(d);
    ASSERT_EQ(audio->CreateFile(Name(WmaName("let-go.wma")).Get(), 1000), S_OK);
    ASSERT_EQ(audio->put_wmaFormatEnabled(VARIANT_FALSE), S_OK);
    EXPECT_FALSE(audio->WmaComponentHeld());
    SAFEARRAY* array = ArrayOf(std::vector<uint8_t>(18 + 400, 1));
    EXPECT_EQ(audio->WriteFile(array), S_OK);
    SafeArrayDestroy(array);
    EXPECT_EQ(d->Count(u"WriteBlock"), 1);
    ASSERT_EQ(audio->CloseFile(), S_OK);
    EXPECT_EQ(d->Count(u"CloseStream"), 1);
    EXPECT_FALSE(d->open);
}

// Passed-on parameters reach the component after the write converter has
// taken them.
TEST(WmaComponent, ParametersReachTheComponentAfterTheConverter)
{
    Double d = NewWmaDouble();
    Audio audio = AudioHolding(d);
    IFormatConverter* converter = audio->WriteConverter();
    LONG seenByConverter = -1;
    d->OnMethod(u"SetParam", 2, VT_EMPTY, [&](const std::vector<VARIANT>& in, VARIANT*) {
        Var stored;
        converter->GetParam(in[0].bstrVal, &stored.v);
        seenByConverter = stored.v.lVal;
        return S_OK;
    });
    ASSERT_EQ(audio->SetAdditionalParam(Name("DitheringType").Get(), I4(3)), S_OK);
    const auto* call = d->Last(u"SetParam");
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(TextArg(call, 0), u"DitheringType");
    EXPECT_EQ(call->args[1].lVal, 3);
    EXPECT_EQ(seenByConverter, 3);
}

}  // namespace
