#include "components/formatsettings/audioformatwma.h"

#include "components/formatsettings/audioformat.h"
#include "components/formatsettings/properties.h"

#include <vekcom/stringapiset.h>

#include <optional>

namespace vekfmt {

namespace {

const ClassInfo& Self() { return kAudioFormatWMAClass; }

HRESULT CopyOut(const std::u16string& text, BSTR* out)
{
    if (!out) return E_POINTER;
    *out = SysAllocStringLen(text.empty() ? u"" : text.data(), UINT(text.size()));
    return *out ? S_OK : Raise(E_OUTOFMEMORY, u"Out of memory.", Self());
}

// A file name as the platform's file functions take it (UTF-8); nullopt
// for text that names no file (a NUL inside, or an unpaired surrogate).
std::optional<std::string> FileNameOf(std::u16string_view name)
{
    if (name.find(u'\0') != std::u16string_view::npos) return std::nullopt;
    const int length =
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, name.data(), int(name.size()), nullptr, 0, nullptr, nullptr);
    if (length <= 0) return std::nullopt;
    std::string narrow(size_t(length), '\0');
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, name.data(), int(name.size()), narrow.data(), length,
                            nullptr, nullptr) != length)
        return std::nullopt;
    return narrow;
}

}  // namespace

HRESULT AudioFormatWMA::FinalConstruct()
{
    try {
        profiles_ = DefaultProfiles();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return profiles_.empty() ? E_UNEXPECTED : S_OK;
}

HRESULT AudioFormatWMA::get_ProfilesFile(BSTR* pVal)
{
    return Guard(Self(), [&] { return CopyOut(file_, pVal); });
}

HRESULT AudioFormatWMA::put_ProfilesFile(BSTR newVal)
{
    return Guard(Self(), [&] {
        const std::u16string_view name = newVal ? std::u16string_view(newVal, SysStringLen(newVal)) : u"";
        if (name.empty()) {
            profiles_ = DefaultProfiles();
            file_.clear();
            selected_ = 1;
            return S_OK;
        }
        if (name.size() > 4096) return Raise(E_INVALIDARG, u"The WMA profile list file name is too long.", Self());
        const auto narrow = FileNameOf(name);
        if (!narrow) return Raise(E_INVALIDARG, u"The WMA profile list file name is not a valid file name.", Self());
        ProfileListResult loaded = LoadProfileList(*narrow);
        if (FAILED(loaded.result)) return Raise(loaded.result, loaded.error, Self());
        profiles_ = std::move(loaded.profiles);
        file_.assign(name);
        selected_ = 1;
        return S_OK;
    });
}

HRESULT AudioFormatWMA::get_ProfileCount(LONG* pVal) { return GetLong(LONG(profiles_.size()), pVal); }

HRESULT AudioFormatWMA::get_ProfileName(BSTR* pVal)
{
    return Guard(Self(), [&] { return CopyOut(Selected().name, pVal); });
}

HRESULT AudioFormatWMA::get_ProfileNum(LONG* pVal) { return GetLong(selected_, pVal); }

HRESULT AudioFormatWMA::put_ProfileNum(LONG newVal)
{
    const LONG count = LONG(profiles_.size());
    selected_ = newVal < 1 ? 1 : (newVal > count ? count : newVal);
    return S_OK;
}

HRESULT AudioFormatWMA::get_ProfileData(BSTR* pVal)
{
    return Guard(Self(), [&] { return CopyOut(Selected().data, pVal); });
}

HRESULT AudioFormatWMA::GetAudioFormat(IAudioFormat** Format)
{
    if (!Format) return E_POINTER;
    *Format = nullptr;
    return Guard(Self(), [&] {
        const WmaProfile& profile = Selected();
        const RecordResult described = BuildWmaRecord(profile.sampleRate, profile.channels, profile.bitrate);
        if (!described.record) return Raise(E_INVALIDARG, described.error, Self());
        HRESULT hr = CreateAudioFormat(*described.record, Format);
        if (FAILED(hr)) return Raise(hr, u"The format object cannot be created.", Self());
        return S_OK;
    });
}

}  // namespace vekfmt
