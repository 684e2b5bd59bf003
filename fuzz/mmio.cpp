// Multimedia-file chunk walk: the input (after two option bytes) becomes a
// memory file (FOURCC_MEM) that is walked with mmioDescend/mmioRead/
// mmioAscend, into every "RIFF" and "LIST" chunk down to a depth limit, then
// searched with the FIND flags. What the calls report is checked against the
// bytes: sizes never reach past the file or the parent, reads return the
// file's own bytes, a failed descend leaves the position alone, and the
// memory is the handle's whole buffer. A read/write handle then writes: past
// the end is refused, inside lands in the memory and reads back.
//
// Option bytes: [0] bit 0: open for reading and writing (over a copy of the
// bytes) instead of read only; bit 2: read through direct buffer access
// (mmioGetInfo/mmioAdvance) instead of mmioRead; [1] read piece size.
#include "fuzz_support.h"

#include "containers/byte_reader.h"

#include <vekcom/mmsystem.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr int kMaxDepth = 8;
// Chunk headers an input may visit; keeps a file of thousands of empty
// chunks cheap.
constexpr int kMaxChunks = 4096;

struct Walk {
    HMMIO file = nullptr;
    const uint8_t* bytes = nullptr;
    int64_t size = 0;
    LONG piece = 1;
    bool direct = false;
    int chunks = 0;
};

LONG Tell(HMMIO file) { return mmioSeek(file, 0, SEEK_CUR); }

uint32_t Le32(const uint8_t* p) { return *vek::Le32At({p, 4}, 0); }

// Reads `count` bytes at the current position, in pieces, through the
// chosen method.
std::vector<uint8_t> ReadBytes(Walk& w, int64_t count)
{
    std::vector<uint8_t> out;
    if (!w.direct) {
        std::vector<char> piece(static_cast<size_t>(w.piece));
        while (int64_t(out.size()) < count) {
            const LONG want = LONG(std::min<int64_t>(w.piece, count - int64_t(out.size())));
            const LONG got = mmioRead(w.file, piece.data(), want);
            vekfuzz::Require(got <= want, "mmioRead returned more than asked");
            if (got <= 0) break;
            out.insert(out.end(), piece.begin(), piece.begin() + got);
        }
        return out;
    }
    MMIOINFO info;
    if (mmioGetInfo(w.file, &info, 0) != MMSYSERR_NOERROR) return out;
    while (int64_t(out.size()) < count) {
        if (info.pchNext == info.pchEndRead) {
            if (mmioAdvance(w.file, &info, MMIO_READ) != MMSYSERR_NOERROR) break;
            if (info.pchNext == info.pchEndRead) break;  // end of file
        }
        vekfuzz::Require(info.pchNext < info.pchEndRead && info.pchEndRead <= info.pchBuffer + info.cchBuffer,
                         "direct buffer pointers outside the buffer");
        const int64_t held = info.pchEndRead - info.pchNext;
        const int64_t take = std::min<int64_t>({held, count - int64_t(out.size()), w.piece});
        out.insert(out.end(), info.pchNext, info.pchNext + take);
        info.pchNext += take;
    }
    vekfuzz::Require(mmioSetInfo(w.file, &info, 0) == MMSYSERR_NOERROR, "mmioSetInfo refused the pointer it lent");
    return out;
}

bool IsForm(FOURCC id) { return id == FOURCC_RIFF || id == FOURCC_LIST; }

void WalkChunks(Walk& w, const MMCKINFO* parent, int depth);

// One entered chunk: its reported place, its payload, its children.
void VisitChunk(Walk& w, MMCKINFO& ck, const MMCKINFO* parent, int depth)
{
    const int64_t begin = ck.dwDataOffset;
    const int64_t end = begin + int64_t(ck.cksize);
    vekfuzz::Require(begin >= 8 && end <= w.size, "a chunk reported past the end of the file");
    if (parent)
        vekfuzz::Require(begin >= int64_t(parent->dwDataOffset) &&
                             end <= int64_t(parent->dwDataOffset) + parent->cksize,
                         "a chunk reported outside its parent");
    vekfuzz::Require(ck.ckid == Le32(w.bytes + begin - 8), "a chunk reported with another id than the file holds");

    const bool form = IsForm(ck.ckid) && ck.cksize >= 4;
    vekfuzz::Require(form || ck.fccType == 0, "a form type for a chunk too short to hold one");
    if (form) vekfuzz::Require(ck.fccType == Le32(w.bytes + begin), "a form type other than the file holds");
    const int64_t payload = begin + (form ? 4 : 0);
    vekfuzz::Require(Tell(w.file) == payload, "descend left the file elsewhere than the chunk data");

    if (form && depth < kMaxDepth) {
        WalkChunks(w, &ck, depth + 1);
    } else {
        const std::vector<uint8_t> got = ReadBytes(w, end - payload);
        vekfuzz::Require(int64_t(got.size()) == end - payload, "a chunk's data could not be read in full");
        vekfuzz::Require(got.empty() || std::memcmp(got.data(), w.bytes + payload, got.size()) == 0,
                         "read bytes differ from the file");
    }
    vekfuzz::Require(mmioAscend(w.file, &ck, 0) == MMSYSERR_NOERROR, "ascend out of a read chunk failed");
    vekfuzz::Require(Tell(w.file) == end + (ck.cksize & 1), "ascend left the file elsewhere than after the chunk");
}

void WalkChunks(Walk& w, const MMCKINFO* parent, int depth)
{
    while (w.chunks++ < kMaxChunks) {
        const LONG before = Tell(w.file);
        MMCKINFO ck{};
        const MMRESULT r = mmioDescend(w.file, &ck, parent, 0);
        if (r != MMSYSERR_NOERROR) {
            vekfuzz::Require(Tell(w.file) == before, "a failed descend moved the file");
            return;
        }
        VisitChunk(w, ck, parent, depth);
    }
}

// The searches a container does: a form by type, then chunks by id inside it.
void Search(Walk& w, FOURCC formType, FOURCC chunkId)
{
    if (mmioSeek(w.file, 0, SEEK_SET) != 0) return;
    MMCKINFO form{};
    form.fccType = formType;
    if (mmioDescend(w.file, &form, nullptr, MMIO_FINDRIFF) != MMSYSERR_NOERROR) return;
    vekfuzz::Require(form.ckid == FOURCC_RIFF && form.fccType == formType, "FINDRIFF found another chunk");
    const LONG inside = Tell(w.file);
    MMCKINFO list{};
    list.fccType = chunkId;
    if (mmioDescend(w.file, &list, &form, MMIO_FINDLIST) == MMSYSERR_NOERROR)
        vekfuzz::Require(list.ckid == FOURCC_LIST && list.fccType == chunkId, "FINDLIST found another chunk");
    if (mmioSeek(w.file, inside, SEEK_SET) != inside) return;
    MMCKINFO chunk{};
    chunk.ckid = chunkId;
    if (mmioDescend(w.file, &chunk, &form, MMIO_FINDCHUNK) == MMSYSERR_NOERROR) {
        vekfuzz::Require(chunk.ckid == chunkId, "FINDCHUNK found another chunk");
        vekfuzz::Require(int64_t(chunk.dwDataOffset) + chunk.cksize <= w.size, "a found chunk reaches past the file");
    }
}

// The memory is the buffer: the handle shows the caller's bytes, from the
// start to the end of the file.
void CheckBuffer(const Walk& w, const char* memory)
{
    MMIOINFO info;
    vekfuzz::Require(mmioGetInfo(w.file, &info, 0) == MMSYSERR_NOERROR, "no info on a memory file");
    vekfuzz::Require(info.fccIOProc == FOURCC_MEM && info.pchBuffer == memory && info.cchBuffer == w.size,
                     "a memory file's buffer is not the caller's memory");
    vekfuzz::Require(info.lBufOffset == 0 || info.pchEndRead == info.pchBuffer,
                     "a memory file's buffer holds bytes off the memory");
}

// A read/write memory file keeps its length: a write past the end is refused
// whole, one inside lands in the memory and reads back.
void CheckWrites(Walk& w, uint8_t* memory)
{
    vekfuzz::Require(mmioSeek(w.file, 0, SEEK_END) == w.size, "a memory file's end moved");
    vekfuzz::Require(mmioWrite(w.file, "x", 1) == -1, "a write past the end of the memory was taken");
    vekfuzz::Require(Tell(w.file) == w.size, "a refused write moved the file");
    const LONG count = LONG(std::min<int64_t>(w.piece, w.size));
    if (count == 0) return;
    const LONG at = LONG(w.size - count);
    std::vector<char> flipped(static_cast<size_t>(count));
    for (LONG i = 0; i < count; ++i)
        flipped[size_t(i)] = char(~w.bytes[at + i]);
    vekfuzz::Require(mmioSeek(w.file, at, SEEK_SET) == at && mmioWrite(w.file, flipped.data(), count) == count,
                     "a write inside the memory failed");
    vekfuzz::Require(mmioWrite(w.file, "x", 1) == -1, "a write past the end of the memory was taken");
    vekfuzz::Require(std::memcmp(memory + at, flipped.data(), size_t(count)) == 0, "a write missed the memory");
    std::vector<char> back(static_cast<size_t>(count));
    vekfuzz::Require(mmioSeek(w.file, at, SEEK_SET) == at && mmioRead(w.file, back.data(), count) == count &&
                         back == flipped,
                     "written bytes do not read back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    const uint8_t options = data[0];
    const bool writable = (options & 1) != 0;
    Walk w;
    w.piece = LONG(data[1]) + 1;
    w.direct = (options & 4) != 0;
    w.bytes = data + 2;
    w.size = int64_t(size - 2);

    // A read-only handle never writes into the memory, so the input itself
    // serves; a writable one gets a copy.
    std::vector<uint8_t> copy;
    uint8_t* memory = const_cast<uint8_t*>(w.bytes);
    if (writable) {
        copy.assign(w.bytes, w.bytes + w.size);
        memory = copy.data();
    }
    MMIOINFO info{};
    info.fccIOProc = FOURCC_MEM;
    info.pchBuffer = reinterpret_cast<HPSTR>(memory);
    info.cchBuffer = LONG(w.size);
    w.file = mmioOpenA(nullptr, &info, writable ? MMIO_READWRITE : MMIO_READ);
    vekfuzz::Require(w.file != nullptr, "a memory file did not open");

    CheckBuffer(w, info.pchBuffer);
    WalkChunks(w, nullptr, 0);
    if (w.size >= 16) Search(w, Le32(w.bytes + 8), Le32(w.bytes + 12));
    CheckBuffer(w, info.pchBuffer);
    if (writable) {
        vekfuzz::Require(copy == std::vector<uint8_t>(w.bytes, w.bytes + w.size), "reading changed the memory");
        CheckWrites(w, memory);
    }
    vekfuzz::Require(mmioClose(w.file, 0) == MMSYSERR_NOERROR, "closing a memory file failed");
    return 0;
}
