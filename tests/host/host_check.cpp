// An outside host: sees only the installed header and libvekcom. Creates the
// three classes by ProgID, reads members through the vtable and through
// IDispatch by name, checks the error information of a failing call, and
// decodes a compressed file with the installed codec plugin.
#include <VekRorizIzud3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

int failures = 0;

void Check(bool ok, const char* what)
{
    if (!ok) {
        std::printf("FAILED: %s\n", what);
        ++failures;
    }
}

std::u16string Text(BSTR b) { return b ? std::u16string(b, SysStringLen(b)) : std::u16string(); }

template <class I>
I* Create(const char16_t* progId, REFIID iid)
{
    CLSID clsid;
    if (FAILED(CLSIDFromProgID(progId, &clsid))) return nullptr;
    void* p = nullptr;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, &p))) return nullptr;
    return static_cast<I*>(p);
}

DISPID IdOf(IDispatch* d, const char16_t* name)
{
    LPOLESTR n = const_cast<LPOLESTR>(name);
    DISPID id = DISPID_UNKNOWN;
    d->GetIDsOfNames(IID_NULL, &n, 1, LOCALE_USER_DEFAULT, &id);
    return id;
}

HRESULT GetProp(IDispatch* d, const char16_t* name, VARIANT* out)
{
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    VariantInit(out);
    return d->Invoke(IdOf(d, name), IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, out, nullptr, nullptr);
}

HRESULT PutProp(IDispatch* d, const char16_t* name, VARIANT value)
{
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params = {&value, &named, 1, 1};
    return d->Invoke(IdOf(d, name), IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr,
                     nullptr);
}

void CheckAudioFile()
{
    IRorizIzud3* audio = Create<IRorizIzud3>(u"VekRorizIzud3.RorizIzud3", IID_IRorizIzud3);
    Check(audio != nullptr, "create RorizIzud3 by version-independent ProgID");
    if (!audio) return;
    LONG value = -1;
    Check(audio->get_Status(&value) == S_OK && value == 0, "vtable Status is 0");
    Check(audio->get_FileReadMode(&value) == S_OK && value == 1, "vtable FileReadMode is 1");
    Check(audio->get_VariantTypeRangeMode(&value) == S_OK && value == 2, "vtable VariantTypeRangeMode is 2");

    VARIANT v;
    Check(GetProp(audio, u"status", &v) == S_OK && v.vt == VT_I4 && v.lVal == 0, "IDispatch Status by name");
    VARIANT three;
    VariantInit(&three);
    three.vt = VT_BSTR;
    three.bstrVal = SysAllocString(u"2");  // coerced to long by the dispatcher
    Check(PutProp(audio, u"FileReadMode", three) == S_OK, "IDispatch put FileReadMode");
    VariantClear(&three);
    Check(audio->get_FileReadMode(&value) == S_OK && value == 2, "put through IDispatch seen through the vtable");

    IAudioInfo* info = nullptr;
    Check(audio->get_AudioInfo(&info) == S_OK && info, "AudioInfo of the audio file object");
    if (info) {
        Check(info->get_Channels(&value) == S_OK && value == 0, "AudioInfo of a closed object reports 0 channels");
        Check(GetProp(audio, u"AudioInfo", &v) == S_OK && v.vt == VT_DISPATCH && v.pdispVal, "AudioInfo by IDispatch");
        VariantClear(&v);
        info->Release();
    }

    ISupportErrorInfo* support = nullptr;
    Check(audio->QueryInterface(IID_ISupportErrorInfo, (void**)&support) == S_OK, "ISupportErrorInfo");
    if (support) {
        Check(support->InterfaceSupportsErrorInfo(IID_IRorizIzud3) == S_OK, "error info for IRorizIzud3");
        Check(support->InterfaceSupportsErrorInfo(IID_IAudioInfo) == S_FALSE, "no error info for other interfaces");
        support->Release();
    }
    // A failing call publishes error information naming the audio file object.
    BSTR missing = SysAllocString(u"/nonexistent/folder/file.wav");
    HRESULT hr = audio->OpenFile(missing);
    SysFreeString(missing);
    Check(FAILED(hr), "OpenFile of a missing file fails");
    IErrorInfo* error = nullptr;
    Check(GetErrorInfo(0, &error) == S_OK && error, "error information after the failing call");
    if (error) {
        BSTR source = nullptr, description = nullptr;
        GUID guid{};
        error->GetSource(&source);
        error->GetDescription(&description);
        error->GetGUID(&guid);
        Check(Text(source) == u"VekRorizIzud3.RorizIzud3.1", "error source is the audio file object's ProgID");
        Check(IsEqualGUID(guid, IID_IRorizIzud3), "error GUID is IRorizIzud3");
        Check(!Text(description).empty(), "error description is filled");
        SysFreeString(source);
        SysFreeString(description);
        error->Release();
    }
    audio->Release();
}

void CheckAudioInfo()
{
    IAudioInfo* info = Create<IAudioInfo>(u"VekRorizIzud3.AudioInfo.1", IID_IAudioInfo);
    Check(info != nullptr, "create AudioInfo by ProgID");
    if (!info) return;
    LONG value = -1;
    Check(info->get_BlockAlign(&value) == S_OK && value == 1, "a detached AudioInfo reports BlockAlign 1");
    VARIANT v;
    Check(GetProp(info, u"Samples", &v) == S_OK && v.vt == VT_I8 && v.llVal == 0, "Samples by IDispatch");
    info->Release();
}

void CheckTagObject()
{
    IAudioFileInformation3* tags =
        Create<IAudioFileInformation3>(u"VekRorizIzud3.AudioFileInformation3.1", IID_IAudioFileInformation3);
    Check(tags != nullptr, "create AudioFileInformation3 by ProgID");
    if (!tags) return;
    BSTR title = SysAllocString(u"Sonata");
    Check(tags->put_Title(title) == S_OK, "put Title");
    SysFreeString(title);
    VARIANT v;
    Check(GetProp(tags, u"TITLE", &v) == S_OK && v.vt == VT_BSTR && Text(v.bstrVal) == u"Sonata",
          "Title through IDispatch");
    VariantClear(&v);

    // InsertMarker by name with the optional Note left out: 3 positional arguments, in reverse order.
    VARIANT args[3];
    for (auto& a : args)
        VariantInit(&a);
    args[2].vt = VT_I4;
    args[2].lVal = 30;
    args[1].vt = VT_I4;
    args[1].lVal = 0;
    args[0].vt = VT_BSTR;
    args[0].bstrVal = SysAllocString(u"Intro");
    DISPPARAMS params = {args, nullptr, 3, 0};
    Check(tags->Invoke(IdOf(tags, u"InsertMarker"), IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr) ==
              S_OK,
          "InsertMarker through IDispatch with the default Note");
    VariantClear(&args[0]);
    LONG count = 0;
    Check(tags->get_MarkerCount(&count) == S_OK && count == 1, "MarkerCount after the insert");
    BSTR note = nullptr;
    Check(tags->get_MarkerNote(&note) == S_OK && Text(note).empty(), "default Note is empty");
    SysFreeString(note);

    tags->Release();
}

// Whether a file whose path starts with `prefix` and ends with `name` is
// mapped into this process.
bool Mapped(const std::string& prefix, const std::string& name)
{
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        const size_t at = line.find(prefix);
        if (at != std::string::npos && line.size() >= name.size() &&
            line.compare(line.size() - name.size(), name.size(), name) == 0)
            return true;
    }
    return false;
}

// Decoding MP3 takes the light codecs plugin, which the converter finds
// beside itself in the installed tree.
void CheckCompressedRead(const char* prefix, const char* path)
{
    IRorizIzud3* audio = Create<IRorizIzud3>(u"VekRorizIzud3.RorizIzud3", IID_IRorizIzud3);
    Check(audio != nullptr, "create RorizIzud3 for the MP3");
    if (!audio) return;
    const std::string narrow(path);
    BSTR name = SysAllocString(std::u16string(narrow.begin(), narrow.end()).c_str());
    Check(audio->OpenFile(name) == S_OK, "OpenFile of an MP3");
    SysFreeString(name);
    SAFEARRAY* array = nullptr;
    Check(audio->ReadFileSample(4410, &array) == S_OK && array, "ReadFileSample of the MP3");
    if (array) {
        LONG last = -1;
        SafeArrayGetUBound(array, 1, &last);
        Check(last + 1 > 4410 * 4, "the MP3 block holds 4410 decoded stereo frames");
        SafeArrayDestroy(array);
    }
    char* real = realpath(prefix, nullptr);
    Check(real && Mapped(real, "/VekRorizIzud3/codecs/libvekcodecchecks.so"),
          "the installed light codecs plugin is loaded");
    std::free(real);
    audio->Release();
}

}  // namespace

int main(int argc, char** argv)
{
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (argc > 1 && std::strcmp(argv[1], "--expect-unregistered") == 0) {
        CLSID clsid;
        Check(CLSIDFromProgID(u"VekRorizIzud3.RorizIzud3", &clsid) != S_OK, "ProgID gone after unregistration");
        void* p = nullptr;
        Check(CoCreateInstance(CLSID_RorizIzud3, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p) ==
                  REGDB_E_CLASSNOTREG,
              "class not registered after unregistration");
    } else {
        CheckAudioFile();
        CheckAudioInfo();
        CheckTagObject();
        if (argc > 2) CheckCompressedRead(argv[1], argv[2]);
    }
    CoFreeUnusedLibraries();
    CoUninitialize();
    std::printf("%s: %d failure(s)\n", argv[0], failures);
    return failures == 0 ? 0 : 1;
}
