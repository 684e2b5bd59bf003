/*
 * Wraps COM components driven by member name, so that tests work with plain C++ strings, numbers
 * and byte vectors instead of VARIANT, BSTR and SAFEARRAY. The named helpers all end in
 * vektest::Call, and the ones here that build an array or string for an argument also free it
 * after the call. Audio travels in blocks made of a format head followed by PCM: PcmBlock puts the
 * head on, ReadAll takes it off. The fixture registers both modules before a test creates objects,
 * and MakeWma encodes input files with ffmpeg and reuses them through a static map.
 */
#include "wma/wma_support.h"

#include "support/run_tool.h"

#include <vekcom/stringapiset.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>

namespace wmatest {

// Converts in two passes: the first call, with no buffer, returns the number of UTF-16 units, and
// the second fills the string. "ü" is two bytes in and one unit out. Empty or unconvertible input
// gives a zero-length BSTR, not a null one.
Text::Text(const std::string& utf8)
{
    VariantInit(&v);
    v.vt = VT_BSTR;
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    v.bstrVal = SysAllocStringLen(nullptr, UINT(length > 0 ? length : 0));
    if (length > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), v.bstrVal, length);
}

// Null and empty strings both give an empty result. The length comes from the BSTR itself, not
// from a terminator, so embedded null characters are kept.
std::string Utf8(BSTR text)
{
    const int length = text ? int(SysStringLen(text)) : 0;
    if (length == 0) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(size_t(size > 0 ? size : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
    return out;
}

void WmaTest::SetUp()
{
    ModuleRegistryTest::SetUp();
    // A fatal failure in SetUp keeps the test body from running, so no test goes on to create
    // objects from modules that failed to register.
    ASSERT_EQ(Register(), 0);
    ASSERT_EQ(RegSvr({"/s", moduleDir_ + "/VekFormatSettings.so"}), 0);
}

vekcom::ComPtr<IDispatch> WmaTest::NewFile() { return Create<IDispatch>("VekWma.WmaFile"); }
vekcom::ComPtr<IDispatch> WmaTest::NewTags() { return Create<IDispatch>("VekWma.WmaTags"); }

// Writes a one-line, tab-separated list and points the new object at it: 44100, 2 and 128000 give
// "test", 44100, 2, 128000. The three numbers are also in the file name, so different profiles
// within one test don't overwrite each other's list.
vekcom::ComPtr<IDispatch> WmaTest::NewProfile(int rate, int channels, int bitrate)
{
    auto format = Create<IDispatch>("VekFormatSettings.AudioFormatWMA");
    const std::string list = scratch_.Path("profiles-" + std::to_string(rate) + "-" + std::to_string(channels) + "-" +
                                           std::to_string(bitrate) + ".txt");
    vektest::WriteFileText(list, "test\t" + std::to_string(rate) + "\t" + std::to_string(channels) + "\t" +
                                     std::to_string(bitrate) + "\n");
    // The fatal ASSERT macros need a function returning void, so a failed put is only recorded
    // here and the object is still returned.
    EXPECT_EQ(PutText(format.Get(), u"ProfilesFile", list), S_OK);
    return format;
}

HRESULT CallMethod(IDispatch* object, const char16_t* name, std::vector<VARIANT> args, VARIANT* result)
{
    return vektest::Call(object, name, DISPATCH_METHOD, std::move(args), result);
}

HRESULT PutLong(IDispatch* object, const char16_t* name, int32_t value)
{
    return vektest::Call(object, name, DISPATCH_PROPERTYPUT, {vektest::I4(value)}, nullptr);
}

HRESULT PutText(IDispatch* object, const char16_t* name, const std::string& utf8)
{
    // The argument copies just the VARIANT with its string pointer, so this object has to live
    // until the call returns.
    Text text(utf8);
    return vektest::Call(object, name, DISPATCH_PROPERTYPUT, {text.v}, nullptr);
}

// Asks for a property or a method at once, so it reads both Year and GetMarkerCount. A double
// loses its fraction; a type other than these three records a failure and gives 0.
int64_t GetNumber(IDispatch* object, const char16_t* name)
{
    Var value;
    EXPECT_EQ(vektest::Call(object, name, DISPATCH_PROPERTYGET | DISPATCH_METHOD, {}, &value.v), S_OK);
    if (value.v.vt == VT_I8) return value.v.llVal;
    if (value.v.vt == VT_I4) return value.v.lVal;
    if (value.v.vt == VT_R8) return int64_t(value.v.dblVal);
    ADD_FAILURE() << "not a number: type " << value.v.vt;
    return 0;
}

std::string GetText(IDispatch* object, const char16_t* name)
{
    Var value;
    EXPECT_EQ(vektest::Call(object, name, DISPATCH_PROPERTYGET | DISPATCH_METHOD, {}, &value.v), S_OK);
    // A result that is not a string comes back as empty text, without a failure of its own.
    return value.v.vt == VT_BSTR ? Utf8(value.v.bstrVal) : std::string();
}

HRESULT CallWithPath(IDispatch* object, const char16_t* name, const std::string& path)
{
    Text text(path);
    return CallMethod(object, name, {text.v});
}

// Passes a null array pointer by reference for the component to fill. The block is cleared first,
// so without a returned array the caller gets an empty block, whatever the HRESULT.
HRESULT ReadBlock(IDispatch* file, int32_t size, Bytes* block)
{
    SAFEARRAY* array = nullptr;
    VARIANT out;
    VariantInit(&out);
    out.vt = VT_ARRAY | VT_UI1 | VT_BYREF;
    out.pparray = &array;
    const HRESULT hr = CallMethod(file, u"ReadBlock", {vektest::I4(size), out});
    block->clear();
    if (array) {
        void* data = nullptr;
        if (SUCCEEDED(SafeArrayAccessData(array, &data))) {
            const auto* bytes = static_cast<const uint8_t*>(data);
            block->assign(bytes, bytes + array->rgsabound[0].cElements);
            SafeArrayUnaccessData(array);
        }
        // This must follow the unaccess above: an array that is still locked can't be destroyed.
        SafeArrayDestroy(array);
    }
    return hr;
}

HRESULT SeekStream(IDispatch* file, int64_t position, int32_t origin, int64_t* current, VARTYPE* currentType)
{
    VARIANT where;
    VariantInit(&where);
    where.vt = VT_I8;
    where.llVal = position;
    Var result;
    VARIANT out;
    VariantInit(&out);
    // The output is a reference to a whole VARIANT, so the component picks the type of the
    // position, and currentType lets a test check which one it chose.
    out.vt = VT_VARIANT | VT_BYREF;
    out.pvarVal = &result.v;
    const HRESULT hr = CallMethod(file, u"SeekStream", {where, vektest::I4(origin), out});
    if (currentType) *currentType = result.v.vt;
    // Both integer widths are widened to 64 bits; -1 stands for a result of another type.
    if (current) *current = result.v.vt == VT_I8 ? result.v.llVal : result.v.vt == VT_I4 ? result.v.lVal : -1;
    return hr;
}

HRESULT WriteBlock(IDispatch* file, const Bytes& block)
{
    // An empty block is still sent, as an array of zero elements; only the copying is skipped.
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, ULONG(block.size()));
    if (!block.empty()) {
        void* data = nullptr;
        SafeArrayAccessData(array, &data);
        std::memcpy(data, block.data(), block.size());
        SafeArrayUnaccessData(array);
    }
    VARIANT arg;
    VariantInit(&arg);
    arg.vt = VT_ARRAY | VT_UI1;
    arg.parray = array;
    const HRESULT hr = CallMethod(file, u"WriteBlock", {arg});
    // The argument VARIANT refers to this same array and is not cleared, since clearing it as well
    // would free the array twice.
    SafeArrayDestroy(array);
    return hr;
}

vekcom::ComPtr<IDispatch> InfoOf(IDispatch* component, const char16_t* member)
{
    Var info;
    EXPECT_EQ(CallMethod(component, member, {}, &info.v), S_OK);
    vekcom::ComPtr<IDispatch> out;
    // Only a non-null dispatch pointer is taken; anything else leaves the result empty and fails
    // the check below.
    if (info.v.vt == VT_DISPATCH && info.v.pdispVal) out = vekcom::ComPtr<IDispatch>(info.v.pdispVal);
    EXPECT_TRUE(out) << "no info object";
    return out;
}

Bytes ReadAll(IDispatch* file, int32_t size)
{
    Bytes pcm;
    // The limit on the number of blocks keeps a stream that never reports its end from hanging the
    // test.
    for (int guard = 0; guard < 100000; ++guard) {
        Bytes block;
        EXPECT_EQ(ReadBlock(file, size, &block), S_OK);
        if (block.size() < 18) {
            ADD_FAILURE() << "a block without its head";
            break;
        }
        // Bytes 16 and 17 hold, low byte first, the size of extra format data after the fixed 18
        // bytes. Values 10 and 0 make a head of 28 bytes.
        const size_t head = 18 + size_t(block[16] | block[17] << 8);
        if (block.size() <= head) {
            // Only a head: the end, where the position has reached the size.
            auto info = InfoOf(file, u"GetOutputInfo");
            EXPECT_EQ(GetNumber(info.Get(), u"Position"), GetNumber(info.Get(), u"Size"));
            break;
        }
        pcm.insert(pcm.end(), block.begin() + ptrdiff_t(head), block.end());
    }
    return pcm;
}

// Fields are stored low byte first. For 44100 Hz and 2 channels the byte rate is 176400 and the
// frame size 4. The last two bytes stay zero, meaning no extra data, so ReadAll would see a head
// of exactly 18 bytes.
Bytes PcmHead(int rate, int channels)
{
    Bytes head(18, 0);
    auto put16 = [&](size_t at, uint32_t v) {
        head[at] = uint8_t(v);
        head[at + 1] = uint8_t(v >> 8);
    };
    auto put32 = [&](size_t at, uint32_t v) {
        put16(at, v & 0xFFFF);
        put16(at + 2, v >> 16);
    };
    put16(0, 1);
    put16(2, uint32_t(channels));
    put32(4, uint32_t(rate));
    put32(8, uint32_t(rate * channels * 2));
    put16(12, uint32_t(channels * 2));
    put16(14, 16);
    return head;
}

Bytes PcmBlock(int rate, int channels, const Bytes& pcm)
{
    Bytes block = PcmHead(rate, channels);
    block.insert(block.end(), pcm.begin(), pcm.end());
    return block;
}

std::string MakeWma(const WmaSource& source, const std::vector<std::string>& extra, const std::string& name)
{
    static std::map<std::string, std::string> made;
    // The defaults give "wmav2-44100-2-128k-2000", with the duration in milliseconds, and extra
    // words are appended. A given name replaces the whole key, so calls sharing a name get the
    // first file made, even if their other arguments differ.
    std::string key = source.codec + "-" + std::to_string(source.rate) + "-" + std::to_string(source.channels) + "-" +
                      source.bitrate + "-" + std::to_string(int(source.seconds * 1000));
    for (const std::string& word : extra)
        key += " " + word;
    if (!name.empty()) key = name;
    const auto found = made.find(key);
    if (found != made.end()) return found->second;
    const std::string path = vektest::ProgramScratch("wmatest").Path("src-" + std::to_string(made.size()) + ".wma");
    std::vector<std::string> args = {"ffmpeg",
                                     "-nostdin",
                                     "-v",
                                     "error",
                                     "-y",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "sine=frequency=440:beep_factor=3:duration=" + std::to_string(source.seconds) +
                                         ":sample_rate=" + std::to_string(source.rate)};
    // The extra words go after the tone input and before the output options, so they may add a
    // second input; ffmpeg applies options to the file that follows them, and the output path has
    // to come last.
    args.insert(args.end(), extra.begin(), extra.end());
    for (const std::string& word : std::vector<std::string>{"-ac", std::to_string(source.channels), "-c:a",
                                                            source.codec, "-b:a", source.bitrate, path})
        args.push_back(word);
    const vektest::ToolRun run = vektest::RunTool(args);
    EXPECT_TRUE(run.Succeeded()) << run.err;
    made[key] = path;
    return path;
}

// Channel 0 carries 330 Hz and channel 1 carries 550 Hz, so swapped channels would show; both
// share a 1250 Hz tone. The peak of 12000 fits in 16 bits. With two channels, frame 10 of channel
// 1 starts at byte 42.
Bytes TestTone(int rate, int channels, int64_t frames)
{
    Bytes pcm(size_t(frames) * size_t(channels) * 2);
    for (int64_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) {
            const double t = double(i) / rate;
            const auto v =
                int16_t(9000 * std::sin(2 * M_PI * (330 + 220 * c) * t) + 3000 * std::sin(2 * M_PI * 1250 * t));
            const size_t at = (size_t(i) * size_t(channels) + size_t(c)) * 2;
            pcm[at] = uint8_t(v);
            pcm[at + 1] = uint8_t(uint16_t(v) >> 8);
        }
    return pcm;
}

}  // namespace wmatest
