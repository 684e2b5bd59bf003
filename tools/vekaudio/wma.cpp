#include "wma.h"

#include "text.h"

#include <vekcom/object.h>

#include <cctype>
#include <cstdio>
#include <optional>

namespace vekaudio {

namespace {

struct Profile {
    std::string name;
    long bitrate = 0;  // kbit/s
    long sampleRate = 0;
    long channels = 0;
};

HRESULT NewWmaSettings(vekcom::ComPtr<IAudioFormatWMA>& format)
{
    CLSID clsid{};
    HRESULT hr = CLSIDFromProgID(u"VekFormatSettings.AudioFormatWMA", &clsid);
    if (SUCCEEDED(hr))
        hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioFormatWMA, format.PutVoid());
    if (SUCCEEDED(hr) && !format) hr = E_NOINTERFACE;
    return hr;
}

// The selected profile of format, by its record's rate, channels and byte
// rate.
std::optional<Profile> SelectedProfile(IAudioFormatWMA* format)
{
    Profile p;
    BSTR name = nullptr;
    if (SUCCEEDED(format->get_ProfileName(&name)) && name) p.name = Utf8(name);
    SysFreeString(name);
    vekcom::ComPtr<IAudioFormat> record;
    if (FAILED(format->GetAudioFormat(record.Put())) || !record) return std::nullopt;
    LONG rate = 0, channels = 0, bytesPerSecond = 0;
    if (FAILED(record->get_SampleRate(&rate)) || FAILED(record->get_Channels(&channels)) ||
        FAILED(record->get_AvgBytesPerSec(&bytesPerSecond)))
        return std::nullopt;
    p.sampleRate = rate;
    p.channels = channels;
    p.bitrate = long(bytesPerSecond) * 8 / 1000;
    return p;
}

std::vector<Profile> Profiles(IAudioFormatWMA* format)
{
    std::vector<Profile> profiles;
    LONG count = 0;
    if (FAILED(format->get_ProfileCount(&count))) return profiles;
    for (LONG i = 1; i <= count; ++i) {
        if (FAILED(format->put_ProfileNum(i))) break;
        if (auto p = SelectedProfile(format)) profiles.push_back(*p);
    }
    return profiles;
}

}  // namespace

void EnableWma(IRorizIzud3* audio)
{
    if (audio) audio->put_wmaFormatEnabled(VARIANT_TRUE);
}

void EnableWma(IAudioFileInformation3* tags)
{
    if (tags) tags->put_wmaFormatEnabled(VARIANT_TRUE);
}

bool NamesWma(std::string_view name)
{
    constexpr std::string_view kExtension = ".wma";
    if (name.size() < kExtension.size()) return false;
    const std::string_view tail = name.substr(name.size() - kExtension.size());
    for (size_t i = 0; i < tail.size(); ++i)
        if (char(std::tolower(static_cast<unsigned char>(tail[i]))) != kExtension[i]) return false;
    return true;
}

std::string ExpandWmaProfile(const std::string& text)
{
    if (text.rfind("wma:#", 0) != 0) return text;
    const std::string digits = text.substr(5);
    char* end = nullptr;
    const long index = digits.empty() ? 0 : std::strtol(digits.c_str(), &end, 10);
    vekcom::ComPtr<IAudioFormatWMA> format;
    if (index < 1 || *end != '\0' || FAILED(NewWmaSettings(format))) {
        std::fprintf(stderr, "vekaudio: wma: there is no profile '#%s' (see vekaudio formats)\n", digits.c_str());
        return text;
    }
    const std::vector<Profile> profiles = Profiles(format.Get());
    if (size_t(index) > profiles.size()) {
        std::fprintf(stderr, "vekaudio: wma: there is no profile '#%s' (see vekaudio formats)\n", digits.c_str());
        return text;
    }
    const Profile& p = profiles[size_t(index - 1)];
    return "wma:" + std::to_string(p.bitrate) + "," + std::to_string(p.sampleRate) + "," + std::to_string(p.channels);
}

HRESULT SelectWmaProfile(IRorizIzud3* audio, const std::vector<double>& a)
{
    // Without the component the choice would be dropped and the output
    // written as something else under a ".wma" name.
    VARIANT_BOOL held = VARIANT_FALSE;
    audio->get_wmaFormatEnabled(&held);
    if (!held) {
        std::fputs("vekaudio: wma: the WMA file component is not registered\n", stderr);
        return REGDB_E_CLASSNOTREG;
    }
    vekcom::ComPtr<IAudioFormatWMA> format;
    HRESULT hr = NewWmaSettings(format);
    if (FAILED(hr)) return hr;
    LONG count = 0;
    hr = format->get_ProfileCount(&count);
    if (FAILED(hr)) return hr;
    for (LONG i = 1; i <= count; ++i) {
        hr = format->put_ProfileNum(i);
        if (FAILED(hr)) return hr;
        const std::optional<Profile> p = SelectedProfile(format.Get());
        if (p && p->bitrate == long(a[0]) && p->sampleRate == long(a[1]) && p->channels == long(a[2]))
            return audio->SetFormatWMA(format.Get());
    }
    std::fprintf(stderr, "vekaudio: wma: no profile of %.0f kbit/s, %.0f Hz, %.0f channels (see vekaudio formats)\n",
                 a[0], a[1], a[2]);
    return E_INVALIDARG;
}

std::string DescribeWma()
{
    std::string text = "\nWMA (kind 33, family 40) through the WMA components: ";
    vekcom::ComPtr<IRorizIzud3> audio;
    VARIANT_BOOL held = VARIANT_FALSE;
    if (SUCCEEDED(
            CoCreateInstance(CLSID_RorizIzud3, nullptr, CLSCTX_INPROC_SERVER, IID_IRorizIzud3, audio.PutVoid())) &&
        audio) {
        EnableWma(audio.Get());
        audio->get_wmaFormatEnabled(&held);
    }
    text += held ? "registered\n" : "not registered (.wma files are taken as raw audio)\n";
    vekcom::ComPtr<IAudioFormatWMA> format;
    if (FAILED(NewWmaSettings(format))) return text + "  no WMA profiles: the format-settings module is missing\n";
    text += "WMA profiles (--format wma:#INDEX or wma:BITRATE,RATE,CHANNELS):\n";
    char line[512];
    std::snprintf(line, sizeof line, "  %-6s %-8s %-8s %-9s %s\n", "index", "kbit/s", "rate", "channels", "name");
    text += line;
    const std::vector<Profile> profiles = Profiles(format.Get());
    for (size_t i = 0; i < profiles.size(); ++i) {
        const Profile& p = profiles[i];
        std::snprintf(line, sizeof line, "  #%-5zu %-8ld %-8ld %-9ld %s\n", i + 1, p.bitrate, p.sampleRate, p.channels,
                      p.name.c_str());
        text += line;
    }
    return text;
}

}  // namespace vekaudio
