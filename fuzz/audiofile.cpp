// The whole audio file object as a host drives it: the input becomes a file
// with an input-chosen extension, which the object (created through COM
// from the registered modules, so that the converter component and its codec
// plugin run too) opens, describes, reads in pieces, seeks in, reads again
// from the start, opens once more over itself and closes. Checked: a
// successful open leaves the file open at position 0 and a second open
// describes it the same, a failed one leaves the object closed; every array
// carries a self-describing head; stored bytes are the file's own, come
// back the same after a seek to the start and never exceed what was asked
// for; decoded PCM holds whole frames of its head's format (the AudioArray
// format when one was asked for), at most the frames asked for, and comes
// back the same after a seek to the start; a closed object hands out
// nothing.
//
// Input: [0] file name extension (index into kExtensions); [1] set-up
// (bits 0-3: a SetFormat... call before the open, which gives headerless
// files their format; bit 4: AudioArray format from bits 5-6; bit 7: exact
// MPEG analysis); [2] reads (bits 0-1: ReadFileSample, ReadFileMs, ReadFile,
// or the three in turn; bit 2: 64-bit positions and range mode 2; bits 3-4:
// SeekFile, SeekFileToSample, SeekFileToMs, or all three; bits 5-6: seek
// origin 1-3, 0 meaning 3); [3-4] read size (little-endian); [5-6] seek
// position (little-endian, signed); then the file.
#include "fuzz_support.h"

#include "containers/byte_reader.h"

#include <VekRorizIzud3.h>
#include <vekcom/object.h>
#include <vekcom/vekcom.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifndef VEK_FUZZ_MODULE_DIR
#define VEK_FUZZ_MODULE_DIR ""
#endif

namespace {

constexpr size_t kOptionBytes = 7;
// Bounds that keep one input fast: PCM handed out per pass, calls per pass.
constexpr size_t kMaxPassBytes = size_t(4) << 20;
constexpr int kMaxCalls = 64;
// The wave format header every self-describing array starts with.
constexpr size_t kHeaderSize = 18;

// Kinds the object opens, plus a name without an extension (the content
// may still make the file a RIFF WAVE, AIFF or QCP one). Kinds added later
// go after the name without an extension, so that the indexes of saved
// inputs keep their meaning.
constexpr const char* kExtensions[] = {".wav",   ".mp3",  ".mp2", ".ogg", ".vox", ".g721", ".g723", ".g726",
                                       ".g7231", ".g729", ".raw", ".dts", ".spx", ".gsm",  ".qcp",  "",
                                       ".aiff",  ".au",   ".avi", ".aac", ".ac3", ".mpc",  ".amr"};
constexpr size_t kExtensionCount = sizeof(kExtensions) / sizeof(kExtensions[0]);

// ---------------------------------------------------------------- set-up

// One SetFormat... call per entry (0: none): the formats a headerless file
// is read in, and the output choice that travels with them.
void ChooseFormat(IRorizIzud3* audio, int choice)
{
    switch (choice) {
    case 1: audio->SetFormatUncompressedRAW(8000, 1, 8, 0, 1); break;
    case 2: audio->SetFormatUncompressedRAW(22050, 2, 24, 0, 0); break;
    case 3: audio->SetFormatUncompressedRAW(48000, 6, 32, 0x3F, 1); break;
    case 4: audio->SetFormatCompressedRAW(1, 8000, 1); break;
    case 5: audio->SetFormatCompressedRAW(2, 8000, 2); break;
    case 6: audio->SetFormatCompressedRAW(3, 8000, 1); break;
    case 7: audio->SetFormatCompressedRAW(4, 22050, 2); break;
    case 8: audio->SetFormatCompressedRAW(5, 11025, 1); break;
    case 9: audio->SetFormatCompressedRAW(6, 44100, 2); break;
    case 10: audio->SetFormatG723(8000, 5); break;
    case 11: audio->SetFormatG726(8000, 2); break;
    case 12: audio->SetFormatG726(8000, 5); break;
    case 13: audio->SetFormatVOX(6000); break;
    case 14: audio->SetFormatUncompressedRAW(11025, 3, 12, 0, 1); break;
    default: break;
    }
}

struct PcmFormat {
    LONG sampleRate, channels, sampleSize;
};
constexpr PcmFormat kAudioArrayFormats[] = {{8000, 1, 16}, {44100, 2, 16}, {22050, 1, 8}, {48000, 2, 32}};

void SetParam(IRorizIzud3* audio, const char16_t* name, LONG value)
{
    BSTR text = SysAllocString(name);
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = value;
    audio->SetAdditionalParam(text, v);
    SysFreeString(text);
}

// ---------------------------------------------------------------- arrays

// Owns an array a read handed out.
struct Array {
    SAFEARRAY* p = nullptr;
    ~Array() { SafeArrayDestroy(p); }
};

// The bytes of an array, checked to be what every read hands out: one
// dimension of one-byte elements from index 0.
std::vector<uint8_t> BytesOf(SAFEARRAY* array)
{
    vekfuzz::Require(SafeArrayGetDim(array) == 1, "an array of more than one dimension");
    vekfuzz::Require(SafeArrayGetElemsize(array) == 1, "an array of elements other than bytes");
    LONG low = -1, high = -2;
    vekfuzz::Require(SafeArrayGetLBound(array, 1, &low) == S_OK && low == 0, "an array not starting at 0");
    vekfuzz::Require(SafeArrayGetUBound(array, 1, &high) == S_OK && high >= -1, "an array of no valid size");
    void* data = nullptr;
    vekfuzz::Require(SafeArrayAccessData(array, &data) == S_OK, "an array that cannot be accessed");
    const auto* bytes = static_cast<const uint8_t*>(data);
    std::vector<uint8_t> out(bytes, bytes + (size_t(high) + 1));
    SafeArrayUnaccessData(array);
    return out;
}

// VEKFUZZ_TRACE set: what the open and the first pass of each input gave
// go to stderr (for looking at seeds).
bool Tracing()
{
    static const bool trace = std::getenv("VEKFUZZ_TRACE") != nullptr;
    return trace;
}

// Fields the caller has checked are there.
uint16_t Le16(const uint8_t* p) { return vek::Le16At({p, 2}, 0).value_or(0); }
uint32_t Le32(const uint8_t* p) { return vek::Le32At({p, 4}, 0).value_or(0); }

// Length of the self-describing head: 18 plus its declared extra size.
size_t HeadSize(const std::vector<uint8_t>& bytes)
{
    vekfuzz::Require(bytes.size() >= kHeaderSize, "an array shorter than the wave format header");
    const size_t head = kHeaderSize + Le16(bytes.data() + 16);
    vekfuzz::Require(head <= bytes.size(), "an array shorter than the head it declares");
    return head;
}

struct Head {
    uint16_t tag = 0, channels = 0, blockAlign = 0, bits = 0;
    uint32_t sampleRate = 0;
};

Head HeadOf(const std::vector<uint8_t>& bytes)
{
    HeadSize(bytes);
    const uint8_t* p = bytes.data();
    return Head{Le16(p), Le16(p + 2), Le16(p + 12), Le16(p + 14), Le32(p + 4)};
}

bool SameHead(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    const size_t n = HeadSize(a);
    return HeadSize(b) == n && std::equal(a.begin(), a.begin() + ptrdiff_t(n), b.begin());
}

// ---------------------------------------------------------------- positions

VARIANT Position(int64_t value, bool wide)
{
    VARIANT v;
    VariantInit(&v);
    if (wide) {
        v.vt = VT_I8;
        v.llVal = value;
    } else {
        v.vt = VT_I4;
        v.lVal = LONG(value);
    }
    return v;
}

int64_t ValueOf(const VARIANT& v) { return v.vt == VT_I8 ? v.llVal : v.lVal; }

// ---------------------------------------------------------------- one input

struct Options {
    int formatChoice = 0;
    bool audioArray = false;
    PcmFormat audioArrayFormat{};
    bool exactMpeg = false;
    int readMember = 0;  // 0 ReadFileSample, 1 ReadFileMs, 2 ReadFile, 3 in turn
    bool wide = false;
    int seekMember = 0;  // 0 SeekFile, 1 SeekFileToSample, 2 SeekFileToMs, 3 all
    LONG origin = 3;
    LONG readSize = 0;
    int64_t seekPosition = 0;
};

Options OptionsOf(const uint8_t* data)
{
    Options o;
    o.formatChoice = data[1] & 0x0F;
    o.audioArray = (data[1] & 0x10) != 0;
    o.audioArrayFormat = kAudioArrayFormats[(data[1] >> 5) & 3];
    o.exactMpeg = (data[1] & 0x80) != 0;
    o.readMember = data[2] & 3;
    o.wide = (data[2] & 4) != 0;
    o.seekMember = (data[2] >> 3) & 3;
    o.origin = (data[2] >> 5) & 3;
    if (o.origin == 0) o.origin = 3;
    o.readSize = Le16(data + 3);
    o.seekPosition = int16_t(Le16(data + 5));
    return o;
}

class Run {
public:
    Run(IRorizIzud3* audio, const Options& options, const uint8_t* file, size_t fileSize)
        : audio_(audio), o_(options), file_(file), fileSize_(fileSize)
    {}

    void Opened()
    {
        LONG status = -1;
        vekfuzz::Require(audio_->get_Status(&status) == S_OK && status == 1, "an open file is not in status 1");
        description_ = Describe();
        // The head of stored bytes (the source's) and, read with no size, nothing more.
        sourceHead_ = ReadStored(0);
        vekfuzz::Require(sourceHead_.size() == HeadSize(sourceHead_), "ReadFile(0) gave audio bytes");

        std::vector<Piece> first = ReadPass(true);
        if (Tracing()) {
            size_t bytes = 0;
            for (const Piece& piece : first)
                bytes += piece.bytes.size();
            std::fprintf(stderr, "first pass: %zu calls, %zu bytes, last 0x%08X\n", first.size(), bytes,
                         first.empty() ? 0u : unsigned(first.back().hr));
        }
        Seek(o_.seekPosition);
        ReadPass(false);
        // Back to the start: the same reads give the same bytes.
        if (SeekToStart()) {
            std::vector<Piece> again = ReadPass(false);
            CompareStartPasses(first, again);
        }
        CheckStoredRestart();
    }

    // An open of the same file over the open one (which closes it first)
    // describes the file as the first did.
    void Reopened()
    {
        LONG status = -1;
        vekfuzz::Require(audio_->get_Status(&status) == S_OK && status == 1, "a reopened file is not in status 1");
        vekfuzz::Require(Describe() == description_, "a reopened file is described otherwise");
    }

    // What a closed object answers.
    void Closed()
    {
        LONG status = -1;
        vekfuzz::Require(audio_->get_Status(&status) == S_OK && status == 0, "a closed file is not in status 0");
        Array pcm;
        vekfuzz::Require(audio_->ReadFileSample(1000, &pcm.p) == S_OK && pcm.p == nullptr,
                         "ReadFileSample on a closed file handed out an array");
        Array ms;
        vekfuzz::Require(audio_->ReadFileMs(1000, &ms.p) == S_OK && ms.p == nullptr,
                         "ReadFileMs on a closed file handed out an array");
        Array stored;
        vekfuzz::Require(audio_->ReadFile(1000, &stored.p) == S_OK && stored.p, "ReadFile on a closed file failed");
        vekfuzz::Require(BytesOf(stored.p).empty(), "ReadFile on a closed file gave bytes");
        VARIANT at = Position(1000, o_.wide), reached;
        VariantInit(&reached);
        vekfuzz::Require(audio_->SeekFileToSample(at, 3, &reached) == S_OK && ValueOf(reached) == 0,
                         "a seek on a closed file answered a position");
        vekcom::ComPtr<IAudioInfo> info;
        LONG rate = -1;
        if (audio_->get_AudioInfo(info.Put()) == S_OK && info)
            vekfuzz::Require(info->get_SampleRate(&rate) == S_OK && rate == 0, "a closed file keeps its description");
    }

private:
    struct Piece {
        HRESULT hr = S_OK;
        bool array = false;
        std::vector<uint8_t> bytes;
    };

    // What the description says, for comparing two opens of the same file.
    struct Description {
        LONG values[8] = {};
        int64_t duration = 0, samples = 0, size = 0;
        std::u16string formatString;
        bool operator==(const Description& other) const
        {
            return std::equal(std::begin(values), std::end(values), std::begin(other.values)) &&
                   duration == other.duration && samples == other.samples && size == other.size &&
                   formatString == other.formatString;
        }
    };

    Description Describe()
    {
        vekcom::ComPtr<IAudioInfo> info;
        vekfuzz::Require(audio_->get_AudioInfo(info.Put()) == S_OK && info, "no AudioInfo for an open file");
        Description d;
        LONG* values = d.values;
        double compressRate = 0;
        BSTR text = nullptr;
        VARIANT duration, samples, size, position;
        for (VARIANT* v : {&duration, &samples, &size, &position})
            VariantInit(v);
        const HRESULT results[] = {
            info->get_SampleRate(&values[0]),   info->get_Bitrate(&values[1]),         info->get_Channels(&values[2]),
            info->get_SampleSize(&values[3]),   info->get_FormatTag(&values[4]),       info->get_BlockAlign(&values[5]),
            info->get_ChannelsMask(&values[6]), info->get_CompressRate(&compressRate), info->get_FormatString(&text),
            info->get_Duration(&duration),      info->get_Samples(&samples),           info->get_Size(&size),
            info->get_Position(&position),
        };
        for (HRESULT hr : results)
            vekfuzz::Require(hr == S_OK, "an AudioInfo property failed on an open file");
        if (text) d.formatString.assign(text, SysStringLen(text));
        SysFreeString(text);
        vekfuzz::Require(ValueOf(position) == 0, "an open file does not start at position 0");
        d.duration = ValueOf(duration);
        d.samples = ValueOf(samples);
        d.size = ValueOf(size);
        sampleRate_ = values[0];
        for (VARIANT* v : {&duration, &samples, &size, &position})
            VariantClear(v);
        return d;
    }

    std::vector<uint8_t> ReadStored(LONG size)
    {
        Array array;
        vekfuzz::Require(audio_->ReadFile(size, &array.p) == S_OK && array.p, "ReadFile on an open file failed");
        std::vector<uint8_t> bytes = BytesOf(array.p);
        const size_t head = HeadSize(bytes);
        vekfuzz::Require(bytes.size() - head <= size_t(std::max<LONG>(size, 0)), "ReadFile gave more than asked for");
        if (!sourceHead_.empty())
            vekfuzz::Require(SameHead(bytes, sourceHead_), "ReadFile changed the head of the stored bytes");
        return bytes;
    }

    // Whether bytes lie in the file as they are.
    bool InFile(const uint8_t* bytes, size_t size) const
    {
        if (size == 0) return true;
        return size <= fileSize_ && memmem(file_, fileSize_, bytes, size) != nullptr;
    }

    // One read by member (0 ReadFileSample, 1 ReadFileMs, 2 ReadFile) of
    // the read size; every array checked.
    Piece ReadOnce(int member)
    {
        Piece piece;
        if (member == 2) {
            piece.bytes = ReadStored(o_.readSize);
            piece.array = true;
            return piece;
        }
        Array array;
        const LONG frames = member == 0 ? o_.readSize : MulDiv(o_.readSize, sampleRate_, 1000);
        piece.hr =
            member == 0 ? audio_->ReadFileSample(o_.readSize, &array.p) : audio_->ReadFileMs(o_.readSize, &array.p);
        if (FAILED(piece.hr)) {
            vekfuzz::Require(array.p == nullptr, "a failed read handed out an array");
            return piece;
        }
        vekfuzz::Require(piece.hr == S_OK, "a read succeeded with a code other than S_OK");
        if (!array.p) return piece;
        piece.array = true;
        piece.bytes = BytesOf(array.p);
        CheckPcm(piece.bytes, frames);
        return piece;
    }

    // PCM the converter made (a head other than the source's) holds whole
    // frames of its head's format, and no more frames than asked for.
    void CheckPcm(const std::vector<uint8_t>& bytes, LONG frames) const
    {
        const size_t head = HeadSize(bytes);
        if (SameHead(bytes, sourceHead_)) return;  // PCM passed through as stored
        const Head format = HeadOf(bytes);
        vekfuzz::Require(format.tag == 1 || format.tag == 0xFFFE, "decoded audio is not PCM");
        vekfuzz::Require(format.channels > 0 && format.bits > 0 && format.bits % 8 == 0 &&
                             format.blockAlign == format.channels * format.bits / 8,
                         "decoded PCM has a head of no valid frame size");
        const size_t audio = bytes.size() - head;
        vekfuzz::Require(audio % format.blockAlign == 0, "decoded PCM does not hold whole frames");
        vekfuzz::Require(audio / format.blockAlign <= size_t(std::max<LONG>(frames, 0)),
                         "decoded PCM holds more frames than asked for");
        if (o_.audioArray) {
            const PcmFormat& want = o_.audioArrayFormat;
            vekfuzz::Require(LONG(format.sampleRate) == want.sampleRate && format.channels == want.channels &&
                                 format.bits == want.sampleSize,
                             "decoded PCM is not in the AudioArray format");
        }
    }

    bool Resampled(const std::vector<uint8_t>& bytes) const
    {
        return !SameHead(bytes, sourceHead_) && LONG(HeadOf(bytes).sampleRate) != sampleRate_;
    }

    // Reads until the end, a failure or a bound. The first pass from the
    // open, reading stored bytes only, must read the file's bytes in order.
    std::vector<Piece> ReadPass(bool fromOpen)
    {
        std::vector<Piece> pieces;
        std::vector<uint8_t> stored;
        size_t total = 0;
        for (int call = 0; call < kMaxCalls && total < kMaxPassBytes; ++call) {
            const int member = o_.readMember == 3 ? call % 3 : o_.readMember;
            Piece piece = ReadOnce(member);
            const bool ended = FAILED(piece.hr) || !piece.array || piece.bytes.size() == HeadSize(piece.bytes);
            if (member == 2 && piece.array) {
                const size_t head = HeadSize(piece.bytes);
                stored.insert(stored.end(), piece.bytes.begin() + ptrdiff_t(head), piece.bytes.end());
            }
            total += piece.bytes.size();
            pieces.push_back(std::move(piece));
            // A zero read size moves nothing: one call says all.
            if (ended || o_.readSize == 0) break;
        }
        if (fromOpen && o_.readMember == 2)
            vekfuzz::Require(InFile(stored.data(), stored.size()),
                             "ReadFile gave bytes the file does not hold in order");
        return pieces;
    }

    void Seek(int64_t position)
    {
        const VARIANT at = Position(position, o_.wide);
        VARIANT reached;
        VariantInit(&reached);
        const int member = o_.seekMember;
        if (member == 0 || member == 3) audio_->SeekFile(at, o_.origin, &reached);
        if (member == 1 || member == 3) audio_->SeekFileToSample(at, o_.origin, &reached);
        if (member == 2 || member == 3) {
            const HRESULT hr = audio_->SeekFileToMs(at, o_.origin, &reached);
            // The range mode alone types the answer.
            LONG mode = 0;
            audio_->get_VariantTypeRangeMode(&mode);
            if (SUCCEEDED(hr))
                vekfuzz::Require(reached.vt == (mode == 1 ? VT_I4 : VT_I8), "SeekFileToMs answered in the wrong type");
        }
    }

    bool SeekToStart()
    {
        const VARIANT start = Position(0, o_.wide);
        VARIANT reached;
        VariantInit(&reached);
        if (FAILED(audio_->SeekFile(start, 3, &reached))) return false;
        vekfuzz::Require(ValueOf(reached) == 0, "a seek to the start did not reach it");
        return true;
    }

    // The pass from the open and the pass after the seek to the start read
    // the same stream in the same pieces. Resampled PCM is compared by its
    // heads and sizes only: the resampler's output may differ in the last
    // bit between two runs over the same input.
    void CompareStartPasses(const std::vector<Piece>& first, const std::vector<Piece>& again) const
    {
        const size_t n = std::min(first.size(), again.size());
        for (size_t i = 0; i < n; ++i) {
            vekfuzz::Require(first[i].hr == again[i].hr && first[i].array == again[i].array,
                             "a read after a seek to the start answered otherwise than from the open");
            if (first[i].bytes.size() >= kHeaderSize && Resampled(first[i].bytes)) {
                vekfuzz::Require(first[i].bytes.size() == again[i].bytes.size() &&
                                     SameHead(first[i].bytes, again[i].bytes),
                                 "a read after a seek to the start gave another amount than from the open");
                continue;
            }
            vekfuzz::Require(first[i].bytes == again[i].bytes,
                             "a read after a seek to the start gave other bytes than from the open");
        }
    }

    // Stored bytes from the start are the file's own, the same each time.
    void CheckStoredRestart()
    {
        if (!SeekToStart()) return;
        const std::vector<uint8_t> once = ReadStored(4096);
        if (!SeekToStart()) return;
        const std::vector<uint8_t> twice = ReadStored(4096);
        vekfuzz::Require(once == twice, "stored bytes from the start differ between two reads");
        const size_t head = HeadSize(once);
        vekfuzz::Require(InFile(once.data() + head, once.size() - head), "ReadFile gave bytes the file does not hold");
    }

    IRorizIzud3* audio_;
    const Options& o_;
    const uint8_t* file_;
    size_t fileSize_;
    LONG sampleRate_ = 0;
    std::vector<uint8_t> sourceHead_;
    Description description_;
};

// ---------------------------------------------------------------- process set-up

// The input's file, one name per extension in memory-backed /dev/shm (or
// TMPDIR); the file of the previous input goes when the extension changes.
class InputFile {
public:
    ~InputFile() { Remove(); }
    bool Write(const std::string& extension, const uint8_t* data, size_t size)
    {
        const std::string path = Base() + extension;
        if (path != path_) Remove();
        path_ = path;
        FILE* out = std::fopen(path_.c_str(), "wb");
        if (!out) return false;
        const bool written = std::fwrite(data, 1, size, out) == size;
        return std::fclose(out) == 0 && written;
    }
    const std::string& path() const { return path_; }
    // The scratch name without its own extension.
    std::string Base() const
    {
        const std::string& path = base_.path();
        return path.substr(0, path.rfind('.')) + "-audiofile";
    }

private:
    void Remove()
    {
        if (!path_.empty()) unlink(path_.c_str());
        path_.clear();
    }
    vekfuzz::ScratchFile base_;
    std::string path_;
};

InputFile* g_input = nullptr;
std::string g_registry;

// The process's files go at its exit (libFuzzer ends with exit()).
void RemoveScratch()
{
    delete g_input;
    g_input = nullptr;
    if (g_registry.empty()) return;
    unlink(g_registry.c_str());
    unlink((g_registry + ".lock").c_str());
}

[[noreturn]] void Fail(const std::string& why)
{
    std::fprintf(stderr, "fuzz_audiofile: %s\n", why.c_str());
    std::exit(1);
}

// The module's own DllRegisterServer, into the registry VEK_COM_REGISTRY
// names; the module stays loaded (COM loads it again by the same path).
void RegisterModule(const std::string& path, bool required)
{
    if (access(path.c_str(), R_OK) != 0) {
        if (required) Fail("no module " + path + " (build it first)");
        return;
    }
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) Fail("cannot load " + path + ": " + dlerror());
    auto entry = reinterpret_cast<HRESULT (*)()>(dlsym(handle, "DllRegisterServer"));
    if (!entry || FAILED(entry())) Fail("registering " + path + " failed");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const char* dir = std::getenv("VEK_BUILD_MODULE_DIR");
    const std::string modules = dir && *dir ? dir : VEK_FUZZ_MODULE_DIR;
    if (modules.empty()) Fail("VEK_BUILD_MODULE_DIR is not set");
    char resolved[PATH_MAX];
    if (!realpath(modules.c_str(), resolved)) Fail("no module folder " + modules);
    const std::string folder = resolved;

    // A registry of this process alone, so that runs in parallel (and the
    // user's registry) never meet.
    g_input = new InputFile;
    g_registry = g_input->Base() + "-registry";
    setenv("VEK_COM_REGISTRY", g_registry.c_str(), 1);
    std::atexit(RemoveScratch);
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) Fail("CoInitializeEx failed");
    RegisterModule(folder + "/VekRorizIzud3.so", true);
    RegisterModule(folder + "/VekConverter.so", true);
    RegisterModule(folder + "/VekFormatSettings.so", false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kOptionBytes) return 0;
    const Options options = OptionsOf(data);
    const uint8_t* file = data + kOptionBytes;
    const size_t fileSize = size - kOptionBytes;
    if (!g_input->Write(kExtensions[data[0] % kExtensionCount], file, fileSize)) return 0;

    vekcom::ComPtr<IRorizIzud3> audio;
    vekfuzz::Require(
        CoCreateInstance(CLSID_RorizIzud3, nullptr, CLSCTX_INPROC_SERVER, IID_IRorizIzud3, audio.PutVoid()) == S_OK &&
            audio,
        "the audio file object cannot be created");
    ChooseFormat(audio.Get(), options.formatChoice);
    if (options.exactMpeg) SetParam(audio.Get(), u"MpegAnalyzingExact", 1);
    audio->put_VariantTypeRangeMode(options.wide ? 2 : 1);

    Run run(audio.Get(), options, file, fileSize);
    const std::u16string name(g_input->path().begin(), g_input->path().end());
    BSTR text = SysAllocStringLen(name.data(), UINT(name.size()));
    const HRESULT opened = audio->OpenFile(text);
    if (Tracing()) std::fprintf(stderr, "open %s: 0x%08X\n", g_input->path().c_str(), unsigned(opened));
    if (SUCCEEDED(opened)) {
        vekfuzz::Require(opened == S_OK, "OpenFile succeeded with a code other than S_OK");
        // OpenFile sets the AudioArray format to the source's own: a host
        // asks for another after the open.
        if (options.audioArray) {
            SetParam(audio.Get(), u"AudioArrayEnabled", -1);
            SetParam(audio.Get(), u"AudioArraySampleRate", options.audioArrayFormat.sampleRate);
            SetParam(audio.Get(), u"AudioArrayChannels", options.audioArrayFormat.channels);
            SetParam(audio.Get(), u"AudioArraySampleSize", options.audioArrayFormat.sampleSize);
            SetParam(audio.Get(), u"AudioArrayChannelsMask", 0);
        }
        run.Opened();
        vekfuzz::Require(audio->OpenFile(text) == S_OK, "the file cannot be opened again over itself");
        run.Reopened();
        vekfuzz::Require(audio->CloseFile() == S_OK, "closing a file opened for reading failed");
    }
    SysFreeString(text);
    run.Closed();
    vekfuzz::Require(audio->CloseFile() == S_OK, "closing a closed file failed");
    run.Closed();
    SetErrorInfo(0, nullptr);
    return 0;
}
