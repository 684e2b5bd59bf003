// The AVIFile functions: read access to the streams of AVI files, with the
// names, values and layouts Windows hosts expect. Files are parsed by this
// layer itself: "RIFF" "AVI " with its "hdrl" list ("strl" lists of "strh",
// "strf", "strn" and OpenDML "indx" chunks), the "movi" list and "idx1", and
// the "AVIX" parts and "ix##" indexes of OpenDML files past 1 GB. A file
// without any index is read by walking its "movi" lists.
//
// Behaviour worth knowing:
// - Only reading is offered: OF_WRITE, OF_READWRITE and OF_CREATE fail with
//   AVIERR_READONLY, and only the built-in handler exists (lpHandler null).
//   File names are UTF-8; the share bits map to CreateFileA's share modes
//   as mmioOpenA maps them (OF_SHARE_COMPAT shares like OF_SHARE_DENY_NONE).
// - The library counts AVIFileInit calls: AVIFileOpenA fails with
//   CO_E_NOTINITIALIZED while every AVIFileInit has been matched by an
//   AVIFileExit. Open files and streams stay usable after AVIFileExit.
// - A stream holds its file's data: releasing the file first is allowed.
//   Every AVIFileGetStream hands out a new stream reference (count 1).
// - Sizes are never trusted: a chunk running past the end of the file is
//   held to what the file holds, and a chunk that then still claims more
//   than its parent holds makes the file invalid (AVIERR_BADFORMAT). Index
//   entries pointing past the file are cut to it (or dropped when they
//   start past it); "idx1" entries must lie in the "movi" list. A file
//   that names more chunks than it has room for (an indexed chunk takes at
//   least 16 bytes: its header and its index entry) is invalid.
// - Samples are numbered from 0, the stream's first stored sample (dwStart
//   is reported as the header gives it but moves nothing). An audio stream
//   ("auds") is the bytes of its chunks end to end, cut into samples of the
//   format's block align (dwSampleSize reports that unit; it is the
//   header's sample size when the block align is 0, and 1 when both are);
//   the last sample may be short. dwLength counts the samples the index
//   really holds, at most 0x7FFFFFFF, and dwRate / dwScale is given in
//   them: dwScale is the unit and dwRate the bytes per second the header
//   describes (its sample size times its rate, or for a header of sample
//   size 0 the mean chunk size times its chunk rate). In every other stream
//   each chunk is one sample and the header's values are reported.
// - AVIStreamFindSample: FIND_PREV gives the nearest match at or before
//   lPos, FIND_NEXT at or after it, FIND_FROM_START searches from the
//   stream's start up to lPos (the same answer as FIND_PREV). FIND_ANY
//   matches samples that hold bytes, FIND_KEY key frames (every audio
//   sample, and every chunk of a file without an index), FIND_FORMAT the
//   format at sample 0. FIND_POS, FIND_SIZE and FIND_OFFSET are offered;
//   the other FIND_RET values, and flags without a direction or a type,
//   give -1.
// - The format is the same at every position; no stream changes format.
#pragma once

#include "mmsystem.h"
#include "types.h"

// ---------------------------------------------------------------- types
// The file and stream objects; only the functions below reach them.
typedef struct IAVIFile* PAVIFILE;
typedef struct IAVIStream* PAVISTREAM;

#ifndef VEKCOM_RECT_DEFINED
#define VEKCOM_RECT_DEFINED
typedef struct tagRECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
} RECT, *PRECT, *LPRECT;
#endif

// A stream's description (AVIStreamInfoA).
typedef struct _AVISTREAMINFOA {
    DWORD fccType;     // streamtypeAUDIO, streamtypeVIDEO, ...
    DWORD fccHandler;  // the codec's code (audio: as the header stores it)
    DWORD dwFlags;     // AVISTREAMINFO_DISABLED
    DWORD dwCaps;      // AVIFILECAPS_*
    WORD wPriority;
    WORD wLanguage;
    DWORD dwScale;  // dwRate / dwScale = samples per second
    DWORD dwRate;
    DWORD dwStart;
    DWORD dwLength;  // samples the stream holds
    DWORD dwInitialFrames;
    DWORD dwSuggestedBufferSize;
    DWORD dwQuality;
    DWORD dwSampleSize;  // bytes per sample; 0 when each chunk is a sample
    RECT rcFrame;
    DWORD dwEditCount;
    DWORD dwFormatChangeCount;
    char szName[64];  // the "strn" text, NUL-terminated
} AVISTREAMINFOA, *LPAVISTREAMINFOA;

static_assert(sizeof(AVISTREAMINFOA) == 140, "AVISTREAMINFOA must match the Windows layout");
static_assert(offsetof(AVISTREAMINFOA, dwLength) == 32, "AVISTREAMINFOA must match the Windows layout");
static_assert(offsetof(AVISTREAMINFOA, rcFrame) == 52, "AVISTREAMINFOA must match the Windows layout");

// ---------------------------------------------------------------- codes
#define streamtypeVIDEO mmioFOURCC('v', 'i', 'd', 's')
#define streamtypeAUDIO mmioFOURCC('a', 'u', 'd', 's')
#define streamtypeMIDI mmioFOURCC('m', 'i', 'd', 's')
#define streamtypeTEXT mmioFOURCC('t', 'x', 't', 's')

// AVIFileOpenA modes (the OpenFile values).
#ifndef OF_READ
#define OF_READ 0x00000000
#define OF_WRITE 0x00000001
#define OF_READWRITE 0x00000002
#define OF_SHARE_COMPAT 0x00000000
#define OF_SHARE_EXCLUSIVE 0x00000010
#define OF_SHARE_DENY_WRITE 0x00000020
#define OF_SHARE_DENY_READ 0x00000030
#define OF_SHARE_DENY_NONE 0x00000040
#define OF_CREATE 0x00001000
#endif

#define AVISTREAMINFO_DISABLED 0x00000001
#define AVISTREAMINFO_FORMATCHANGES 0x00010000

#define AVIFILECAPS_CANREAD 0x00000001
#define AVIFILECAPS_CANWRITE 0x00000002
#define AVIFILECAPS_ALLKEYFRAMES 0x00000010
#define AVIFILECAPS_NOCOMPRESSION 0x00000020

// Flags of "idx1" entries.
#define AVIIF_LIST 0x00000001
#define AVIIF_KEYFRAME 0x00000010
#define AVIIF_NO_TIME 0x00000100

// AVIStreamFindSample flags: a direction, a type and what to return.
#define FIND_DIR 0x0000000F
#define FIND_NEXT 0x00000001
#define FIND_PREV 0x00000004
#define FIND_FROM_START 0x00000008
#define FIND_TYPE 0x000000F0
#define FIND_KEY 0x00000010
#define FIND_ANY 0x00000020
#define FIND_FORMAT 0x00000040
#define FIND_RET 0x0000F000
#define FIND_POS 0x00000000
#define FIND_LENGTH 0x00001000
#define FIND_OFFSET 0x00002000
#define FIND_SIZE 0x00003000
#define FIND_INDEX 0x00004000

// AVIStreamRead's sample count for "as many as fit".
#define AVISTREAMREAD_CONVENIENT (-1L)

#define MAKE_AVIERR(error) MAKE_SCODE(SEVERITY_ERROR, FACILITY_ITF, 0x4000 + (error))
#define AVIERR_OK 0L
#define AVIERR_UNSUPPORTED MAKE_AVIERR(101)
#define AVIERR_BADFORMAT MAKE_AVIERR(102)
#define AVIERR_MEMORY MAKE_AVIERR(103)
#define AVIERR_INTERNAL MAKE_AVIERR(104)
#define AVIERR_BADFLAGS MAKE_AVIERR(105)
#define AVIERR_BADPARAM MAKE_AVIERR(106)
#define AVIERR_BADSIZE MAKE_AVIERR(107)
#define AVIERR_BADHANDLE MAKE_AVIERR(108)
#define AVIERR_FILEREAD MAKE_AVIERR(109)
#define AVIERR_FILEWRITE MAKE_AVIERR(110)
#define AVIERR_FILEOPEN MAKE_AVIERR(111)
#define AVIERR_COMPRESSOR MAKE_AVIERR(112)
#define AVIERR_NOCOMPRESSOR MAKE_AVIERR(113)
#define AVIERR_READONLY MAKE_AVIERR(114)
#define AVIERR_NODATA MAKE_AVIERR(115)
#define AVIERR_BUFFERTOOSMALL MAKE_AVIERR(116)
#define AVIERR_CANTCOMPRESS MAKE_AVIERR(117)
#define AVIERR_USERABORT MAKE_AVIERR(198)
#define AVIERR_ERROR MAKE_AVIERR(199)

// ---------------------------------------------------------------- calls
STDAPI_(void) AVIFileInit(void);
STDAPI_(void) AVIFileExit(void);

// Opens and parses an AVI file for reading. AVIERR_FILEOPEN when the file
// cannot be opened (GetLastError telling why), AVIERR_FILEREAD when it
// cannot be read, AVIERR_BADFORMAT when it is no usable AVI file,
// AVIERR_BADFLAGS for share bits that name no mode; *ppfile is null then.
STDAPI AVIFileOpenA(PAVIFILE* ppfile, LPCSTR szFile, UINT uMode, LPCLSID lpHandler);
// The same over `length` bytes of the caller's memory, which are read in
// place and must outlive the file and every stream taken from it. Not a
// Windows call: it lets parsers be checked without files.
STDAPI AVIFileOpenImage(PAVIFILE* ppfile, const void* bytes, SIZE_T length);
// The new reference count; 0 frees the file (its streams keep its data).
STDAPI_(ULONG) AVIFileRelease(PAVIFILE pfile);
// The lParam-th stream (from 0) of type fccType, or of any type when
// fccType is 0. AVIERR_NODATA when there is none.
STDAPI AVIFileGetStream(PAVIFILE pfile, PAVISTREAM* ppavi, DWORD fccType, LONG lParam);

STDAPI_(ULONG) AVIStreamRelease(PAVISTREAM pavi);
// Copies min(lSize, sizeof(AVISTREAMINFOA)) bytes of the description.
STDAPI AVIStreamInfoA(PAVISTREAM pavi, LPAVISTREAMINFOA psi, LONG lSize);
// The sample found, its size or its file offset (see above), or -1.
STDAPI_(LONG) AVIStreamFindSample(PAVISTREAM pavi, LONG lPos, LONG lFlags);
// With lpFormat null, *lpcbFormat receives the size of the stream's format;
// otherwise up to *lpcbFormat bytes of it are copied and *lpcbFormat says
// how many. AVIERR_NODATA for a stream without a format.
STDAPI AVIStreamReadFormat(PAVISTREAM pavi, LONG lPos, LPVOID lpFormat, LONG* lpcbFormat);
// Reads lSamples samples (AVISTREAMREAD_CONVENIENT: as many as fit) from
// lStart: whole samples only, as many as cbBuffer holds. With lpBuffer
// null, reports the bytes the samples need without reading. *plBytes and
// *plSamples (either may be null) receive what was stored; a start at or
// past the end stores nothing and succeeds. AVIERR_BUFFERTOOSMALL when not
// even one sample fits; AVIERR_FILEREAD when the file cannot be read, with
// the whole samples stored before the failure reported.
STDAPI AVIStreamRead(PAVISTREAM pavi, LONG lStart, LONG lSamples, LPVOID lpBuffer, LONG cbBuffer, LONG* plBytes,
                     LONG* plSamples);

#ifndef UNICODE
#define AVIFileOpen AVIFileOpenA
#define AVIStreamInfo AVIStreamInfoA
#define AVISTREAMINFO AVISTREAMINFOA
#define LPAVISTREAMINFO LPAVISTREAMINFOA
#endif
