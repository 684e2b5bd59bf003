// The AVIFile functions over the parser of avifile_layout.cpp: file and
// stream objects, the samples of each stream and the reads that gather
// them from the file.
#include "vekcom/vfw.h"

#include "avifile_internal.h"
#include "vekcom/fileapi.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <unordered_set>

using vekcom::avi::Chunk;

namespace {

constexpr int64_t kMaxSamples = std::numeric_limits<LONG>::max();

std::atomic<long> libraryUsers{0};

// The bytes of an open file through its handle; reads of several streams
// take turns on the one file pointer.
class FileSource final : public vekcom::avi::Source {
public:
    FileSource(HANDLE file, int64_t size) : file_(file), size_(size) {}
    ~FileSource() override { CloseHandle(file_); }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    int64_t Size() const override { return size_; }
    size_t ReadAt(int64_t offset, std::span<uint8_t> out) override
    {
        std::lock_guard lock(mutex_);
        LARGE_INTEGER to;
        to.QuadPart = offset;
        if (offset < 0 || !SetFilePointerEx(file_, to, nullptr, FILE_BEGIN)) return 0;
        size_t done = 0;
        while (done < out.size()) {
            const DWORD want = DWORD(std::min<size_t>(out.size() - done, 0x40000000));
            DWORD got = 0;
            if (!ReadFile(file_, out.data() + done, want, &got, nullptr) || got == 0) break;
            done += got;
        }
        return done;
    }

private:
    HANDLE file_;
    int64_t size_;
    std::mutex mutex_;
};

// One stream as the functions see it: its description, format and chunks,
// and for audio the stream offset of each chunk's first byte.
struct StreamData {
    AVISTREAMINFOA info{};
    bool hasFormat = false;
    std::vector<uint8_t> format;
    std::vector<Chunk> chunks;
    bool audio = false;
    int64_t unit = 1;             // audio: bytes per sample
    int64_t bytes = 0;            // audio: the stream's bytes (those its samples reach)
    std::vector<int64_t> starts;  // audio: stream offset of chunk i, and the total at the end
    int64_t length = 0;           // samples
};

struct FileData {
    std::unique_ptr<vekcom::avi::Source> source;
    std::vector<StreamData> streams;
};

}  // namespace

// The objects behind PAVIFILE and PAVISTREAM.
struct IAVIFile {
    std::atomic<ULONG> references{1};
    std::shared_ptr<FileData> data;
};

struct IAVIStream {
    std::atomic<ULONG> references{1};
    std::shared_ptr<FileData> data;
    size_t index = 0;
    const StreamData& Stream() const { return data->streams[index]; }
};

namespace {

// Live objects of one kind; a pointer is looked up here before it is used,
// so a released or made-up one is refused without being read.
template <class T>
class LiveSet {
public:
    bool Add(T* object)
    {
        std::lock_guard lock(mutex_);
        try {
            live_.insert(object);
            return true;
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    bool Has(T* object)
    {
        std::lock_guard lock(mutex_);
        return object && live_.count(object) != 0;
    }
    // The new count; 0 removes the object, which the caller then deletes.
    std::optional<ULONG> Release(T* object)
    {
        std::lock_guard lock(mutex_);
        if (!object || live_.count(object) == 0) return std::nullopt;
        const ULONG left = --object->references;
        if (left == 0) live_.erase(object);
        return left;
    }

private:
    std::mutex mutex_;
    std::unordered_set<T*> live_;
};

LiveSet<IAVIFile>& Files()
{
    static LiveSet<IAVIFile> set;
    return set;
}

LiveSet<IAVIStream>& Streams()
{
    static LiveSet<IAVIStream> set;
    return set;
}

// The sample unit of an audio stream: the format's block align, else the
// header's sample size, else a byte.
int64_t AudioUnit(const vekcom::avi::StreamLayout& layout)
{
    const std::vector<uint8_t>& format = layout.list.format;
    if (format.size() >= 14) {
        const uint16_t blockAlign = uint16_t(format[12] | (format[13] << 8));
        if (blockAlign > 0) return blockAlign;
    }
    return layout.list.header.sampleSize > 0 ? layout.list.header.sampleSize : 1;
}

// Bytes per second of an audio stream by its header: samples of the
// header's sample size, or (sample size 0) one chunk per sample; 0 when the
// header gives no rate.
DWORD AverageBytesPerSecond(const vekcom::avi::StreamHeader& h, size_t chunks, int64_t bytes)
{
    if (h.scale == 0 || h.rate == 0) return 0;
    double perSecond = 0;
    if (h.sampleSize > 0)
        perSecond = double(h.sampleSize) * h.rate / h.scale;
    else if (chunks > 0)
        perSecond = double(bytes) * h.rate / (double(chunks) * h.scale);
    return DWORD(std::clamp(perSecond + 0.5, 0.0, double(std::numeric_limits<DWORD>::max())));
}

void DescribeStream(const vekcom::avi::StreamLayout& layout, StreamData& s)
{
    const vekcom::avi::StreamHeader& h = layout.list.header;
    AVISTREAMINFOA& info = s.info;
    info.fccType = h.type;
    info.fccHandler = h.handler;
    info.dwFlags = h.flags & AVISTREAMINFO_DISABLED;
    info.dwCaps = AVIFILECAPS_CANREAD | (s.audio ? AVIFILECAPS_ALLKEYFRAMES : 0);
    info.wPriority = h.priority;
    info.wLanguage = h.language;
    // Audio samples are blocks of the unit: its rate is given in them.
    info.dwScale = s.audio ? DWORD(s.unit) : h.scale;
    info.dwRate = s.audio ? AverageBytesPerSecond(h, s.chunks.size(), s.starts.back()) : h.rate;
    info.dwStart = h.start;
    info.dwLength = DWORD(s.length);
    info.dwInitialFrames = h.initialFrames;
    info.dwSuggestedBufferSize = h.suggestedBufferSize;
    info.dwQuality = h.quality;
    info.dwSampleSize = s.audio ? DWORD(s.unit) : 0;
    info.rcFrame = RECT{h.frame[0], h.frame[1], h.frame[2], h.frame[3]};
    const std::string& name = layout.list.name;
    std::memcpy(info.szName, name.data(), std::min(name.size(), sizeof info.szName - 1));
}

// Audio: the chunks end to end in samples of the unit, as many as a LONG
// position reaches; other streams: a sample per chunk.
StreamData MakeStream(vekcom::avi::StreamLayout& layout)
{
    StreamData s;
    s.audio = layout.list.header.type == streamtypeAUDIO;
    if (s.audio) s.unit = AudioUnit(layout);
    s.hasFormat = layout.list.hasFormat;
    s.format = std::move(layout.list.format);
    s.chunks = std::move(layout.chunks);
    if (s.audio) {
        s.starts.reserve(s.chunks.size() + 1);
        int64_t total = 0;
        for (const Chunk& chunk : s.chunks) {
            s.starts.push_back(total);
            total += chunk.size;
        }
        s.starts.push_back(total);
        s.length = std::min<int64_t>((total + s.unit - 1) / s.unit, kMaxSamples);
        s.bytes = std::min(total, s.length * s.unit);
    } else {
        s.length = std::min<int64_t>(int64_t(s.chunks.size()), kMaxSamples);
    }
    DescribeStream(layout, s);
    return s;
}

HRESULT ResultOf(vekcom::avi::LayoutResult result)
{
    switch (result) {
    case vekcom::avi::LayoutResult::Read: return AVIERR_OK;
    case vekcom::avi::LayoutResult::ReadFailed: return AVIERR_FILEREAD;
    case vekcom::avi::LayoutResult::OutOfMemory: return AVIERR_MEMORY;
    default: return AVIERR_BADFORMAT;
    }
}

HRESULT OpenSource(std::unique_ptr<vekcom::avi::Source> source, PAVIFILE* ppfile)
{
    try {
        auto data = std::make_shared<FileData>();
        std::vector<vekcom::avi::StreamLayout> layouts;
        const HRESULT hr = ResultOf(vekcom::avi::ReadLayout(*source, layouts));
        if (FAILED(hr)) return hr;
        data->source = std::move(source);
        for (vekcom::avi::StreamLayout& layout : layouts)
            data->streams.push_back(MakeStream(layout));
        auto file = std::make_unique<IAVIFile>();
        file->data = std::move(data);
        if (!Files().Add(file.get())) return AVIERR_MEMORY;
        *ppfile = file.release();
        return AVIERR_OK;
    } catch (const std::bad_alloc&) {
        return AVIERR_MEMORY;
    }
}

// The sharing an OF_SHARE_* value leaves to other openers, as mmioOpenA
// gives it; false for values that name no mode.
bool ShareModeFor(UINT mode, DWORD& share)
{
    switch (mode & 0x70) {
    case OF_SHARE_COMPAT:
    case OF_SHARE_DENY_NONE: share = FILE_SHARE_READ | FILE_SHARE_WRITE; return true;
    case OF_SHARE_EXCLUSIVE: share = 0; return true;
    case OF_SHARE_DENY_WRITE: share = FILE_SHARE_READ; return true;
    case OF_SHARE_DENY_READ: share = FILE_SHARE_WRITE; return true;
    default: return false;
    }
}

// ---------------------------------------------------------------- samples

// Bytes of `count` samples of an audio stream from sample `first` (the last
// sample may be short).
int64_t AudioBytes(const StreamData& s, int64_t first, int64_t count)
{
    return std::min(s.bytes, (first + count) * s.unit) - std::min(s.bytes, first * s.unit);
}

int64_t SampleBytes(const StreamData& s, int64_t first, int64_t count)
{
    if (s.audio) return AudioBytes(s, first, count);
    int64_t bytes = 0;
    for (int64_t i = first; i < first + count; ++i)
        bytes += s.chunks[size_t(i)].size;
    return bytes;
}

// The most samples from `first`, at most `count`, whose bytes fit `room`.
int64_t SamplesFitting(const StreamData& s, int64_t first, int64_t count, int64_t room)
{
    if (s.audio) {
        int64_t fit = std::min(count, room / s.unit);
        // The short last sample may fit where a whole one would not.
        if (fit < count && AudioBytes(s, first, fit + 1) <= room) ++fit;
        return fit;
    }
    int64_t fit = 0, bytes = 0;
    while (fit < count && bytes + s.chunks[size_t(first + fit)].size <= room)
        bytes += s.chunks[size_t(first + fit++)].size;
    return fit;
}

// The audio chunk that holds stream byte `at` (for `at` past the end, the
// last chunk); the stream must have a chunk.
size_t ChunkHolding(const StreamData& s, int64_t at)
{
    const auto after = std::upper_bound(s.starts.begin() + 1, s.starts.end() - 1, at);
    return size_t(after - s.starts.begin()) - 1;
}

// Reads stream bytes [from, from + out.size()) of an audio stream; the
// count read.
int64_t ReadAudioBytes(vekcom::avi::Source& source, const StreamData& s, int64_t from, std::span<uint8_t> out)
{
    if (s.chunks.empty() || out.empty()) return 0;
    int64_t done = 0;
    for (size_t i = ChunkHolding(s, from); done < int64_t(out.size()) && i < s.chunks.size(); ++i) {
        const int64_t within = from + done - s.starts[i];
        const int64_t take = std::min<int64_t>(int64_t(s.chunks[i].size) - within, int64_t(out.size()) - done);
        if (take <= 0) continue;
        const size_t got = source.ReadAt(s.chunks[i].offset + within, out.subspan(size_t(done), size_t(take)));
        done += int64_t(got);
        if (got < size_t(take)) break;
    }
    return done;
}

// Reads `count` samples from `first` into out; the whole samples read.
int64_t ReadSamples(vekcom::avi::Source& source, const StreamData& s, int64_t first, int64_t count,
                    std::span<uint8_t> out, int64_t& bytes)
{
    if (s.audio) {
        const int64_t want = AudioBytes(s, first, count);
        const int64_t got = ReadAudioBytes(source, s, first * s.unit, out.first(size_t(want)));
        const int64_t samples = got == want ? count : got / s.unit;
        bytes = got == want ? want : samples * s.unit;
        return samples;
    }
    bytes = 0;
    for (int64_t i = 0; i < count; ++i) {
        const Chunk& chunk = s.chunks[size_t(first + i)];
        if (source.ReadAt(chunk.offset, out.subspan(size_t(bytes), chunk.size)) != chunk.size) return i;
        bytes += chunk.size;
    }
    return count;
}

bool MatchesType(const StreamData& s, int64_t sample, LONG type)
{
    if (s.audio) return true;
    const Chunk& chunk = s.chunks[size_t(sample)];
    return type == FIND_KEY ? chunk.key : chunk.size > 0;
}

// The sample FIND_ANY or FIND_KEY find, or -1.
int64_t FindSampleOfType(const StreamData& s, int64_t position, LONG direction, LONG type)
{
    if (s.length == 0) return -1;
    if (direction == FIND_NEXT) {
        for (int64_t i = std::max<int64_t>(position, 0); i < s.length; ++i)
            if (MatchesType(s, i, type)) return i;
        return -1;
    }
    if (position < 0) return -1;
    for (int64_t i = std::min(position, s.length - 1); i >= 0; --i)
        if (MatchesType(s, i, type)) return i;
    return -1;
}

LONG AnswerFor(const StreamData& s, int64_t sample, LONG what)
{
    if (sample < 0) return -1;
    switch (what) {
    case FIND_POS: return LONG(sample);
    case FIND_SIZE:
        if (sample >= s.length) return 0;
        return LONG(std::min<int64_t>(SampleBytes(s, sample, 1), kMaxSamples));
    case FIND_OFFSET: {
        if (sample >= s.length) return -1;
        int64_t offset = 0;
        if (s.audio) {
            const int64_t at = sample * s.unit;
            const size_t i = ChunkHolding(s, at);
            offset = s.chunks[i].offset + (at - s.starts[i]);
        } else {
            offset = s.chunks[size_t(sample)].offset;
        }
        return offset <= kMaxSamples ? LONG(offset) : -1;
    }
    default: return -1;
    }
}

}  // namespace

// ---------------------------------------------------------------- exports

void STDAPICALLTYPE AVIFileInit() { ++libraryUsers; }

void STDAPICALLTYPE AVIFileExit()
{
    long users = libraryUsers.load();
    while (users > 0 && !libraryUsers.compare_exchange_weak(users, users - 1)) {
    }
}

HRESULT STDAPICALLTYPE AVIFileOpenA(PAVIFILE* ppfile, LPCSTR szFile, UINT uMode, LPCLSID lpHandler)
{
    if (!ppfile) return AVIERR_BADPARAM;
    *ppfile = nullptr;
    if (libraryUsers.load() <= 0) return CO_E_NOTINITIALIZED;
    if (!szFile) return AVIERR_BADPARAM;
    if (lpHandler) return AVIERR_UNSUPPORTED;
    if (uMode & (OF_WRITE | OF_READWRITE | OF_CREATE)) return AVIERR_READONLY;
    DWORD share = 0;
    if ((uMode & ~UINT(0x70)) != 0 || !ShareModeFor(uMode, share)) return AVIERR_BADFLAGS;
    HANDLE file = CreateFileA(szFile, GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return AVIERR_FILEOPEN;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size)) {
        CloseHandle(file);
        return AVIERR_FILEREAD;
    }
    std::unique_ptr<FileSource> source(new (std::nothrow) FileSource(file, size.QuadPart));
    if (!source) {
        CloseHandle(file);
        return AVIERR_MEMORY;
    }
    return OpenSource(std::move(source), ppfile);
}

HRESULT STDAPICALLTYPE AVIFileOpenImage(PAVIFILE* ppfile, const void* bytes, SIZE_T length)
{
    if (!ppfile) return AVIERR_BADPARAM;
    *ppfile = nullptr;
    if (libraryUsers.load() <= 0) return CO_E_NOTINITIALIZED;
    if (!bytes && length > 0) return AVIERR_BADPARAM;
    std::unique_ptr<vekcom::avi::MemorySource> source(new (std::nothrow) vekcom::avi::MemorySource(
        std::span<const uint8_t>(static_cast<const uint8_t*>(bytes), length)));
    if (!source) return AVIERR_MEMORY;
    return OpenSource(std::move(source), ppfile);
}

ULONG STDAPICALLTYPE AVIFileRelease(PAVIFILE pfile)
{
    const std::optional<ULONG> left = Files().Release(pfile);
    if (!left) return 0;
    if (*left == 0) delete pfile;
    return *left;
}

HRESULT STDAPICALLTYPE AVIFileGetStream(PAVIFILE pfile, PAVISTREAM* ppavi, DWORD fccType, LONG lParam)
{
    if (!ppavi) return AVIERR_BADPARAM;
    *ppavi = nullptr;
    if (!Files().Has(pfile)) return AVIERR_BADHANDLE;
    if (lParam < 0) return AVIERR_NODATA;
    const std::vector<StreamData>& streams = pfile->data->streams;
    LONG seen = 0;
    for (size_t i = 0; i < streams.size(); ++i) {
        if (fccType != 0 && streams[i].info.fccType != fccType) continue;
        if (seen++ != lParam) continue;
        std::unique_ptr<IAVIStream> stream(new (std::nothrow) IAVIStream);
        if (!stream) return AVIERR_MEMORY;
        stream->data = pfile->data;
        stream->index = i;
        if (!Streams().Add(stream.get())) return AVIERR_MEMORY;
        *ppavi = stream.release();
        return AVIERR_OK;
    }
    return AVIERR_NODATA;
}

ULONG STDAPICALLTYPE AVIStreamRelease(PAVISTREAM pavi)
{
    const std::optional<ULONG> left = Streams().Release(pavi);
    if (!left) return 0;
    if (*left == 0) delete pavi;
    return *left;
}

HRESULT STDAPICALLTYPE AVIStreamInfoA(PAVISTREAM pavi, LPAVISTREAMINFOA psi, LONG lSize)
{
    if (!Streams().Has(pavi)) return AVIERR_BADHANDLE;
    if (!psi) return AVIERR_BADPARAM;
    if (lSize < 0) return AVIERR_BADSIZE;
    std::memcpy(psi, &pavi->Stream().info, std::min<size_t>(size_t(lSize), sizeof(AVISTREAMINFOA)));
    return AVIERR_OK;
}

LONG STDAPICALLTYPE AVIStreamFindSample(PAVISTREAM pavi, LONG lPos, LONG lFlags)
{
    if (!Streams().Has(pavi)) return -1;
    const StreamData& s = pavi->Stream();
    const LONG direction = lFlags & FIND_DIR;
    const LONG type = lFlags & FIND_TYPE;
    if (direction != FIND_NEXT && direction != FIND_PREV && direction != FIND_FROM_START) return -1;
    int64_t found = -1;
    if (type == FIND_FORMAT) {
        // The one format stands at sample 0.
        found = (direction == FIND_NEXT ? lPos <= 0 : lPos >= 0) ? 0 : -1;
    } else if (type == FIND_ANY || type == FIND_KEY) {
        found = FindSampleOfType(s, lPos, direction, type);
    }
    return AnswerFor(s, found, lFlags & FIND_RET);
}

HRESULT STDAPICALLTYPE AVIStreamReadFormat(PAVISTREAM pavi, LONG, LPVOID lpFormat, LONG* lpcbFormat)
{
    if (!Streams().Has(pavi)) return AVIERR_BADHANDLE;
    if (!lpcbFormat) return AVIERR_BADPARAM;
    const StreamData& s = pavi->Stream();
    if (!s.hasFormat) return AVIERR_NODATA;
    const LONG size = LONG(std::min<size_t>(s.format.size(), size_t(kMaxSamples)));
    if (!lpFormat) {
        *lpcbFormat = size;
        return AVIERR_OK;
    }
    if (*lpcbFormat < 0) return AVIERR_BADSIZE;
    const LONG copied = std::min(*lpcbFormat, size);
    if (copied > 0) std::memcpy(lpFormat, s.format.data(), size_t(copied));
    *lpcbFormat = copied;
    return AVIERR_OK;
}

HRESULT STDAPICALLTYPE AVIStreamRead(PAVISTREAM pavi, LONG lStart, LONG lSamples, LPVOID lpBuffer, LONG cbBuffer,
                                     LONG* plBytes, LONG* plSamples)
{
    if (plBytes) *plBytes = 0;
    if (plSamples) *plSamples = 0;
    if (!Streams().Has(pavi)) return AVIERR_BADHANDLE;
    if (lStart < 0 || (lSamples < 0 && lSamples != AVISTREAMREAD_CONVENIENT)) return AVIERR_BADPARAM;
    if (cbBuffer < 0) return AVIERR_BADSIZE;
    const StreamData& s = pavi->Stream();
    if (lStart >= s.length) return AVIERR_OK;
    const int64_t left = s.length - lStart;
    int64_t count = lSamples == AVISTREAMREAD_CONVENIENT ? left : std::min<int64_t>(lSamples, left);
    if (!lpBuffer) {
        if (plBytes) *plBytes = LONG(std::min(SampleBytes(s, lStart, count), kMaxSamples));
        if (plSamples) *plSamples = LONG(count);
        return AVIERR_OK;
    }
    if (count == 0) return AVIERR_OK;
    count = SamplesFitting(s, lStart, count, cbBuffer);
    if (count == 0) return AVIERR_BUFFERTOOSMALL;
    int64_t bytes = 0;
    const int64_t samples = ReadSamples(*pavi->data->source, s, lStart, count,
                                        std::span<uint8_t>(static_cast<uint8_t*>(lpBuffer), size_t(cbBuffer)), bytes);
    if (plBytes) *plBytes = LONG(bytes);
    if (plSamples) *plSamples = LONG(samples);
    return samples == count ? AVIERR_OK : AVIERR_FILEREAD;
}
