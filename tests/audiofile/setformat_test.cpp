// Output format selection: what each SetFormat... member hands the write
// converter, the family and headerless settings it keeps, the description
// the AudioInfo shows, and the dispatch path with the interface's defaults.
#include "media.h"
#include "wma_file_double.h"

#include <cstring>
#include <functional>
#include <optional>

using namespace audiotest;

namespace {

using Audio = vekcom::ComPtr<vek::RorizIzud3>;

// The length comes from SysStringLen, so embedded zero characters survive. A null BSTR and an
// empty one both give an empty string, and the caller still owns text.
std::u16string Text(BSTR text) { return text ? std::u16string(text, SysStringLen(text)) : std::u16string(); }

// The AudioInfo's format string; nullopt when it is null.
std::optional<std::u16string> ShownFormat(vek::RorizIzud3* audio)
{
    vekcom::ComPtr<IAudioInfo> info;
    EXPECT_EQ(audio->get_AudioInfo(info.Put()), S_OK);
    BSTR text = nullptr;
    EXPECT_EQ(info->get_FormatString(&text), S_OK);
    // Null is kept apart from empty, so comparing the result before and after a call also notices
    // a description that appears or vanishes.
    if (!text) return std::nullopt;
    std::u16string out = Text(text);
    SysFreeString(text);
    return out;
}

// The write converter's own description of its selection.
std::u16string ConverterText(vek::RorizIzud3* audio)
{
    BSTR text = nullptr;
    // This asks the converter directly and bypasses the AudioInfo, so the text lacks prefixes such
    // as "RAW: ". Tests build the expected AudioInfo string as prefix plus this text.
    EXPECT_EQ(audio->WriteConverter()->GetFormatString(&text), S_OK);
    std::u16string out = Text(text);
    SysFreeString(text);
    return out;
}

// Cuts each UTF-16 unit to one char, which keeps ASCII intact. That is enough for member names and
// failure messages, and no expectation compares its result.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// Invokes name on the object's IDispatch with arguments in natural order.
HRESULT CallByName(vek::RorizIzud3* audio, const char16_t* name, std::vector<VARIANT> args = {},
                   EXCEPINFO* excep = nullptr)
{
    vekcom::ComPtr<IDispatch> dispatch;
    EXPECT_EQ(static_cast<IRorizIzud3*>(audio)->QueryInterface(IID_IDispatch, dispatch.PutVoid()), S_OK);
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    DISPID id = DISPID_UNKNOWN;
    // EXPECT is used because gtest's ASSERT macros return void and so don't compile in a function
    // that returns a value. A failed lookup is recorded and the call continues.
    EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK) << Narrow(name);
    // IDispatch expects arguments last to first, so {44100, 1000, 2} is sent as 2, 1000, 44100. An
    // empty list gives a null pointer and a count of 0, which leaves the callee to supply the
    // defaults.
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, UINT(reversed.size()), 0};
    Var result;
    // The arguments are passed as plain copies and not cleared here, so a caller that puts an
    // interface pointer or string in one keeps the duty to release it.
    return dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result.v, excep, nullptr);
}

// SysFreeString accepts null, so this also works on a structure that Invoke did not fill. The
// reset at the end lets the structure be reused or freed again without a double free.
void FreeExcep(EXCEPINFO& excep)
{
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrHelpFile);
    excep = EXCEPINFO{};
}

// Compares field by field. A field added to HeaderlessSettings must be added here too, or the
// tests will stop noticing when a member changes it by mistake.
bool SameHeaderless(const vek::HeaderlessSettings& a, const vek::HeaderlessSettings& b)
{
    return a.amrKind == b.amrKind && a.rawType == b.rawType && a.rawSampleRate == b.rawSampleRate &&
           a.rawChannels == b.rawChannels && a.rawSampleSize == b.rawSampleSize &&
           a.g726SampleRate == b.g726SampleRate && a.g726CodeSize == b.g726CodeSize &&
           a.g723SampleRate == b.g723SampleRate && a.g723CodeSize == b.g723CodeSize &&
           a.g721SampleRate == b.g721SampleRate && a.g729SampleRate == b.g729SampleRate &&
           a.voxSampleRate == b.voxSampleRate && a.aifcType == b.aifcType && a.aifcSampleRate == b.aifcSampleRate &&
           a.aifcChannels == b.aifcChannels && a.aifcSampleSize == b.aifcSampleSize;
}

// Compares the complete byte sequences, so a difference beyond the tag, rate or channels counts as
// well.
bool SameRecord(const vek::WaveFormat& a, const vek::WaveFormat& b) { return a.Bytes() == b.Bytes(); }

// Resolves the ProgID through the registry that the test environment fills, then creates the
// object in-process. A failure is recorded without ending the test, so the pointer can come back
// null; tests that fill in a record assert on it first.
template <class I>
vekcom::ComPtr<I> NewFormatObject(const char16_t* progId)
{
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(progId, &clsid), S_OK) << Narrow(progId);
    vekcom::ComPtr<I> object;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, vekcom::IidOf<I>(), object.PutVoid()), S_OK);
    return object;
}

// A choice made first, so that every member's own family shows as a change.
void Prime(vek::RorizIzud3* audio, vek::FamilyCode avoid)
{
    // VOX is the usual starting point; G.721 replaces it just when the member under test selects
    // VOX itself, because a VOX to VOX change would be invisible.
    if (avoid == vek::family::Vox)
        ASSERT_EQ(audio->SetFormatG721(8000), S_OK);
    else
        ASSERT_EQ(audio->SetFormatVOX(8000), S_OK);
}

// One table row: how to make the same choice by name and through the vtable, and what must be true
// of the object afterwards.
struct Member {
    // Looked up with GetIDsOfNames for the dispatch call, and also used as the trace label.
    const char16_t* name;
    // The vtable call with the interface's default arguments.
    std::function<HRESULT(vek::RorizIzud3*)> withDefaults;
    // The family afterwards; nullopt: the previous family stays.
    std::optional<vek::FamilyCode> family;
    // Text the AudioInfo puts before the converter's description; empty where that description is
    // shown unchanged.
    const char16_t* prefix;
    // The converter has no encoder for the choice: the call fails.
    bool refused = false;
};

// Every member taking plain values, with the interface's defaults.
const std::vector<Member>& Members()
{
    using A = vek::RorizIzud3*;
    namespace f = vek::family;
    // The arguments spelled out here must match the interface's declared defaults, because the
    // by-name call sends none and the two results are compared. SetFormatAMR has a test of its
    // own, where acceptance of its default mode is left open.
    static const std::vector<Member> members{
        {u"SetFormatPCM", [](A a) { return a->SetFormatPCM(8000, 1, 16, 0); }, f::Pcm, u""},
        {u"SetFormatGSM", [](A a) { return a->SetFormatGSM(8000); }, f::Gsm610, u""},
        {u"SetFormatMSADPCM", [](A a) { return a->SetFormatMSADPCM(44100, 2); }, f::MsAdpcm, u""},
        {u"SetFormatIMAADPCM", [](A a) { return a->SetFormatIMAADPCM(44100, 2, 1); }, f::ImaAdpcm, u""},
        {u"SetFormatALAW", [](A a) { return a->SetFormatALAW(8000, 1); }, f::ALaw, u""},
        {u"SetFormatULAW", [](A a) { return a->SetFormatULAW(8000, 1); }, f::MuLaw, u""},
        {u"SetFormatDSP", [](A a) { return a->SetFormatDSP(); }, std::nullopt, u"", true},
        {u"SetFormatOggVorbis", [](A a) { return a->SetFormatOggVorbis(44100, 2, 128, 0, 0, -1); }, f::OggVorbis, u""},
        {u"SetFormatG721", [](A a) { return a->SetFormatG721(8000); }, f::G721, u""},
        {u"SetFormatG723", [](A a) { return a->SetFormatG723(8000, 3); }, f::G723, u""},
        {u"SetFormatG726", [](A a) { return a->SetFormatG726(8000, 4); }, f::G726, u""},
        {u"SetFormatG729", [](A a) { return a->SetFormatG729(8000); }, f::G729, u""},
        {u"SetFormatVOX", [](A a) { return a->SetFormatVOX(8000); }, f::Vox, u""},
        {u"SetFormatMP2", [](A a) { return a->SetFormatMP2(44100, 128, 2); }, f::MpegLayer12, u""},
        {u"SetFormatMP3", [](A a) { return a->SetFormatMP3(44100, 128, 2); }, f::MpegLayer3, u""},
        {u"SetFormatMPC", [](A a) { return a->SetFormatMPC(44100, 2, 5.0f); }, f::Musepack, u""},
        // The compressed raw member keeps the family of the earlier choice.
        {u"SetFormatCompressedRAW", [](A a) { return a->SetFormatCompressedRAW(1, 44100, 2); }, std::nullopt, u"RAW: "},
        // Its default type 1 is mu-law, a generic codec choice.
        {u"SetFormatCompressedAIFC", [](A a) { return a->SetFormatCompressedAIFC(1, 44100, 2); }, f::Generic,
         u"AIFC: "},
        {u"SetFormatUncompressedRAW", [](A a) { return a->SetFormatUncompressedRAW(44100, 2, 16, 0, 1); }, f::Generic,
         u"RAW: "},
        {u"SetFormatUncompressedAIFC", [](A a) { return a->SetFormatUncompressedAIFC(44100, 2, 16, 0, 1); }, f::Pcm,
         u"AIFC: "},
        {u"SetFormatAC3", [](A a) { return a->SetFormatAC3(44100, 192, 2, 0); }, f::Ac3, u""},
    };
    return members;
}

TEST(SetFormat, EachMemberThroughTheTableAndByNameWithItsDefaults)
{
    for (const Member& m : Members()) {
        SCOPED_TRACE(Narrow(m.name));
        // Two separate objects take the same choice by the two routes, so neither call can hide
        // behind state left by the other.
        Audio direct = NewAudioFile(), byName = NewAudioFile();
        // Repeats the rule in Prime. The assertion on OutputFamily below keeps the two in step and
        // also catches a failed Prime, since an ASSERT inside a helper leaves just that helper.
        const vek::FamilyCode primed = m.family == vek::family::Vox ? vek::family::G721 : vek::family::Vox;
        Prime(direct.Get(), m.family.value_or(0));
        Prime(byName.Get(), m.family.value_or(0));
        // Error information belongs to the thread and outlives a call. Clearing it here means that
        // any text read after the direct call was left by that call.
        SetErrorInfo(0, nullptr);
        ASSERT_EQ(direct->OutputFamily(), primed);
        const std::optional<std::u16string> before = ShownFormat(direct.Get());

        const HRESULT hr = m.withDefaults(direct.Get());
        // Read before the dispatch call, which may set or consume the thread's error information
        // itself.
        const std::u16string why = TakeErrorText();
        EXCEPINFO excep{};
        const HRESULT dispatched = CallByName(byName.Get(), m.name, {}, &excep);
        if (!m.refused) {
            ASSERT_EQ(hr, S_OK);
            ASSERT_EQ(dispatched, S_OK);
            EXPECT_EQ(direct->OutputFamily(), m.family.value_or(primed));
            // The description is the converter's, behind the member's prefix.
            EXPECT_EQ(ShownFormat(direct.Get()), m.prefix + ConverterText(direct.Get()));
            // For a row without a family, such as SetFormatCompressedRAW, the family check cannot
            // show that anything happened; the changed description does.
            EXPECT_NE(ShownFormat(direct.Get()), before);
        } else {
            EXPECT_TRUE(FAILED(hr));
            EXPECT_FALSE(why.empty()) << "the converter's error information reaches the caller";
            // Invoke reports a failing member as DISP_E_EXCEPTION and carries the member's own
            // HRESULT in scode and its text in bstrDescription. Both must equal what the vtable
            // call produced.
            EXPECT_EQ(dispatched, DISP_E_EXCEPTION);
            EXPECT_EQ(excep.scode, hr);
            EXPECT_EQ(Text(excep.bstrDescription), why);
            EXPECT_EQ(direct->OutputFamily(), primed);
            EXPECT_EQ(ShownFormat(direct.Get()), before);
        }
        FreeExcep(excep);
        // The dispatch path with no arguments made the same choice as the
        // table with the defaults spelled out.
        EXPECT_EQ(byName->OutputFamily(), direct->OutputFamily());
        EXPECT_EQ(ShownFormat(byName.Get()), ShownFormat(direct.Get()));
        EXPECT_TRUE(SameHeaderless(byName->Headerless(), direct->Headerless()));
        EXPECT_TRUE(SameRecord(byName->OutputFormat(), direct->OutputFormat()));
    }
}

TEST(SetFormat, DescriptionsAndRecordsOfTheChoice)
{
    Audio audio = NewAudioFile();
    // A fresh object's choice is 44100 Hz stereo 16-bit PCM, and its format
    // string describes it.
    EXPECT_EQ(ConverterText(audio.Get()), u"PCM: 44100 Hz,  Stereo, 1411.20 kbps; 16 bits, ");
    EXPECT_EQ(ShownFormat(audio.Get()), ConverterText(audio.Get()));

    ASSERT_EQ(audio->SetFormatMP3(44100, 128, 2), S_OK);
    const std::u16string mp3 = ShownFormat(audio.Get()).value_or(u"");
    // Just the layer name and the bit rate are pinned, so the converter may word the rest of its
    // MP3 description as it likes.
    EXPECT_NE(mp3.find(u"layer-3"), std::u16string::npos) << Narrow(mp3);
    EXPECT_NE(mp3.find(u"128.00 kbps"), std::u16string::npos) << Narrow(mp3);
    EXPECT_EQ(audio->OutputFormat().FormatTag(), 0x55);
    EXPECT_EQ(audio->OutputFormat().SampleRate(), 44100u);

    ASSERT_EQ(audio->SetFormatPCM(22050, 1, 8, 0), S_OK);
    // The rate in the text is sample rate times channels times bits: 22050 * 1 * 8 = 176400 bits
    // per second, shown as 176.40 kbps. The fresh object's 44100 * 2 * 16 gives 1411.20 in the
    // same way.
    EXPECT_EQ(ShownFormat(audio.Get()), u"PCM: 22050 Hz,  Mono, 176.40 kbps; 8 bits, ");
    EXPECT_EQ(audio->OutputFormat().Bytes(), vek::MakePcmFormat(22050, 1, 8).Bytes());

    // The type numbers of the raw and AIFC members differ: type 1 is A-law here, while type 1 of
    // SetFormatCompressedAIFC is mu-law.
    ASSERT_EQ(audio->SetFormatCompressedRAW(1, 8000, 1), S_OK);
    EXPECT_EQ(ShownFormat(audio.Get()), u"RAW: " + ConverterText(audio.Get()));
    EXPECT_EQ(audio->OutputFormat().FormatTag(), 6);  // A-law
    EXPECT_EQ(audio->OutputFamily(), vek::family::Pcm) << "kept from the previous choice";

    // Unlike the raw member just above, this one does move the family, here from Pcm to Gsm610.
    ASSERT_EQ(audio->SetFormatCompressedAIFC(2, 8000, 1), S_OK);
    EXPECT_EQ(ShownFormat(audio.Get()), u"AIFC: " + ConverterText(audio.Get()));
    EXPECT_EQ(audio->OutputFormat().FormatTag(), 0x31);  // GSM 6.10
    EXPECT_EQ(audio->OutputFamily(), vek::family::Gsm610);

    // While a file is open the AudioInfo shows the chosen output.
    ASSERT_EQ(audio->OpenFile(Name(Pcm16Stereo()).Get()), S_OK);
    ASSERT_EQ(audio->SetFormatMP3(44100, 128, 2), S_OK);
    // The string equals the one recorded earlier with no file open, so opening a file changes
    // neither the choice nor its wording.
    EXPECT_EQ(ShownFormat(audio.Get()), mp3);
    LONG status = 0;
    audio->get_Status(&status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(audio->Stream().SampleRate, 44100) << "the rest of the description is the file's";
    EXPECT_EQ(audio->CloseFile(), S_OK);
}

// Headerless settings are stored before the converter is asked, so they
// stand even when it refuses the choice.
TEST(SetFormat, HeaderlessSettings)
{
    // One member call and the edits it should make to the settings of a fresh object.
    struct Case {
        const char* what;
        std::function<HRESULT(vek::RorizIzud3*)> call;
        // Receives a copy of the fresh settings and changes just the fields the member owns.
        // Comparing the whole structure then also proves that the remaining fields were left
        // alone.
        std::function<void(vek::HeaderlessSettings&)> expect;
    };
    const Case cases[] = {
        {"G.721", [](auto a) { return a->SetFormatG721(11025); }, [](auto& h) { h.g721SampleRate = 11025; }},
        {"G.723", [](auto a) { return a->SetFormatG723(16000, 5); },
         [](auto& h) {
             h.g723SampleRate = 16000;
             h.g723CodeSize = 5;
         }},
        {"G.726", [](auto a) { return a->SetFormatG726(11025, 2); },
         [](auto& h) {
             h.g726SampleRate = 11025;
             h.g726CodeSize = 2;
         }},
        {"G.729", [](auto a) { return a->SetFormatG729(16000); }, [](auto& h) { h.g729SampleRate = 16000; }},
        {"VOX", [](auto a) { return a->SetFormatVOX(6000); }, [](auto& h) { h.voxSampleRate = 6000; }},
        {"AMR narrow", [](auto a) { return a->SetFormatAMR(12000, 7); }, [](auto& h) { h.amrKind = 1; }},
        {"AMR wide", [](auto a) { return a->SetFormatAMR(16000, 8); }, [](auto& h) { h.amrKind = 2; }},
        {"raw PCM", [](auto a) { return a->SetFormatUncompressedRAW(22050, 1, 24, 4, 0); },
         [](auto& h) {
             // The sample rate, channels and size are stored as passed. The last two arguments, 4
             // and 0, add no further headerless field.
             h.rawType = 1;
             h.rawSampleRate = 22050;
             h.rawChannels = 1;
             h.rawSampleSize = 24;
         }},
        {"raw IMA platform 1", [](auto a) { return a->SetFormatCompressedRAW(6, 22050, 1); },
         [](auto& h) {
             // The stored type is not the argument: type 6 becomes 7. This member takes no sample
             // size, and 16 is recorded in its place.
             h.rawType = 7;
             h.rawSampleRate = 22050;
             h.rawChannels = 1;
             h.rawSampleSize = 16;
         }},
        {"raw unknown type", [](auto a) { return a->SetFormatCompressedRAW(0, 8000, 1); },
         [](auto& h) {
             // An unknown type falls back to 1, the same value the raw PCM case stores, while the
             // rate and channels are still taken from the call.
             h.rawType = 1;
             h.rawSampleRate = 8000;
             h.rawChannels = 1;
             h.rawSampleSize = 16;
         }},
        {"AIFC PCM", [](auto a) { return a->SetFormatUncompressedAIFC(48000, 1, 24, 0, 0); },
         [](auto& h) {
             // The AIFC members write the aifc fields and leave the raw ones at their fresh
             // values, so the two groups can be set independently.
             h.aifcType = 1;
             h.aifcSampleRate = 48000;
             h.aifcChannels = 1;
             h.aifcSampleSize = 24;
         }},
        {"AIFC IMA", [](auto a) { return a->SetFormatCompressedAIFC(3, 22050, 2); },
         [](auto& h) {
             // As with the raw types, the stored number is one above the argument: 3 becomes 4.
             h.aifcType = 4;
             h.aifcSampleRate = 22050;
             h.aifcChannels = 2;
             h.aifcSampleSize = 16;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Audio audio = NewAudioFile();
        // Copied before the call, so the expectation starts from the object's own initial values
        // and the test need not repeat them.
        vek::HeaderlessSettings expected = audio->Headerless();
        c.expect(expected);
        // The result is dropped on purpose: some of these choices may be refused, and the settings
        // must be stored either way. Clearing the error information afterwards keeps a refusal
        // from leaking into a later check.
        c.call(audio.Get());
        SetErrorInfo(0, nullptr);
        EXPECT_TRUE(SameHeaderless(audio->Headerless(), expected));
    }
    // Members without headerless settings leave them alone.
    Audio audio = NewAudioFile();
    const vek::HeaderlessSettings fresh = audio->Headerless();
    // One member with no headerless counterpart and one that names a codec the raw settings could
    // also describe; neither may touch them.
    ASSERT_EQ(audio->SetFormatMP3(44100, 128, 2), S_OK);
    ASSERT_EQ(audio->SetFormatALAW(8000, 1), S_OK);
    EXPECT_TRUE(SameHeaderless(audio->Headerless(), fresh));
}

TEST(SetFormat, AmrKindFollowsTheRate)
{
    Audio audio = NewAudioFile();
    ASSERT_EQ(audio->SetFormatAMR(16000, 8), S_OK);
    // Kind 2 goes with 16000 Hz. Kind 1 goes with 8000 Hz here and with 12000 Hz in the case list
    // of the previous test.
    EXPECT_EQ(audio->Headerless().amrKind, 2);
    EXPECT_EQ(audio->OutputFamily(), vek::family::Amr);
    EXPECT_EQ(ShownFormat(audio.Get()), ConverterText(audio.Get()));
    ASSERT_EQ(audio->SetFormatAMR(8000, 7), S_OK);
    EXPECT_EQ(audio->Headerless().amrKind, 1);
    // The interface's default mode (8) is the converter's to accept or
    // refuse for narrow band; the table and the dispatch path agree.
    Audio byName = NewAudioFile();
    // This object already holds an AMR choice while byName is fresh, so just the outcome and the
    // error code are compared, not the descriptions.
    const HRESULT direct = audio->SetFormatAMR(8000, 8);
    EXCEPINFO excep{};
    const HRESULT dispatched = CallByName(byName.Get(), u"SetFormatAMR", {}, &excep);
    EXPECT_EQ(SUCCEEDED(dispatched), SUCCEEDED(direct));
    if (FAILED(direct)) {
        EXPECT_EQ(excep.scode, direct);
    }
    FreeExcep(excep);
    SetErrorInfo(0, nullptr);
    // Holds whether or not the mode was accepted, because the kind is stored first. It also shows
    // that the interface's default rate is a narrow band one.
    EXPECT_EQ(byName->Headerless().amrKind, 1);
}

// A refused choice returns the converter's failure with its error
// information; the family and the description stay those of the earlier
// choice.
TEST(SetFormat, ConverterFailureKeepsThePreviousChoice)
{
    Audio audio = NewAudioFile();
    ASSERT_EQ(audio->SetFormatULAW(8000, 1), S_OK);
    const std::optional<std::u16string> before = ShownFormat(audio.Get());
    // Held by value, so the later comparison is against the record as it was before the refused
    // calls.
    const vek::WaveFormat record = audio->OutputFormat();
    SetErrorInfo(0, nullptr);

    // The rate and channel count are the ones accepted elsewhere; the bit rate is what gets
    // refused, as Layer III tops out at 320 kbps.
    const HRESULT hr = audio->SetFormatMP3(44100, 1000, 2);
    EXPECT_TRUE(FAILED(hr));
    const std::u16string why = TakeErrorText();
    // The text must name the member that failed, so a caller can tell which choice was refused.
    EXPECT_NE(why.find(u"SetFormatMP3"), std::u16string::npos) << Narrow(why);
    EXPECT_EQ(audio->OutputFamily(), vek::family::MuLaw);
    EXPECT_EQ(ShownFormat(audio.Get()), before);
    EXPECT_TRUE(SameRecord(audio->OutputFormat(), record));

    // Through IDispatch the same failure arrives as the exception's code.
    EXCEPINFO excep{};
    // Repeats the refused call on the same object, which also shows that the first failure left it
    // able to take and report another.
    EXPECT_EQ(CallByName(audio.Get(), u"SetFormatMP3", {I4(44100), I4(1000), I4(2)}, &excep), DISP_E_EXCEPTION);
    EXPECT_EQ(excep.scode, hr);
    EXPECT_NE(Text(excep.bstrDescription).find(u"SetFormatMP3"), std::u16string::npos);
    FreeExcep(excep);

    // A refused AC-3 layout or G.726 code size: the same.
    EXPECT_TRUE(FAILED(audio->SetFormatAC3(44100, 192, 2, 0x3F)));
    // Code size 9 is refused, yet the next line finds it in the headerless settings. Those are the
    // one part that a refused choice does change; family and description still belong to the
    // mu-law choice.
    EXPECT_TRUE(FAILED(audio->SetFormatG726(8000, 9)));
    EXPECT_EQ(audio->Headerless().g726CodeSize, 9);
    EXPECT_EQ(audio->OutputFamily(), vek::family::MuLaw);
    EXPECT_EQ(ShownFormat(audio.Get()), before);
    SetErrorInfo(0, nullptr);
}

TEST(SetFormat, Ac3MaskAlsoReachesTheConverterAsAParameter)
{
    Audio audio = NewAudioFile();
    ASSERT_EQ(audio->SetFormatAC3(48000, 384, 6, 0x3F), S_OK);
    Var mask;
    // Held in a named variable because GetParam takes the raw string pointer, which has to stay
    // valid during the call.
    vek::Bstr name = Name("Ac3ChannelsMask");
    ASSERT_EQ(audio->WriteConverter()->GetParam(name.Get(), &mask.v), S_OK);
    EXPECT_EQ(mask.v.vt, VT_I4);
    // 0x3F has six bits set, matching the 6 channels requested. The same mask with 2 channels is
    // refused in the previous test.
    EXPECT_EQ(mask.v.lVal, 0x3F);
    EXPECT_EQ(audio->OutputFamily(), vek::family::Ac3);
}

// The raw settings are what the next open of a headerless file reads it with.
TEST(SetFormat, RawAndG726SettingsGovernTheNextOpen)
{
    Audio audio = NewAudioFile();
    ASSERT_EQ(audio->SetFormatCompressedRAW(1, 8000, 1), S_OK);
    ASSERT_EQ(audio->OpenFile(Name(WriteFileBytes("alaw.raw", std::vector<uint8_t>(8000, 0xD5))).Get()), S_OK);
    // A reference to the object's own description, so its values are read before CloseFile is
    // called.
    const vek::StreamInfo& info = audio->Stream();
    EXPECT_EQ(info.FormatTag, 6);
    EXPECT_EQ(info.SampleRate, 8000);
    EXPECT_EQ(info.Channels, 1);
    // Mono A-law uses one byte per sample, so the 8000 bytes are 8000 samples. At 8000 Hz that
    // makes the duration 1000 milliseconds.
    EXPECT_EQ(info.Samples, 8000);
    EXPECT_EQ(info.Duration, 1000);
    // Searching backwards from position 0 can match just at the start, which makes this a prefix
    // test.
    EXPECT_EQ(ShownFormat(audio.Get()).value_or(u"").rfind(u"RAW: ", 0), 0u);
    ASSERT_EQ(audio->CloseFile(), S_OK);

    // 2-bit G.726: 2000 bytes hold one second at 8000 Hz.
    ASSERT_EQ(audio->SetFormatG726(8000, 2), S_OK);
    ASSERT_EQ(audio->OpenFile(Name(WriteFileBytes("speech.g726", std::vector<uint8_t>(2000, 0x55))).Get()), S_OK);
    EXPECT_EQ(audio->Stream().SampleRate, 8000);
    // 2000 bytes * 8 / 2 bits per code = 8000 samples. Had the code size of an earlier choice been
    // used, this count would differ.
    EXPECT_EQ(audio->Stream().Samples, 8000);
    EXPECT_EQ(audio->SourceFormat().BitsPerSample(), 2);
    ASSERT_EQ(audio->CloseFile(), S_OK);
}

TEST(SetFormatAudio, DispatchesByTheInterfaceOffered)
{
    // A full format record: 8000 Hz mono A-law.
    auto record = NewFormatObject<IAudioFormat>(u"VekFormatSettings.AudioFormat.1");
    ASSERT_TRUE(record);
    ASSERT_EQ(record->put_FormatTag(6), S_OK);
    ASSERT_EQ(record->put_Channels(1), S_OK);
    ASSERT_EQ(record->put_SampleRate(8000), S_OK);
    ASSERT_EQ(record->put_SampleSize(8), S_OK);
    // The fields are set one by one and must agree with each other: 1 channel * 8 bits is 1 byte
    // per block, and 8000 blocks per second give 8000 bytes per second.
    ASSERT_EQ(record->put_BlockAlign(1), S_OK);
    ASSERT_EQ(record->put_AvgBytesPerSec(8000), S_OK);
    Audio audio = NewAudioFile();
    ASSERT_EQ(audio->SetFormatAudio(record.Get()), S_OK);
    // A-law given as a full record counts as Generic, whereas SetFormatALAW selects the ALaw
    // family for the same tag.
    EXPECT_EQ(audio->OutputFamily(), vek::family::Generic);
    EXPECT_EQ(audio->OutputFormat().FormatTag(), 6);
    EXPECT_EQ(audio->OutputFormat().SampleRate(), 8000u);
    EXPECT_EQ(ShownFormat(audio.Get()), ConverterText(audio.Get()));

    // MP3 and AAC settings objects take the way of their own members.
    auto mp3 = NewFormatObject<IAudioFormatMP3>(u"VekFormatSettings.AudioFormatMP3.1");
    auto aac = NewFormatObject<IAudioFormatAAC>(u"VekFormatSettings.AudioFormatAAC.1");
    ASSERT_TRUE(mp3 && aac);
    // The settings object is passed with its initial values, and the same object goes to
    // SetFormatMP3Ex below. Any difference between the two results would therefore come from the
    // route taken.
    ASSERT_EQ(audio->SetFormatAudio(mp3.Get()), S_OK);
    EXPECT_EQ(audio->OutputFamily(), vek::family::MpegLayer3);
    const std::optional<std::u16string> viaAudio = ShownFormat(audio.Get());
    Audio other = NewAudioFile();
    ASSERT_EQ(other->SetFormatMP3Ex(mp3.Get()), S_OK);
    EXPECT_EQ(ShownFormat(other.Get()), viaAudio);
    EXPECT_TRUE(SameRecord(other->OutputFormat(), audio->OutputFormat()));

    ASSERT_EQ(audio->SetFormatAudio(aac.Get()), S_OK);
    EXPECT_EQ(audio->OutputFamily(), vek::family::Aac);
    ASSERT_EQ(other->SetFormatAAC(aac.Get()), S_OK);
    EXPECT_EQ(other->OutputFamily(), vek::family::Aac);
    EXPECT_EQ(ShownFormat(other.Get()), ShownFormat(audio.Get()));
    EXPECT_EQ(audio->OutputFormat().FormatTag(), 0xA106);

    // Through IDispatch as well.
    Var arg;
    arg.v.vt = VT_DISPATCH;
    arg.v.pdispVal = record.Get();
    // A VT_DISPATCH variant owns a reference under COM rules, so arg needs one besides the
    // reference record holds. The copy given to CallByName just borrows it.
    record->AddRef();
    ASSERT_EQ(CallByName(audio.Get(), u"SetFormatAudio", {arg.v}), S_OK);
    EXPECT_EQ(audio->OutputFamily(), vek::family::Generic);
}

TEST(SetFormatAudio, AnObjectOfferingNoneChangesNothing)
{
    Audio audio = NewAudioFile();
    ASSERT_EQ(audio->SetFormatMP2(48000, 192, 2), S_OK);
    const std::optional<std::u16string> before = ShownFormat(audio.Get());
    const std::u16string converterBefore = ConverterText(audio.Get());
    const vek::WaveFormat record = audio->OutputFormat();
    // The AudioInfo object and a WMA settings object are neither of the three.
    vekcom::ComPtr<IAudioInfo> info;
    ASSERT_EQ(audio->get_AudioInfo(info.Put()), S_OK);
    auto wma = NewFormatObject<IAudioFormatWMA>(u"VekFormatSettings.AudioFormatWMA.1");
    for (IUnknown* object :
         {static_cast<IUnknown*>(info.Get()), static_cast<IUnknown*>(wma.Get()), static_cast<IUnknown*>(nullptr)}) {
        // The call succeeds even though the object, or null, is ignored, so a caller cannot learn
        // from the result whether a format was chosen.
        EXPECT_EQ(audio->SetFormatAudio(object), S_OK);
        EXPECT_EQ(audio->OutputFamily(), vek::family::MpegLayer12);
        EXPECT_EQ(ShownFormat(audio.Get()), before);
        // The converter is checked as well as the AudioInfo, since a changed selection behind an
        // unchanged description would otherwise go unseen.
        EXPECT_EQ(ConverterText(audio.Get()), converterBefore);
        EXPECT_TRUE(SameRecord(audio->OutputFormat(), record));
    }
}

TEST(SetFormatAudio, RefusedRecordIsReturned)
{
    auto record = NewFormatObject<IAudioFormat>(u"VekFormatSettings.AudioFormat.1");
    ASSERT_TRUE(record);
    // A tag the converter has no encoder for.
    ASSERT_EQ(record->put_FormatTag(0x1234), S_OK);
    ASSERT_EQ(record->put_Channels(1), S_OK);
    ASSERT_EQ(record->put_SampleRate(8000), S_OK);
    Audio audio = NewAudioFile();
    ASSERT_EQ(audio->SetFormatGSM(8000), S_OK);
    // Cleared so that the text found after the call must come from the refused record.
    SetErrorInfo(0, nullptr);
    EXPECT_TRUE(FAILED(audio->SetFormatAudio(record.Get())));
    EXPECT_FALSE(TakeErrorText().empty());
    EXPECT_EQ(audio->OutputFamily(), vek::family::Gsm610);
}

TEST(SetFormatWMA, WithoutTheComponentNothingChanges)
{
    Audio audio = NewAudioFile();
    ASSERT_EQ(audio->put_wmaFormatEnabled(VARIANT_TRUE), S_OK);  // none is installed
    // A precondition: with a component held, the calls below would reach it and the test would
    // prove nothing about its absence.
    ASSERT_FALSE(audio->WmaComponentHeld());
    ASSERT_EQ(audio->SetFormatOggVorbis(44100, 2, 128, 0, 0, -1), S_OK);
    const std::optional<std::u16string> before = ShownFormat(audio.Get());
    auto wma = NewFormatObject<IAudioFormatWMA>(u"VekFormatSettings.AudioFormatWMA.1");
    for (IAudioFormatWMA* format : {wma.Get(), static_cast<IAudioFormatWMA*>(nullptr)}) {
        // Both a real settings object and null give S_OK here, so the missing component is not
        // reported to the caller.
        EXPECT_EQ(audio->SetFormatWMA(format), S_OK);
        EXPECT_EQ(audio->OutputFamily(), vek::family::OggVorbis);
        EXPECT_EQ(ShownFormat(audio.Get()), before);
    }
}

TEST(SetFormatWMA, TheHeldComponentTakesTheProfile)
{
    Audio audio = NewAudioFile();
    auto fake = vektest::NewDouble<WmaFileDouble>();
    audio->HoldWmaFileComponent(vekcom::ComPtr<IUnknown>(fake.Get()));
    auto wma = NewFormatObject<IAudioFormatWMA>(u"VekFormatSettings.AudioFormatWMA.1");
    ASSERT_EQ(audio->SetFormatWMA(wma.Get()), S_OK);
    // Exactly one call is expected; a repeated one would hand the profile to the component twice.
    EXPECT_EQ(fake->Count(u"SetWmaFormat"), 1);
    vekcom::ComPtr<IAudioFormatWMA> given;
    const auto* call = fake->Last(u"SetWmaFormat");
    // The shape of the recorded argument is checked before its pointer is used, because the next
    // line dereferences it.
    ASSERT_TRUE(call && call->args.size() == 1 && call->args[0].vt == VT_DISPATCH && call->args[0].pdispVal);
    // The component receives an IDispatch pointer, so it is asked for IAudioFormatWMA again before
    // the pointers are compared; pointers to different interfaces of one object may differ.
    ASSERT_EQ(call->args[0].pdispVal->QueryInterface(IID_IAudioFormatWMA, given.PutVoid()), S_OK);
    EXPECT_EQ(given.Get(), wma.Get());
    // For WMA the description comes from the component and not from the write converter.
    EXPECT_EQ(ShownFormat(audio.Get()), fake->formatString);
    EXPECT_EQ(audio->OutputFamily(), vek::family::Wma);

    // Its failure comes back as its own code and text; nothing else changes.
    ASSERT_EQ(audio->SetFormatMP3(44100, 128, 2), S_OK);
    const std::optional<std::u16string> before = ShownFormat(audio.Get());
    fake->Answer(u"SetWmaFormat", HRESULT(0x80040777L));
    EXPECT_EQ(audio->SetFormatWMA(wma.Get()), HRESULT(0x80040777L));
    EXPECT_EQ(TakeErrorText(), vektest::DispatchDouble::kFailureText);
    EXPECT_EQ(audio->OutputFamily(), vek::family::MpegLayer3);
    EXPECT_EQ(ShownFormat(audio.Get()), before);
}

}  // namespace
