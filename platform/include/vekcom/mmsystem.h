// Multimedia file I/O: buffered access to RIFF chunk files through HMMIO
// handles, with the names, values and 64-bit layouts Windows hosts expect.
//
// Behaviour worth knowing:
// - Files are reached through CreateFileA, so mmio handles and file handles
//   see each other's share modes. File names are UTF-8.
// - Every handle is buffered: 64 KiB, another size with MMIO_ALLOCBUF and
//   cchBuffer, or the caller's own pchBuffer/cchBuffer. mmioSeek, mmioFlush
//   and mmioClose write dirty data out.
// - Positions are 32-bit LONG: a position past 0x7FFFFFFF cannot be reached.
//   mmioSeek returns -1 for it, mmioWrite refuses a write that would cross
//   it, and mmioRead stops there (returning -1 when it can move nothing
//   although the file goes on).
// - Sizes read by mmioDescend are never trusted: a chunk running past the end
//   of the file is reported with the size the file actually holds, and a
//   chunk that then still claims more than its parent's data holds fails
//   with MMIOERR_INVALIDFILE. A "RIFF" or "LIST" chunk too short to hold a
//   form type is reported with fccType 0 (and never matches FINDRIFF or
//   FINDLIST); the file is then left at its data offset.
// - A bad or closed handle fails with MMSYSERR_INVALHANDLE (-1 from the calls
//   that return a byte count or a position).
// - Memory files: fccIOProc FOURCC_MEM with the caller's pchBuffer and
//   cchBuffer (szFileName is not read) make a file of exactly cchBuffer
//   bytes over that memory, which must outlive the handle. Every call works
//   on it as on a disk file of that length; the memory is the I/O buffer
//   (mmioGetInfo shows it from offset 0 to the end). A write that would pass
//   the end is refused whole (-1, MMIOERR_CANNOTWRITE from the chunk calls),
//   so the file never grows; MMIO_CREATE truncates nothing. A read-only
//   handle never writes into the memory. Growing memory is not offered: an
//   expansion size in adwInfo[0], or a null pchBuffer with a cchBuffer
//   above 0, fails with MMSYSERR_NOTSUPPORTED; the name actions (MMIO_PARSE,
//   MMIO_DELETE, MMIO_EXIST, MMIO_GETTEMP) with MMSYSERR_INVALFLAG.
#pragma once

#include <cstdio>  // SEEK_SET, SEEK_CUR, SEEK_END for mmioSeek

#include "types.h"

// ---------------------------------------------------------------- types
typedef UINT MMRESULT;
typedef DWORD FOURCC;
typedef char* HPSTR;
typedef struct HMMIO__* HMMIO;
typedef HANDLE HTASK;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;
#ifndef CALLBACK
#define CALLBACK
#endif

// An I/O procedure; only the built-in file and memory procedures exist
// here, so MMIOINFO.pIOProc must be null.
typedef LRESULT(CALLBACK MMIOPROC)(LPSTR lpmmioinfo, UINT uMsg, LPARAM lParam1, LPARAM lParam2);
typedef MMIOPROC* LPMMIOPROC;

// State of an open handle (mmioGetInfo); as input to mmioOpenA it can name a
// buffer (pchBuffer/cchBuffer) or, with FOURCC_MEM, the memory of a memory
// file, and receives the open error in wErrorRet.
typedef struct _MMIOINFO {
    DWORD dwFlags;       // open flags, plus MMIO_DIRTY while the buffer holds unwritten data
    FOURCC fccIOProc;    // FOURCC_DOS, or FOURCC_MEM for a memory file
    LPMMIOPROC pIOProc;  // null
    UINT wErrorRet;      // error of a failed mmioOpenA
    HTASK htask;
    LONG cchBuffer;     // size of the I/O buffer
    HPSTR pchBuffer;    // start of the I/O buffer
    HPSTR pchNext;      // next byte to read or write
    HPSTR pchEndRead;   // one past the last byte that may be read
    HPSTR pchEndWrite;  // one past the last byte that may be written
    LONG lBufOffset;    // file offset of pchBuffer
    LONG lDiskOffset;   // file offset of the next disk transfer
    DWORD adwInfo[3];   // [0]: expansion size of a memory file; must be 0
    DWORD dwReserved1;
    DWORD dwReserved2;
    HMMIO hmmio;
} MMIOINFO, *PMMIOINFO, *NPMMIOINFO, *LPMMIOINFO;
typedef const MMIOINFO* LPCMMIOINFO;

// One RIFF chunk: dwDataOffset is the file offset of the chunk's data field
// (just after ckid and cksize; for "RIFF" and "LIST" the data starts with
// fccType).
typedef struct _MMCKINFO {
    FOURCC ckid;
    DWORD cksize;
    FOURCC fccType;
    DWORD dwDataOffset;
    DWORD dwFlags;  // MMIO_DIRTY: created by mmioCreateChunk, size not yet final
} MMCKINFO, *PMMCKINFO, *NPMMCKINFO, *LPMMCKINFO;
typedef const MMCKINFO* LPCMMCKINFO;

static_assert(sizeof(MMIOINFO) == 112, "MMIOINFO must match the 64-bit Windows layout");
static_assert(offsetof(MMIOINFO, hmmio) == 104, "MMIOINFO must match the 64-bit Windows layout");
static_assert(sizeof(MMCKINFO) == 20, "MMCKINFO must match the Windows layout");

// ---------------------------------------------------------------- codes
#define mmioFOURCC(ch0, ch1, ch2, ch3)                                                                                 \
    ((DWORD)(BYTE)(ch0) | ((DWORD)(BYTE)(ch1) << 8) | ((DWORD)(BYTE)(ch2) << 16) | ((DWORD)(BYTE)(ch3) << 24))
#ifndef MAKEFOURCC
#define MAKEFOURCC(ch0, ch1, ch2, ch3) mmioFOURCC(ch0, ch1, ch2, ch3)
#endif
#define FOURCC_RIFF mmioFOURCC('R', 'I', 'F', 'F')
#define FOURCC_LIST mmioFOURCC('L', 'I', 'S', 'T')
#define FOURCC_DOS mmioFOURCC('D', 'O', 'S', ' ')
#define FOURCC_MEM mmioFOURCC('M', 'E', 'M', ' ')

#define MMSYSERR_BASE 0
#define MMSYSERR_NOERROR 0
#define MMSYSERR_ERROR 1
#define MMSYSERR_BADDEVICEID 2
#define MMSYSERR_NOTENABLED 3
#define MMSYSERR_ALLOCATED 4
#define MMSYSERR_INVALHANDLE 5
#define MMSYSERR_NODRIVER 6
#define MMSYSERR_NOMEM 7
#define MMSYSERR_NOTSUPPORTED 8
#define MMSYSERR_BADERRNUM 9
#define MMSYSERR_INVALFLAG 10
#define MMSYSERR_INVALPARAM 11

#define MMIOERR_BASE 256
#define MMIOERR_FILENOTFOUND (MMIOERR_BASE + 1)
#define MMIOERR_OUTOFMEMORY (MMIOERR_BASE + 2)
#define MMIOERR_CANNOTOPEN (MMIOERR_BASE + 3)
#define MMIOERR_CANNOTCLOSE (MMIOERR_BASE + 4)
#define MMIOERR_CANNOTREAD (MMIOERR_BASE + 5)
#define MMIOERR_CANNOTWRITE (MMIOERR_BASE + 6)
#define MMIOERR_CANNOTSEEK (MMIOERR_BASE + 7)
#define MMIOERR_CANNOTEXPAND (MMIOERR_BASE + 8)
#define MMIOERR_CHUNKNOTFOUND (MMIOERR_BASE + 9)
#define MMIOERR_UNBUFFERED (MMIOERR_BASE + 10)
#define MMIOERR_PATHNOTFOUND (MMIOERR_BASE + 11)
#define MMIOERR_ACCESSDENIED (MMIOERR_BASE + 12)
#define MMIOERR_SHARINGVIOLATION (MMIOERR_BASE + 13)
#define MMIOERR_NETWORKERROR (MMIOERR_BASE + 14)
#define MMIOERR_TOOMANYOPENFILES (MMIOERR_BASE + 15)
#define MMIOERR_INVALIDFILE (MMIOERR_BASE + 16)

// mmioOpenA flags: access (MMIO_RWMODE bits), sharing (MMIO_SHAREMODE bits)
// and actions.
#define MMIO_RWMODE 0x00000003
#define MMIO_SHAREMODE 0x00000070
#define MMIO_READ 0x00000000
#define MMIO_WRITE 0x00000001
#define MMIO_READWRITE 0x00000002
#define MMIO_COMPAT 0x00000000
#define MMIO_EXCLUSIVE 0x00000010
#define MMIO_DENYWRITE 0x00000020
#define MMIO_DENYREAD 0x00000030
#define MMIO_DENYNONE 0x00000040
#define MMIO_PARSE 0x00000100
#define MMIO_DELETE 0x00000200
#define MMIO_CREATE 0x00001000
#define MMIO_EXIST 0x00004000
#define MMIO_ALLOCBUF 0x00010000
#define MMIO_GETTEMP 0x00020000
#define MMIO_DIRTY 0x10000000

// Flags of the other calls.
#define MMIO_FHOPEN 0x0010     // mmioClose
#define MMIO_EMPTYBUF 0x0010   // mmioFlush
#define MMIO_TOUPPER 0x0010    // mmioStringToFOURCCA
#define MMIO_FINDCHUNK 0x0010  // mmioDescend
#define MMIO_FINDRIFF 0x0020
#define MMIO_FINDLIST 0x0040
#define MMIO_CREATERIFF 0x0020  // mmioCreateChunk
#define MMIO_CREATELIST 0x0040

// Windows' default buffer size for MMIO_ALLOCBUF; handles here use 64 KiB
// unless cchBuffer names a size.
#define MMIO_DEFAULTBUFFER 8192

// ---------------------------------------------------------------- calls
// Opens (or with MMIO_EXIST / MMIO_DELETE / MMIO_PARSE / MMIO_GETTEMP only
// tests, deletes, qualifies or invents) a file. Returns the handle, (HMMIO)1
// for the name-only actions, or null on failure; the error goes to
// lpmmioinfo->wErrorRet when an info record is given (MMIOERR_CANNOTOPEN for
// any failure of the file system, GetLastError telling why). MMIO_PARSE and
// MMIO_GETTEMP write at most 128 bytes into szFileName. With fccIOProc
// FOURCC_MEM, opens a memory file over lpmmioinfo->pchBuffer (see above).
EXTERN_C VEKCOM_API HMMIO WINAPI mmioOpenA(LPSTR szFileName, LPMMIOINFO lpmmioinfo, DWORD dwOpenFlags);
// Writes dirty data out and closes; the handle is gone even when the final
// write fails (MMIOERR_CANNOTWRITE).
EXTERN_C VEKCOM_API MMRESULT WINAPI mmioClose(HMMIO hmmio, UINT wFlags);
// Bytes read, 0 at end of file, -1 on error.
EXTERN_C VEKCOM_API LONG WINAPI mmioRead(HMMIO hmmio, HPSTR pch, LONG cch);
// Bytes written (all of them unless the disk fails), -1 on error.
EXTERN_C VEKCOM_API LONG WINAPI mmioWrite(HMMIO hmmio, const char* pch, LONG cch);
// New position, or -1 (position unchanged).
EXTERN_C VEKCOM_API LONG WINAPI mmioSeek(HMMIO hmmio, LONG lOffset, int iOrigin);
EXTERN_C VEKCOM_API MMRESULT WINAPI mmioFlush(HMMIO hmmio, UINT fuFlush);
// Direct buffer access: mmioGetInfo describes the buffer, mmioSetInfo hands
// back pchNext (and MMIO_DIRTY after writing into the buffer), mmioAdvance
// writes out and/or refills the buffer.
EXTERN_C VEKCOM_API MMRESULT WINAPI mmioGetInfo(HMMIO hmmio, LPMMIOINFO lpmmioinfo, UINT fuInfo);
EXTERN_C VEKCOM_API MMRESULT WINAPI mmioSetInfo(HMMIO hmmio, LPCMMIOINFO lpmmioinfo, UINT fuInfo);
EXTERN_C VEKCOM_API MMRESULT WINAPI mmioAdvance(HMMIO hmmio, LPMMIOINFO lpmmioinfo, UINT fuAdvance);
// Moves into the next chunk (flags 0) or searches for one from the current
// position to the end of the parent's data (or of the file): MMIO_FINDCHUNK
// by lpck->ckid, MMIO_FINDRIFF / MMIO_FINDLIST by lpck->fccType. On success
// the file is at the chunk's data (after the form type of "RIFF"/"LIST").
// MMIOERR_CHUNKNOTFOUND when the parent or file ends first (the position is
// then back where it was), MMIOERR_INVALIDFILE for a chunk larger than its
// parent.
EXTERN_C VEKCOM_API MMRESULT WINAPI mmioDescend(HMMIO hmmio, LPMMCKINFO lpck, const MMCKINFO* lpckParent, UINT wFlags);
// Leaves a chunk: a created one (MMIO_DIRTY) gets its size from the current
// position written into its header and a pad byte when the size is odd; the
// file is then after the chunk and its pad byte.
EXTERN_C VEKCOM_API MMRESULT WINAPI mmioAscend(HMMIO hmmio, LPMMCKINFO lpck, UINT wFlags);
// Writes a chunk header (lpck->ckid, lpck->cksize, and the form type for
// MMIO_CREATERIFF / MMIO_CREATELIST) at the current position and marks the
// record dirty for mmioAscend.
EXTERN_C VEKCOM_API MMRESULT WINAPI mmioCreateChunk(HMMIO hmmio, LPMMCKINFO lpck, UINT wFlags);
// The first four characters of sz, padded with blanks.
EXTERN_C VEKCOM_API FOURCC WINAPI mmioStringToFOURCCA(LPCSTR sz, UINT uFlags);

#ifndef UNICODE
#define mmioOpen mmioOpenA
#define mmioStringToFOURCC mmioStringToFOURCCA
#endif

// ---------------------------------------------------------------- wave format records
// The wave format record of the Windows SDK (packed, 18 bytes with cbSize),
// and the older 16-byte forms. For WAVE_FORMAT_PCM, cbSize is not read
// (a PCMWAVEFORMAT may stand in); for other tags cbSize extra bytes follow.
#ifndef WAVE_FORMAT_PCM
#define WAVE_FORMAT_PCM 1
#endif

#pragma pack(push, 1)
typedef struct waveformat_tag {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
} WAVEFORMAT, *PWAVEFORMAT, *NPWAVEFORMAT, *LPWAVEFORMAT;

typedef struct pcmwaveformat_tag {
    WAVEFORMAT wf;
    WORD wBitsPerSample;
} PCMWAVEFORMAT, *PPCMWAVEFORMAT, *NPPCMWAVEFORMAT, *LPPCMWAVEFORMAT;

#ifndef _WAVEFORMATEX_
#define _WAVEFORMATEX_
typedef struct tWAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize;  // extra bytes that follow the record
} WAVEFORMATEX, *PWAVEFORMATEX, *NPWAVEFORMATEX, *LPWAVEFORMATEX;
#endif
typedef const WAVEFORMATEX* LPCWAVEFORMATEX;
#pragma pack(pop)

static_assert(sizeof(WAVEFORMAT) == 14, "WAVEFORMAT must match the Windows layout");
static_assert(sizeof(PCMWAVEFORMAT) == 16, "PCMWAVEFORMAT must match the Windows layout");
static_assert(sizeof(WAVEFORMATEX) == 18, "WAVEFORMATEX must match the Windows layout");

// Registered format tags of the records below.
#define WAVE_FORMAT_UNKNOWN 0x0000
#define WAVE_FORMAT_ADPCM 0x0002
#define WAVE_FORMAT_IEEE_FLOAT 0x0003
#define WAVE_FORMAT_ALAW 0x0006
#define WAVE_FORMAT_MULAW 0x0007
#define WAVE_FORMAT_IMA_ADPCM 0x0011
#define WAVE_FORMAT_DVI_ADPCM WAVE_FORMAT_IMA_ADPCM
#define WAVE_FORMAT_GSM610 0x0031
#define WAVE_FORMAT_MPEG 0x0050
#define WAVE_FORMAT_MPEGLAYER3 0x0055
#define WAVE_FORMAT_EXTENSIBLE 0xFFFE

#pragma pack(push, 1)
// WAVE_FORMAT_EXTENSIBLE: cbSize 22.
typedef struct {
    WAVEFORMATEX Format;
    union {
        WORD wValidBitsPerSample;
        WORD wSamplesPerBlock;
        WORD wReserved;
    } Samples;
    DWORD dwChannelMask;  // SPEAKER_* bits
    GUID SubFormat;
} WAVEFORMATEXTENSIBLE, *PWAVEFORMATEXTENSIBLE;

// Microsoft ADPCM: cbSize 4 + 4 x wNumCoef.
typedef struct adpcmcoef_tag {
    SHORT iCoef1;
    SHORT iCoef2;
} ADPCMCOEFSET, *PADPCMCOEFSET, *NPADPCMCOEFSET, *LPADPCMCOEFSET;

typedef struct adpcmwaveformat_tag {
    WAVEFORMATEX wfx;
    WORD wSamplesPerBlock;
    WORD wNumCoef;
    ADPCMCOEFSET aCoef[1];  // wNumCoef pairs
} ADPCMWAVEFORMAT, *PADPCMWAVEFORMAT, *NPADPCMWAVEFORMAT, *LPADPCMWAVEFORMAT;

// IMA ADPCM: cbSize 2.
typedef struct ima_adpcmwaveformat_tag {
    WAVEFORMATEX wfx;
    WORD wSamplesPerBlock;
} IMAADPCMWAVEFORMAT, *PIMAADPCMWAVEFORMAT, *NPIMAADPCMWAVEFORMAT, *LPIMAADPCMWAVEFORMAT;

// GSM 6.10: cbSize 2.
typedef struct gsm610waveformat_tag {
    WAVEFORMATEX wfx;
    WORD wSamplesPerBlock;
} GSM610WAVEFORMAT, *PGSM610WAVEFORMAT, *NPGSM610WAVEFORMAT, *LPGSM610WAVEFORMAT;

// MPEG layer 3: cbSize 12 (MPEGLAYER3_WFX_EXTRA_BYTES).
typedef struct mpeglayer3waveformat_tag {
    WAVEFORMATEX wfx;
    WORD wID;        // MPEGLAYER3_ID_MPEG
    DWORD fdwFlags;  // MPEGLAYER3_FLAG_PADDING_*
    WORD nBlockSize;
    WORD nFramesPerBlock;
    WORD nCodecDelay;
} MPEGLAYER3WAVEFORMAT, *PMPEGLAYER3WAVEFORMAT, *NPMPEGLAYER3WAVEFORMAT, *LPMPEGLAYER3WAVEFORMAT;
#pragma pack(pop)

#define MPEGLAYER3_WFX_EXTRA_BYTES 12
#define MPEGLAYER3_ID_UNKNOWN 0
#define MPEGLAYER3_ID_MPEG 1
#define MPEGLAYER3_ID_CONSTANTFRAMESIZE 2
#define MPEGLAYER3_FLAG_PADDING_ISO 0x00000000
#define MPEGLAYER3_FLAG_PADDING_ON 0x00000001
#define MPEGLAYER3_FLAG_PADDING_OFF 0x00000002

static_assert(sizeof(WAVEFORMATEXTENSIBLE) == 40, "WAVEFORMATEXTENSIBLE must match the Windows layout");
static_assert(sizeof(ADPCMWAVEFORMAT) == 26, "ADPCMWAVEFORMAT must match the Windows layout");
static_assert(sizeof(IMAADPCMWAVEFORMAT) == 20, "IMAADPCMWAVEFORMAT must match the Windows layout");
static_assert(sizeof(MPEGLAYER3WAVEFORMAT) == 30, "MPEGLAYER3WAVEFORMAT must match the Windows layout");

// Sub-formats of WAVE_FORMAT_EXTENSIBLE records.
DEFINE_GUID(KSDATAFORMAT_SUBTYPE_PCM, 0x00000001, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
DEFINE_GUID(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 0x00000003, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B,
            0x71);

// Speaker bits of dwChannelMask.
#define SPEAKER_FRONT_LEFT 0x1
#define SPEAKER_FRONT_RIGHT 0x2
#define SPEAKER_FRONT_CENTER 0x4
#define SPEAKER_LOW_FREQUENCY 0x8
#define SPEAKER_BACK_LEFT 0x10
#define SPEAKER_BACK_RIGHT 0x20
#define SPEAKER_FRONT_LEFT_OF_CENTER 0x40
#define SPEAKER_FRONT_RIGHT_OF_CENTER 0x80
#define SPEAKER_BACK_CENTER 0x100
#define SPEAKER_SIDE_LEFT 0x200
#define SPEAKER_SIDE_RIGHT 0x400
#define SPEAKER_TOP_CENTER 0x800
#define SPEAKER_TOP_FRONT_LEFT 0x1000
#define SPEAKER_TOP_FRONT_CENTER 0x2000
#define SPEAKER_TOP_FRONT_RIGHT 0x4000
#define SPEAKER_TOP_BACK_LEFT 0x8000
#define SPEAKER_TOP_BACK_CENTER 0x10000
#define SPEAKER_TOP_BACK_RIGHT 0x20000
