// Share modes across handles and processes, kept in open-file-description
// locks on bytes far beyond any real file end.
//
// Layout, from kLockBase (2^62):
//   gate            1 byte; serialises openers during check-and-acquire
//   has  read/write/delete    one 2^32-byte region each: "someone has it"
//   deny read/write/delete    one 2^32-byte region each: "someone denies it"
// A handle locks one byte in the region of each access kind it has and of
// each kind its share mode leaves out. Slots matter only for descriptors
// that can take write locks only (opened write-only): two such holders must
// not collide on one byte, so their bytes are random; read locks share the
// region's first byte. A conflict check asks the kernel (F_OFD_GETLK)
// whether any other open file description holds a lock anywhere in a region
// (neighbouring regions in one call); locks of the asking description are
// never reported.
//
// The kernel lets a descriptor take read locks only if it is open for
// reading and write locks only if it is open for writing. Openers with a
// writable descriptor take the gate exclusively and check before acquiring,
// which is exact. Read-only descriptors can only take the gate shared; they
// are excluded from writable openers by it, but may run alongside each
// other, so they acquire first and check afterwards. Two such openers that
// conflict may see each other at once: both back off for a random moment
// and try again, so one of them wins as on Windows.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "file_internal.h"

namespace vekcom::files {
namespace {

constexpr off_t kLockBase = off_t(1) << 62;
constexpr off_t kRegionSize = off_t(1) << 32;
constexpr off_t kGate = kLockBase;
constexpr off_t kMarkersStart = kLockBase + kRegionSize;
constexpr off_t kMarkersLength = 6 * kRegionSize;
constexpr int kRaceAttempts = 8;

constexpr unsigned kKinds[] = {kReadKind, kWriteKind, kDeleteKind};

int KindIndex(unsigned kind) { return kind == kReadKind ? 0 : kind == kWriteKind ? 1 : 2; }

off_t HasRegion(unsigned kind) { return kMarkersStart + KindIndex(kind) * kRegionSize; }
off_t DenyRegion(unsigned kind) { return kMarkersStart + (3 + KindIndex(kind)) * kRegionSize; }

// Returns 0 or the errno of the lock call.
int SetLock(int fd, short type, off_t start, off_t length, bool wait)
{
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    int result = RetryOnInterrupt([&] { return fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock); });
    return result == 0 ? 0 : errno;
}

// Sets `held` when another open file description holds any lock in the
// range; returns 0 or errno.
int CheckHeld(int fd, off_t start, off_t length, bool& held)
{
    struct flock lock = {};
    lock.l_type = F_WRLCK;  // conflicts with every lock, so every holder shows
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    if (RetryOnInterrupt([&] { return fcntl(fd, F_OFD_GETLK, &lock); }) != 0) return errno;
    held = lock.l_type != F_UNLCK;
    return 0;
}

// File systems without byte-range locks still open files; they just cannot
// protect them with share modes.
bool LocksUnsupported(int error)
{
    return error == EINVAL || error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS;
}

// Sets `conflict` when another holder denies one of `kinds` or has a kind
// that `share` does not allow. Neighbouring regions are asked about in one
// call: the answer covers exactly the same bytes.
int CheckConflict(int fd, unsigned kinds, unsigned share, bool& conflict)
{
    conflict = false;
    bool wanted[6] = {};
    for (unsigned kind : kKinds) {
        wanted[KindIndex(kind)] = !(share & kind);
        wanted[3 + KindIndex(kind)] = (kinds & kind) != 0;
    }
    for (int first = 0; first < 6;) {
        if (!wanted[first]) {
            ++first;
            continue;
        }
        int end = first + 1;
        while (end < 6 && wanted[end])
            ++end;
        if (int error = CheckHeld(fd, kMarkersStart + first * kRegionSize, (end - first) * kRegionSize, conflict))
            return error;
        if (conflict) return 0;
        first = end;
    }
    return 0;
}

// Read locks share their bytes, so a read marker first tries the region's
// first byte; only write markers (of write-only descriptors) need slots of
// their own, and a taken byte sends either to a random one.
int ClaimMarker(int fd, short type, off_t region)
{
    int error = EAGAIN;
    for (int attempt = 0; attempt < 32 && error == EAGAIN; ++attempt) {
        const bool sharedByte = type == F_RDLCK && attempt == 0;
        off_t slot = sharedByte ? 0 : off_t(NextRandom() % uint64_t(kRegionSize));
        error = SetLock(fd, type, region + slot, 1, false);
    }
    return error;
}

int ClaimMarkers(int fd, short type, unsigned kinds, unsigned share)
{
    for (unsigned kind : kKinds) {
        int error = 0;
        if (kinds & kind) error = ClaimMarker(fd, type, HasRegion(kind));
        if (!error && !(share & kind)) error = ClaimMarker(fd, type, DenyRegion(kind));
        if (error) return error;
    }
    return 0;
}

void ReleaseMarkers(int fd) { SetLock(fd, F_UNLCK, kMarkersStart, kMarkersLength, false); }

void BackOff(int attempt)
{
    long limit = 200'000L << (attempt < 4 ? attempt : 4);  // up to ~3 ms
    struct timespec pause = {0, long(NextRandom() % uint64_t(limit)) + 50'000L};
    nanosleep(&pause, nullptr);
}

DWORD ErrorOfLock(int error)
{
    return error == EAGAIN || error == EACCES ? DWORD(ERROR_SHARING_VIOLATION) : ErrorFromErrno(error);
}

// Writable descriptor: exclusive gate, check, then acquire.
DWORD AcquireExclusively(int fd, short markerType, unsigned kinds, unsigned share)
{
    int error = SetLock(fd, F_WRLCK, kGate, 1, true);
    if (error) return LocksUnsupported(error) ? DWORD(ERROR_SUCCESS) : ErrorOfLock(error);
    bool conflict = false;
    error = CheckConflict(fd, kinds, share, conflict);
    if (!error && !conflict) error = ClaimMarkers(fd, markerType, kinds, share);
    if (error) ReleaseMarkers(fd);
    SetLock(fd, F_UNLCK, kGate, 1, false);
    if (error) return ErrorOfLock(error);
    return conflict ? DWORD(ERROR_SHARING_VIOLATION) : DWORD(ERROR_SUCCESS);
}

// Read-only descriptor: shared gate, acquire, then check; retry on a race
// with another read-only opener.
DWORD AcquireShared(int fd, unsigned kinds, unsigned share)
{
    for (int attempt = 0; attempt < kRaceAttempts; ++attempt) {
        int error = SetLock(fd, F_RDLCK, kGate, 1, true);
        if (error) return LocksUnsupported(error) ? DWORD(ERROR_SUCCESS) : ErrorOfLock(error);
        // A conflict seen before claiming anything is not of our making.
        bool conflict = false;
        error = CheckConflict(fd, kinds, share, conflict);
        bool settled = error || conflict;
        if (!settled) {
            error = ClaimMarkers(fd, F_RDLCK, kinds, share);
            if (!error) error = CheckConflict(fd, kinds, share, conflict);
        }
        // Markers of a failed attempt go before the gate, so that a writable
        // opener taking the gate next never sees them.
        if (error || conflict) ReleaseMarkers(fd);
        SetLock(fd, F_UNLCK, kGate, 1, false);
        if (error) return ErrorOfLock(error);
        if (!conflict) return ERROR_SUCCESS;
        if (settled) return ERROR_SHARING_VIOLATION;
        BackOff(attempt);
    }
    return ERROR_SHARING_VIOLATION;
}

}  // namespace

DWORD AcquireShareLocks(int fd, bool readable, bool writable, unsigned kinds, unsigned share)
{
    // A handle without read, write or delete access neither meets nor
    // imposes any share mode.
    if ((kinds & kAllKinds) == 0) return ERROR_SUCCESS;
    if (writable) return AcquireExclusively(fd, readable ? F_RDLCK : F_WRLCK, kinds, share);
    return AcquireShared(fd, kinds, share);
}

uint64_t NextRandom()
{
    static std::atomic<uint64_t> counter{0};
    struct timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t x = counter.fetch_add(0x9E3779B97F4A7C15ull) ^ (uint64_t(getpid()) << 40) ^ uint64_t(now.tv_nsec) ^
                 (uint64_t(now.tv_sec) << 20);
    // splitmix64 finaliser
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 31;
    return x;
}

}  // namespace vekcom::files
