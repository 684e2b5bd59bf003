// Multimedia file I/O over the Win32 file functions or over the caller's
// memory: one buffered file object per HMMIO, and the RIFF chunk calls on top
// of it.
#include "vekcom/mmsystem.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <unordered_set>

#include "containers/byte_reader.h"
#include "vekcom/fileapi.h"

namespace {

// Gives each open file one buffer that serves both reads and delayed writes, and builds chunk
// navigation on top of it. An exported call looks its handle up in a shared table and forwards to
// the file object; the table's lock covers the lookup only, so the caller has to order concurrent
// use of one handle. Byte calls copy through the buffer or go around it for large transfers, and
// chunk calls combine seeks with small header reads and writes. Dirty bytes have to reach the disk
// before the buffer is refilled or moved to another place in the file.
constexpr uint32_t kMagic = 0x4F494D4D;  // "MMIO"
constexpr uint32_t kDeadMagic = 0x44414544;
constexpr LONG kDefaultBufferSize = 64 * 1024;
// Positions travel as LONG through the public calls; nothing past this can
// be addressed.
constexpr int64_t kMaxPosition = 0x7FFFFFFF;
constexpr int64_t kChunkHeaderSize = 8;
constexpr int64_t kFormTypeSize = 4;
// What the name actions may write into the caller's buffer, terminator
// included (the documented minimum size of that buffer).
constexpr size_t kNameBufferSize = 128;
// The handle value the name-only actions return on success.
const HMMIO kActionDone = reinterpret_cast<HMMIO>(static_cast<uintptr_t>(1));

// These two ids mark containers, whose data begins with a four-byte form type before the nested
// chunks.
bool IsFormChunk(FOURCC id) { return id == FOURCC_RIFF || id == FOURCC_LIST; }

// One open mmio file: the OS handle, the I/O buffer and where the buffer sits
// in the file. The buffer holds file bytes [bufOffset_, bufOffset_ + endRead_);
// the logical position is bufOffset_ + next_. Bytes [dirtyLo_, dirtyHi_) of the
// buffer are newer than the disk while dirty_ is set.
// A memory file has no OS handle: its buffer is the caller's memory and the
// whole file, so it sits at offset 0 holding every byte; only a position past
// the end moves it there, empty.
class MmioFile {
public:
    MmioFile(HANDLE file, DWORD openFlags, char* buffer, LONG bufferSize, std::unique_ptr<char[]> owned)
        : file_(file), openFlags_(openFlags & ~DWORD(MMIO_DIRTY)), ownedBuffer_(std::move(owned)), buffer_(buffer),
          bufferSize_(bufferSize)
    {
        SetAccess(openFlags);
    }
    struct InMemory {};
    MmioFile(InMemory, DWORD openFlags, char* memory, LONG length)
        : file_(INVALID_HANDLE_VALUE), openFlags_(openFlags & ~DWORD(MMIO_DIRTY)), memory_(true), buffer_(memory),
          bufferSize_(length), endRead_(length), sizeSeen_(length)
    {
        SetAccess(openFlags);
    }
    MmioFile(const MmioFile&) = delete;
    MmioFile& operator=(const MmioFile&) = delete;
    ~MmioFile() { magic_ = kDeadMagic; }

    bool IsAlive() const { return magic_ == kMagic; }

    MMRESULT Close();
    LONG Read(char* dst, LONG count);
    LONG Write(const char* src, LONG count);
    LONG Seek(LONG offset, int origin);
    MMRESULT Flush(UINT flags);
    void GetInfo(MMIOINFO& info);
    MMRESULT SetInfo(const MMIOINFO& info);
    MMRESULT Advance(MMIOINFO* info, UINT flags);
    MMRESULT Descend(MMCKINFO& ck, const MMCKINFO* parent, UINT flags);
    MMRESULT Ascend(MMCKINFO& ck);
    MMRESULT CreateChunk(MMCKINFO& ck, UINT flags);

private:
    void SetAccess(DWORD openFlags)
    {
        DWORD mode = openFlags & MMIO_RWMODE;
        canRead_ = mode != MMIO_WRITE;
        canWrite_ = mode != MMIO_READ;
    }
    int64_t Position() const { return bufOffset_ + next_; }
    // Bytes of the buffer that may hold data, so that nothing buffered lies
    // past the last addressable position (nor past the end of a memory file).
    LONG Capacity() const
    {
        if (memory_) return bufOffset_ == 0 ? bufferSize_ : 0;
        return LONG(std::min<int64_t>(bufferSize_, kMaxPosition - bufOffset_));
    }
    bool WriteOut();
    void Restart(int64_t position);
    void MoveWithin(int64_t position);
    bool SeekTo(int64_t position);
    bool MoveDisk(int64_t position);
    LONG Fill();
    LONG ReadDirect(char* dst, LONG count);
    LONG WriteDirect(const char* src, LONG count);
    bool LogicalSize(int64_t& size);
    bool KnownSize(int64_t atLeast, int64_t& size);
    void MarkDirty(LONG from, LONG to);
    MMRESULT ReadAt(int64_t position, uint8_t* dst, LONG count);
    MMRESULT WriteAt(int64_t position, const uint8_t* src, LONG count);

    uint32_t magic_ = kMagic;
    HANDLE file_;
    DWORD openFlags_;
    bool canRead_ = false;
    bool canWrite_ = false;
    bool memory_ = false;                  // the buffer is the whole file
    std::unique_ptr<char[]> ownedBuffer_;  // null when the caller lent the buffer
    char* buffer_;
    LONG bufferSize_;
    int64_t bufOffset_ = 0;
    // Index of the next byte within buffer_. It stays between 0 and endRead_, so a write begins
    // inside or right at the end of the held bytes and leaves no gap.
    LONG next_ = 0;
    LONG endRead_ = 0;
    bool dirty_ = false;
    // The dirty range is relative to the start of buffer_, so it means something only while
    // bufOffset_ stays put.
    LONG dirtyLo_ = 0;
    LONG dirtyHi_ = 0;
    int64_t diskOffset_ = 0;  // where the OS file pointer is
    int64_t sizeSeen_ = 0;    // file size at the last look
};

// Live handles; a handle is looked up here before it is touched, so a stale
// or made-up HMMIO is refused without reading freed memory.
class HandleTable {
public:
    bool Add(MmioFile* file)
    {
        std::lock_guard lock(mutex_);
        try {
            live_.insert(file);
            return true;
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    MmioFile* Find(HMMIO handle)
    {
        auto* file = reinterpret_cast<MmioFile*>(handle);
        std::lock_guard lock(mutex_);
        if (live_.count(file) == 0 || !file->IsAlive()) return nullptr;
        return file;
    }
    MmioFile* Take(HMMIO handle)
    {
        auto* file = reinterpret_cast<MmioFile*>(handle);
        std::lock_guard lock(mutex_);
        if (live_.erase(file) == 0 || !file->IsAlive()) return nullptr;
        return file;
    }

private:
    std::mutex mutex_;
    std::unordered_set<MmioFile*> live_;
};

HandleTable& Handles()
{
    static HandleTable table;
    return table;
}

// ---------------------------------------------------------------- buffer

bool MmioFile::MoveDisk(int64_t position)
{
    if (position == diskOffset_) return true;
    LARGE_INTEGER distance;
    distance.QuadPart = position;
    if (!SetFilePointerEx(file_, distance, nullptr, FILE_BEGIN)) return false;
    diskOffset_ = position;
    return true;
}

void MmioFile::MarkDirty(LONG from, LONG to)
{
    if (!dirty_) {
        dirtyLo_ = from;
        dirtyHi_ = to;
        dirty_ = true;
        return;
    }
    // A single range covers all changes: [0, 4) followed by [10, 12) becomes [0, 12). The clean
    // bytes between them are valid file content and are simply written again.
    dirtyLo_ = std::min(dirtyLo_, from);
    dirtyHi_ = std::max(dirtyHi_, to);
}

// Writes the dirty bytes; on a short write the unwritten rest stays dirty so
// that nothing is silently dropped.
bool MmioFile::WriteOut()
{
    if (!dirty_) return true;
    if (memory_) {
        // The bytes were written where the file is.
        dirty_ = false;
        return true;
    }
    if (!MoveDisk(bufOffset_ + dirtyLo_)) return false;
    while (dirtyLo_ < dirtyHi_) {
        DWORD written = 0;
        BOOL ok = WriteFile(file_, buffer_ + dirtyLo_, DWORD(dirtyHi_ - dirtyLo_), &written, nullptr);
        diskOffset_ += written;
        dirtyLo_ += LONG(written);
        if (!ok || written == 0) return false;
    }
    dirty_ = false;
    return true;
}

// Empties a clean buffer and places it at `position`. The buffer of a memory
// file stays on the memory up to its end.
void MmioFile::Restart(int64_t position)
{
    if (memory_ && position <= bufferSize_) {
        bufOffset_ = 0;
        next_ = LONG(position);
        endRead_ = bufferSize_;
        return;
    }
    bufOffset_ = position;
    next_ = 0;
    endRead_ = 0;
}

// Moves the position of a clean buffer, keeping its bytes when the target
// lies inside them (a chunk walk then costs no system calls).
void MmioFile::MoveWithin(int64_t position)
{
    if (memory_)
        Restart(position);
    else if (position >= bufOffset_ && position <= bufOffset_ + endRead_)
        next_ = LONG(position - bufOffset_);
    else
        Restart(position);
}

bool MmioFile::SeekTo(int64_t position)
{
    if (position < 0 || position > kMaxPosition || !WriteOut()) return false;
    MoveWithin(position);
    return true;
}

// Refills a clean buffer from the current position. Returns the bytes now
// held, or -1.
LONG MmioFile::Fill()
{
    Restart(Position());
    if (memory_) return endRead_ - next_;
    LONG want = Capacity();
    if (want <= 0) return 0;
    if (!MoveDisk(bufOffset_)) return -1;
    while (endRead_ < want) {
        DWORD got = 0;
        BOOL ok = ReadFile(file_, buffer_ + endRead_, DWORD(want - endRead_), &got, nullptr);
        diskOffset_ += got;
        endRead_ += LONG(got);
        if (!ok) return endRead_ > 0 ? endRead_ : -1;
        if (got == 0) break;
    }
    return endRead_;
}

// Large reads bypass a clean, exhausted buffer.
LONG MmioFile::ReadDirect(char* dst, LONG count)
{
    int64_t start = Position();
    Restart(start);
    if (!MoveDisk(start)) return -1;
    LONG total = 0;
    while (total < count) {
        DWORD got = 0;
        BOOL ok = ReadFile(file_, dst + total, DWORD(count - total), &got, nullptr);
        diskOffset_ += got;
        total += LONG(got);
        if (!ok) {
            Restart(start + total);
            return total > 0 ? total : -1;
        }
        if (got == 0) break;
    }
    Restart(start + total);
    return total;
}

LONG MmioFile::WriteDirect(const char* src, LONG count)
{
    int64_t start = Position();
    if (!MoveDisk(start)) return -1;
    LONG total = 0;
    while (total < count) {
        DWORD written = 0;
        BOOL ok = WriteFile(file_, src + total, DWORD(count - total), &written, nullptr);
        diskOffset_ += written;
        total += LONG(written);
        if (!ok || written == 0) break;
    }
    Restart(start + total);
    return total;
}

bool MmioFile::LogicalSize(int64_t& size)
{
    if (memory_) {
        size = bufferSize_;
        return true;
    }
    LARGE_INTEGER disk;
    if (!GetFileSizeEx(file_, &disk)) return false;
    size = disk.QuadPart;
    if (dirty_) size = std::max<int64_t>(size, bufOffset_ + endRead_);
    sizeSeen_ = size;
    return true;
}

// The file size, asked of the system only when `atLeast` lies past what was
// last seen: a chunk walk inside known bytes then makes no system call. Only
// a truncation by another handle can make the remembered size too large, and
// reads stay bounded then.
bool MmioFile::KnownSize(int64_t atLeast, int64_t& size)
{
    // sizeSeen_ starts at zero, so the system is asked at least once before a remembered size can
    // answer.
    if (sizeSeen_ >= atLeast) {
        size = sizeSeen_;
        return true;
    }
    return LogicalSize(size);
}

// ---------------------------------------------------------------- byte calls

LONG MmioFile::Read(char* dst, LONG count)
{
    if (!canRead_ || count < 0 || (count > 0 && !dst)) return -1;
    int64_t start = Position();
    LONG allowed = LONG(std::min<int64_t>(count, kMaxPosition - start));
    if (allowed == 0 && count > 0) {
        // At the last addressable byte: the end of the file, or a file too
        // large for 32-bit positions.
        int64_t size = 0;
        if (!LogicalSize(size)) return -1;
        return size > start ? -1 : 0;
    }
    LONG total = 0;
    while (total < allowed) {
        LONG held = endRead_ - next_;
        if (held > 0) {
            LONG n = std::min(held, allowed - total);
            std::memcpy(dst + total, buffer_ + next_, size_t(n));
            next_ += n;
            total += n;
            continue;
        }
        if (!WriteOut()) return total > 0 ? total : -1;
        if (memory_) break;  // the buffer held the whole file
        if (allowed - total >= bufferSize_) {
            LONG got = ReadDirect(dst + total, allowed - total);
            if (got < 0) return total > 0 ? total : -1;
            total += got;
            break;
        }
        LONG got = Fill();
        if (got < 0) return total > 0 ? total : -1;
        if (got == 0) break;
    }
    return total;
}

LONG MmioFile::Write(const char* src, LONG count)
{
    if (!canWrite_ || count < 0 || (count > 0 && !src)) return -1;
    if (Position() + count > kMaxPosition) return -1;
    // A memory file cannot grow: a write that does not fit is refused whole.
    if (memory_ && count > 0 && Position() + count > bufferSize_) return -1;
    LONG total = 0;
    while (total < count) {
        LONG space = Capacity() - next_;
        if (space <= 0) {
            if (!WriteOut()) return total > 0 ? total : -1;
            Restart(Position());
            continue;
        }
        LONG remaining = count - total;
        if (next_ == 0 && endRead_ == 0 && remaining >= bufferSize_) {
            LONG written = WriteDirect(src + total, remaining);
            if (written <= 0) return total > 0 ? total : -1;
            total += written;
            if (written < remaining) break;
            continue;
        }
        LONG n = std::min(space, remaining);
        std::memcpy(buffer_ + next_, src + total, size_t(n));
        MarkDirty(next_, next_ + n);
        next_ += n;
        endRead_ = std::max(endRead_, next_);
        total += n;
    }
    return total;
}

LONG MmioFile::Seek(LONG offset, int origin)
{
    if (!WriteOut()) return -1;
    int64_t base = 0;
    switch (origin) {
    case SEEK_SET: break;
    case SEEK_CUR: base = Position(); break;
    case SEEK_END:
        if (!LogicalSize(base)) return -1;
        break;
    default: return -1;
    }
    int64_t target = base + offset;
    if (target < 0 || target > kMaxPosition) return -1;
    MoveWithin(target);
    return LONG(target);
}

MMRESULT MmioFile::Flush(UINT flags)
{
    if (!WriteOut()) return MMIOERR_CANNOTWRITE;
    if (flags & MMIO_EMPTYBUF) Restart(Position());
    return MMSYSERR_NOERROR;
}

MMRESULT MmioFile::Close()
{
    bool written = WriteOut();
    bool closed = memory_ || CloseHandle(file_) != FALSE;
    file_ = INVALID_HANDLE_VALUE;
    if (!written) return MMIOERR_CANNOTWRITE;
    return closed ? MMSYSERR_NOERROR : MMIOERR_CANNOTCLOSE;
}

// ---------------------------------------------------------------- direct buffer access

void MmioFile::GetInfo(MMIOINFO& info)
{
    std::memset(&info, 0, sizeof(info));
    info.dwFlags = openFlags_ | (dirty_ ? MMIO_DIRTY : 0);
    info.fccIOProc = memory_ ? FOURCC_MEM : FOURCC_DOS;
    info.cchBuffer = bufferSize_;
    info.pchBuffer = buffer_;
    info.pchNext = buffer_ + next_;
    info.pchEndRead = buffer_ + endRead_;
    info.pchEndWrite = buffer_ + (canWrite_ ? Capacity() : 0);
    info.lBufOffset = LONG(bufOffset_);
    info.lDiskOffset = LONG(diskOffset_);
    info.hmmio = reinterpret_cast<HMMIO>(this);
}

// Takes back the caller's pchNext; MMIO_DIRTY says the caller wrote into the
// buffer up to there.
MMRESULT MmioFile::SetInfo(const MMIOINFO& info)
{
    if (info.pchBuffer != buffer_) return MMSYSERR_INVALPARAM;
    uintptr_t start = reinterpret_cast<uintptr_t>(buffer_);
    uintptr_t next = reinterpret_cast<uintptr_t>(info.pchNext);
    bool wrote = (info.dwFlags & MMIO_DIRTY) != 0;
    if (wrote && !canWrite_) return MMIOERR_CANNOTWRITE;
    uintptr_t limit = uintptr_t(wrote ? std::max(endRead_, Capacity()) : endRead_);
    if (next < start || next - start > limit) return MMSYSERR_INVALPARAM;
    next_ = LONG(next - start);
    if (wrote) {
        endRead_ = std::max(endRead_, next_);
        if (endRead_ > 0) MarkDirty(0, endRead_);
    }
    return MMSYSERR_NOERROR;
}

MMRESULT MmioFile::Advance(MMIOINFO* info, UINT flags)
{
    if (flags != MMIO_READ && flags != MMIO_WRITE) return MMSYSERR_INVALFLAG;
    if (info) {
        MMRESULT result = SetInfo(*info);
        if (result != MMSYSERR_NOERROR) return result;
    }
    if (flags == MMIO_WRITE && !canWrite_) return MMIOERR_CANNOTWRITE;
    if (flags == MMIO_READ && !canRead_) return MMIOERR_CANNOTREAD;
    if (!WriteOut()) return MMIOERR_CANNOTWRITE;
    if (flags == MMIO_WRITE)
        Restart(Position());
    else if (Fill() < 0)
        return MMIOERR_CANNOTREAD;
    if (info) GetInfo(*info);
    return MMSYSERR_NOERROR;
}

// ---------------------------------------------------------------- chunks

MMRESULT MmioFile::ReadAt(int64_t position, uint8_t* dst, LONG count)
{
    if (position + count > kMaxPosition || !SeekTo(position)) return MMIOERR_CANNOTSEEK;
    LONG got = Read(reinterpret_cast<char*>(dst), count);
    if (got < 0) return MMIOERR_CANNOTREAD;
    return got == count ? MMSYSERR_NOERROR : MMIOERR_CHUNKNOTFOUND;
}

MMRESULT MmioFile::WriteAt(int64_t position, const uint8_t* src, LONG count)
{
    if (!SeekTo(position)) return MMIOERR_CANNOTSEEK;
    return Write(reinterpret_cast<const char*>(src), count) == count ? MMSYSERR_NOERROR : MMIOERR_CANNOTWRITE;
}

MMRESULT MmioFile::Descend(MMCKINFO& ck, const MMCKINFO* parent, UINT flags)
{
    if (!canRead_) return MMIOERR_CANNOTREAD;
    // Read every input before ck is written: it may be the parent itself.
    const FOURCC wantedId = ck.ckid;
    const FOURCC wantedType = ck.fccType;
    const int64_t start = Position();
    const int64_t parentEnd = parent ? int64_t(parent->dwDataOffset) + parent->cksize : INT64_MAX;

    auto fail = [&](MMRESULT result) {
        SeekTo(start);
        return result;
    };
    // Every pass moves at least one header forward, and no header starts
    // past the parent or the file, so the search ends.
    for (int64_t at = start;;) {
        int64_t fileEnd = 0;
        if (at + kChunkHeaderSize > parentEnd) return fail(MMIOERR_CHUNKNOTFOUND);
        if (!KnownSize(at + kChunkHeaderSize, fileEnd)) return fail(MMIOERR_CANNOTREAD);
        if (at + kChunkHeaderSize > fileEnd) return fail(MMIOERR_CHUNKNOTFOUND);
        uint8_t header[kChunkHeaderSize];
        if (MMRESULT r = ReadAt(at, header, kChunkHeaderSize); r != MMSYSERR_NOERROR) return fail(r);
        vek::ByteReader fields(header);
        FOURCC id = 0;
        uint32_t declaredSize = 0;
        if (!fields.ReadFourCc(id) || !fields.Read32(declaredSize)) return fail(MMIOERR_CANNOTREAD);
        const int64_t dataOffset = at + kChunkHeaderSize;
        // A chunk running past the end of the file holds what the file has;
        // one that then still overruns its parent breaks the structure.
        const int64_t declared = declaredSize;
        if (!KnownSize(dataOffset + declared, fileEnd)) return fail(MMIOERR_CANNOTREAD);
        const int64_t held = std::min(declared, fileEnd - dataOffset);
        if (dataOffset + held > parentEnd) return fail(MMIOERR_INVALIDFILE);
        FOURCC formType = 0;
        const bool hasForm = IsFormChunk(id) && held >= kFormTypeSize;
        if (hasForm) {
            uint8_t form[kFormTypeSize];
            if (MMRESULT r = ReadAt(dataOffset, form, kFormTypeSize); r != MMSYSERR_NOERROR) return fail(r);
            vek::ByteReader field(form);
            if (!field.ReadFourCc(formType)) return fail(MMIOERR_CANNOTREAD);
        }
        bool match = true;
        if (flags & MMIO_FINDCHUNK)
            match = id == wantedId;
        else if (flags & MMIO_FINDRIFF)
            match = id == FOURCC_RIFF && hasForm && formType == wantedType;
        else if (flags & MMIO_FINDLIST)
            match = id == FOURCC_LIST && hasForm && formType == wantedType;
        if (match) {
            if (!SeekTo(dataOffset + (hasForm ? kFormTypeSize : 0))) return fail(MMIOERR_CANNOTSEEK);
            ck.ckid = id;
            ck.cksize = DWORD(held);
            ck.fccType = formType;
            ck.dwDataOffset = DWORD(dataOffset);
            ck.dwFlags = 0;
            return MMSYSERR_NOERROR;
        }
        // Odd sizes are followed by a pad byte that the size does not count.
        at = dataOffset + held + (held & 1);
        if (at > kMaxPosition) return fail(MMIOERR_CANNOTSEEK);
    }
}

MMRESULT MmioFile::Ascend(MMCKINFO& ck)
{
    const int64_t dataOffset = ck.dwDataOffset;
    if (!(ck.dwFlags & MMIO_DIRTY)) {
        const int64_t size = ck.cksize;
        return SeekTo(dataOffset + size + (size & 1)) ? MMSYSERR_NOERROR : MMIOERR_CANNOTSEEK;
    }
    if (!canWrite_ || !WriteOut()) return MMIOERR_CANNOTWRITE;
    const int64_t end = Position();
    if (dataOffset < kChunkHeaderSize || end < dataOffset) return MMIOERR_CANNOTSEEK;
    const DWORD size = DWORD(end - dataOffset);
    if (size != ck.cksize) {
        uint8_t field[4];
        vek::StoreLittle32(field, size);
        if (MMRESULT r = WriteAt(dataOffset - 4, field, 4); r != MMSYSERR_NOERROR) return r;
        ck.cksize = size;
    }
    if (!SeekTo(end)) return MMIOERR_CANNOTSEEK;
    if (size & 1) {
        const char pad = 0;
        if (Write(&pad, 1) != 1) return MMIOERR_CANNOTWRITE;
    }
    ck.dwFlags &= ~DWORD(MMIO_DIRTY);
    return MMSYSERR_NOERROR;
}

MMRESULT MmioFile::CreateChunk(MMCKINFO& ck, UINT flags)
{
    if (!canWrite_) return MMIOERR_CANNOTWRITE;
    FOURCC id = ck.ckid;
    if (flags & MMIO_CREATERIFF)
        id = FOURCC_RIFF;
    else if (flags & MMIO_CREATELIST)
        id = FOURCC_LIST;
    const bool hasForm = (flags & (MMIO_CREATERIFF | MMIO_CREATELIST)) != 0;
    uint8_t header[kChunkHeaderSize + kFormTypeSize];
    vek::StoreLittle32(header, id);
    vek::StoreLittle32(header + 4, ck.cksize);
    vek::StoreLittle32(header + 8, ck.fccType);
    const LONG length = LONG(kChunkHeaderSize + (hasForm ? kFormTypeSize : 0));
    const int64_t at = Position();
    if (Write(reinterpret_cast<const char*>(header), length) != length) return MMIOERR_CANNOTWRITE;
    ck.ckid = id;
    ck.dwDataOffset = DWORD(at + kChunkHeaderSize);
    ck.dwFlags = MMIO_DIRTY;
    return MMSYSERR_NOERROR;
}

// ---------------------------------------------------------------- open

HMMIO Fail(LPMMIOINFO info, UINT error)
{
    if (info) info->wErrorRet = error;
    return nullptr;
}

HMMIO Succeed(LPMMIOINFO info, HMMIO handle)
{
    if (info) info->wErrorRet = MMSYSERR_NOERROR;
    return handle;
}

// The sharing that a share-mode value leaves to other openers; false for
// values that name no mode.
bool ShareModeFor(DWORD shareFlags, DWORD& share)
{
    switch (shareFlags) {
    case MMIO_COMPAT:
    case MMIO_DENYNONE: share = FILE_SHARE_READ | FILE_SHARE_WRITE; return true;
    case MMIO_EXCLUSIVE: share = 0; return true;
    case MMIO_DENYWRITE: share = FILE_SHARE_READ; return true;
    case MMIO_DENYREAD: share = FILE_SHARE_WRITE; return true;
    default: return false;
    }
}

DWORD AccessFor(DWORD flags)
{
    switch (flags & MMIO_RWMODE) {
    case MMIO_WRITE: return GENERIC_WRITE;
    case MMIO_READWRITE: return GENERIC_READ | GENERIC_WRITE;
    default: return GENERIC_READ;
    }
}

// Copies a result name into the caller's buffer of kNameBufferSize bytes.
bool ReturnName(LPSTR buffer, const std::string& name)
{
    // Leaves room for the terminator, so the longest name that fits has 127 characters.
    if (name.size() >= kNameBufferSize) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    return true;
}

// Qualifies the name against the current directory, without touching the
// file.
HMMIO ParseName(LPSTR name, LPMMIOINFO info)
{
    try {
        std::error_code error;
        std::filesystem::path full = std::filesystem::absolute(name, error);
        if (error || !ReturnName(name, full.lexically_normal().string())) return Fail(info, MMIOERR_CANNOTOPEN);
        return Succeed(info, kActionDone);
    } catch (const std::bad_alloc&) {
        return Fail(info, MMIOERR_OUTOFMEMORY);
    }
}

// Creates an empty temporary file and returns its name; the prefix is what
// the buffer held after any drive-like "X:" part.
HMMIO MakeTempName(LPSTR name, LPMMIOINFO info)
{
    if (!name) return Fail(info, MMSYSERR_INVALPARAM);
    char directory[MAX_PATH + 1];
    DWORD length = GetTempPathA(sizeof(directory), directory);
    if (length == 0 || length >= sizeof(directory)) return Fail(info, MMIOERR_CANNOTOPEN);
    std::string prefix(name, strnlen(name, kNameBufferSize));
    size_t colon = prefix.rfind(':');
    if (colon != std::string::npos) prefix.erase(0, colon + 1);
    char created[MAX_PATH + 16];
    if (GetTempFileNameA(directory, prefix.c_str(), 0, created) == 0) return Fail(info, MMIOERR_CANNOTOPEN);
    if (!ReturnName(name, created)) {
        DeleteFileA(created);
        return Fail(info, MMIOERR_CANNOTOPEN);
    }
    return Succeed(info, kActionDone);
}

HMMIO TestExistence(LPSTR name, LPMMIOINFO info, DWORD share)
{
    HANDLE file = CreateFileA(name, GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Fail(info, MMIOERR_CANNOTOPEN);
    CloseHandle(file);
    return Succeed(info, kActionDone);
}

// The I/O buffer: lent by the caller (pchBuffer), sized by the caller
// (MMIO_ALLOCBUF with cchBuffer), or the default.
bool ChooseBuffer(LPMMIOINFO info, DWORD flags, char*& buffer, LONG& size, std::unique_ptr<char[]>& owned, UINT& error)
{
    size = kDefaultBufferSize;
    if (info && info->cchBuffer < 0) {
        error = MMSYSERR_INVALPARAM;
        return false;
    }
    if (info && info->pchBuffer && info->cchBuffer > 0) {
        buffer = info->pchBuffer;
        size = info->cchBuffer;
        return true;
    }
    if (info && (flags & MMIO_ALLOCBUF) && info->cchBuffer > 0) size = info->cchBuffer;
    owned.reset(new (std::nothrow) char[size_t(size)]);
    if (!owned) {
        error = MMIOERR_OUTOFMEMORY;
        return false;
    }
    buffer = owned.get();
    return true;
}

HMMIO OpenMmioFile(LPSTR name, LPMMIOINFO info, DWORD flags, DWORD share)
{
    if ((flags & MMIO_RWMODE) == MMIO_RWMODE) return Fail(info, MMSYSERR_INVALFLAG);
    char* buffer = nullptr;
    LONG size = 0;
    std::unique_ptr<char[]> owned;
    UINT error = 0;
    if (!ChooseBuffer(info, flags, buffer, size, owned, error)) return Fail(info, error);
    const DWORD disposition = (flags & MMIO_CREATE) ? CREATE_ALWAYS : OPEN_EXISTING;
    HANDLE file = CreateFileA(name, AccessFor(flags), share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Fail(info, MMIOERR_CANNOTOPEN);
    std::unique_ptr<MmioFile> mmio(new (std::nothrow) MmioFile(file, flags, buffer, size, std::move(owned)));
    if (!mmio || !Handles().Add(mmio.get())) {
        CloseHandle(file);
        return Fail(info, MMIOERR_OUTOFMEMORY);
    }
    return Succeed(info, reinterpret_cast<HMMIO>(mmio.release()));
}

// A file over the caller's memory (pchBuffer, cchBuffer bytes): the memory is
// the buffer and the file, so its length never changes. Memory that the
// layer would own and grow (a null pchBuffer, an expansion size in
// adwInfo[0]) is not offered.
HMMIO OpenMemoryFile(LPMMIOINFO info, DWORD flags)
{
    const DWORD nameActions = MMIO_PARSE | MMIO_DELETE | MMIO_EXIST | MMIO_GETTEMP;
    DWORD share = 0;
    if ((flags & MMIO_RWMODE) == MMIO_RWMODE || (flags & nameActions) || !ShareModeFor(flags & MMIO_SHAREMODE, share))
        return Fail(info, MMSYSERR_INVALFLAG);
    if (info->cchBuffer < 0) return Fail(info, MMSYSERR_INVALPARAM);
    if (info->adwInfo[0] != 0 || (!info->pchBuffer && info->cchBuffer > 0)) return Fail(info, MMSYSERR_NOTSUPPORTED);
    std::unique_ptr<MmioFile> mmio(new (std::nothrow)
                                       MmioFile(MmioFile::InMemory{}, flags, info->pchBuffer, info->cchBuffer));
    if (!mmio || !Handles().Add(mmio.get())) return Fail(info, MMIOERR_OUTOFMEMORY);
    return Succeed(info, reinterpret_cast<HMMIO>(mmio.release()));
}

}  // namespace

// ---------------------------------------------------------------- exports

HMMIO WINAPI mmioOpenA(LPSTR szFileName, LPMMIOINFO lpmmioinfo, DWORD dwOpenFlags)
{
    if (lpmmioinfo && !lpmmioinfo->pIOProc && lpmmioinfo->fccIOProc == FOURCC_MEM)
        return OpenMemoryFile(lpmmioinfo, dwOpenFlags);
    if (lpmmioinfo && (lpmmioinfo->pIOProc || (lpmmioinfo->fccIOProc != 0 && lpmmioinfo->fccIOProc != FOURCC_DOS)))
        return Fail(lpmmioinfo, MMSYSERR_NOTSUPPORTED);
    if (dwOpenFlags & MMIO_GETTEMP) return MakeTempName(szFileName, lpmmioinfo);
    // Opening by an existing file handle (null name) is not offered.
    if (!szFileName) return Fail(lpmmioinfo, MMSYSERR_INVALPARAM);
    if (dwOpenFlags & MMIO_PARSE) return ParseName(szFileName, lpmmioinfo);
    DWORD share = 0;
    if (!ShareModeFor(dwOpenFlags & MMIO_SHAREMODE, share)) return Fail(lpmmioinfo, MMSYSERR_INVALFLAG);
    if (dwOpenFlags & MMIO_DELETE)
        return DeleteFileA(szFileName) ? Succeed(lpmmioinfo, kActionDone) : Fail(lpmmioinfo, MMIOERR_CANNOTOPEN);
    if (dwOpenFlags & MMIO_EXIST) return TestExistence(szFileName, lpmmioinfo, share);
    return OpenMmioFile(szFileName, lpmmioinfo, dwOpenFlags, share);
}

MMRESULT WINAPI mmioClose(HMMIO hmmio, UINT)
{
    std::unique_ptr<MmioFile> file(Handles().Take(hmmio));
    if (!file) return MMSYSERR_INVALHANDLE;
    return file->Close();
}

LONG WINAPI mmioRead(HMMIO hmmio, HPSTR pch, LONG cch)
{
    MmioFile* file = Handles().Find(hmmio);
    // A bad handle gives the same -1 as a failed read, so the caller cannot tell them apart.
    return file ? file->Read(pch, cch) : -1;
}

LONG WINAPI mmioWrite(HMMIO hmmio, const char* pch, LONG cch)
{
    MmioFile* file = Handles().Find(hmmio);
    return file ? file->Write(pch, cch) : -1;
}

LONG WINAPI mmioSeek(HMMIO hmmio, LONG lOffset, int iOrigin)
{
    MmioFile* file = Handles().Find(hmmio);
    return file ? file->Seek(lOffset, iOrigin) : -1;
}

MMRESULT WINAPI mmioFlush(HMMIO hmmio, UINT fuFlush)
{
    MmioFile* file = Handles().Find(hmmio);
    return file ? file->Flush(fuFlush) : MMSYSERR_INVALHANDLE;
}

MMRESULT WINAPI mmioGetInfo(HMMIO hmmio, LPMMIOINFO lpmmioinfo, UINT)
{
    MmioFile* file = Handles().Find(hmmio);
    if (!file) return MMSYSERR_INVALHANDLE;
    if (!lpmmioinfo) return MMSYSERR_INVALPARAM;
    file->GetInfo(*lpmmioinfo);
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI mmioSetInfo(HMMIO hmmio, LPCMMIOINFO lpmmioinfo, UINT)
{
    MmioFile* file = Handles().Find(hmmio);
    if (!file) return MMSYSERR_INVALHANDLE;
    return lpmmioinfo ? file->SetInfo(*lpmmioinfo) : MMSYSERR_INVALPARAM;
}

MMRESULT WINAPI mmioAdvance(HMMIO hmmio, LPMMIOINFO lpmmioinfo, UINT fuAdvance)
{
    MmioFile* file = Handles().Find(hmmio);
    return file ? file->Advance(lpmmioinfo, fuAdvance) : MMSYSERR_INVALHANDLE;
}

MMRESULT WINAPI mmioDescend(HMMIO hmmio, LPMMCKINFO lpck, const MMCKINFO* lpckParent, UINT wFlags)
{
    MmioFile* file = Handles().Find(hmmio);
    if (!file) return MMSYSERR_INVALHANDLE;
    return lpck ? file->Descend(*lpck, lpckParent, wFlags) : MMSYSERR_INVALPARAM;
}

MMRESULT WINAPI mmioAscend(HMMIO hmmio, LPMMCKINFO lpck, UINT)
{
    MmioFile* file = Handles().Find(hmmio);
    if (!file) return MMSYSERR_INVALHANDLE;
    return lpck ? file->Ascend(*lpck) : MMSYSERR_INVALPARAM;
}

MMRESULT WINAPI mmioCreateChunk(HMMIO hmmio, LPMMCKINFO lpck, UINT wFlags)
{
    MmioFile* file = Handles().Find(hmmio);
    if (!file) return MMSYSERR_INVALHANDLE;
    return lpck ? file->CreateChunk(*lpck, wFlags) : MMSYSERR_INVALPARAM;
}

FOURCC WINAPI mmioStringToFOURCCA(LPCSTR sz, UINT uFlags)
{
    // Short codes are padded with spaces, so "fmt" becomes "fmt "; a null string gives four
    // spaces, and characters after the fourth are ignored.
    char code[4] = {' ', ' ', ' ', ' '};
    for (int i = 0; sz && i < 4 && sz[i] != '\0'; ++i) {
        // toupper is defined only for unsigned char values and EOF, so a negative char has to be
        // converted first.
        unsigned char c = static_cast<unsigned char>(sz[i]);
        code[i] = char((uFlags & MMIO_TOUPPER) ? std::toupper(c) : c);
    }
    return mmioFOURCC(code[0], code[1], code[2], code[3]);
}
