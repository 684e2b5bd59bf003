// Audio compression manager streams, for the byte counts of compressed
// audio: how many stored bytes a number of PCM bytes needs, and how many PCM
// bytes a number of stored bytes gives. Names, values and signatures are
// those Windows hosts use.
//
// Behaviour worth knowing:
// - The codecs are those of the converter component (VekConverter), created
//   through COM by acmStreamOpen; the sizes come from its tables of block
//   layouts. A missing or unregistered component, a pair of formats it does
//   not convert, and a format whose frames vary in size (MPEG, AAC, Vorbis,
//   AMR ...) give ACMERR_NOTPOSSIBLE, so that the caller falls back to its
//   own estimate.
// - One side of a stream is 16-bit PCM (or, for a PCM source, PCM of any
//   size) of the same rate as the other side; the PCM side may have fewer
//   channels than the stored side.
// - Only sizes are given: there is no acmStreamConvert here (the converter
//   component converts).
// - acmStreamOpen initialises COM on the calling thread when it is not
//   already; acmStreamClose, on the same thread, undoes that.
// - Unknown or closed handles fail with MMSYSERR_INVALHANDLE.
#pragma once

#include "mmsystem.h"

typedef struct HACMDRIVER__* HACMDRIVER;
typedef HACMDRIVER* PHACMDRIVER;
typedef HACMDRIVER* LPHACMDRIVER;
typedef struct HACMSTREAM__* HACMSTREAM;
typedef HACMSTREAM* PHACMSTREAM;
typedef HACMSTREAM* LPHACMSTREAM;

#define ACMAPI WINAPI

// Filters are not offered; the record exists for the signature.
typedef struct wavefilter_tag {
    DWORD cbStruct;
    DWORD dwFilterTag;
    DWORD fdwFilter;
    DWORD dwReserved[5];
} WAVEFILTER, *PWAVEFILTER, *NPWAVEFILTER, *LPWAVEFILTER;

#define ACMERR_BASE 512
#define ACMERR_NOTPOSSIBLE (ACMERR_BASE + 0)
#define ACMERR_BUSY (ACMERR_BASE + 1)
#define ACMERR_UNPREPARED (ACMERR_BASE + 2)
#define ACMERR_CANCELED (ACMERR_BASE + 3)

// acmStreamOpen flags: QUERY only asks whether the conversion is possible
// (phas may then be null); NONREALTIME is accepted (every stream here is
// non-real-time); ASYNC is not offered (MMSYSERR_INVALFLAG).
#define ACM_STREAMOPENF_QUERY 0x00000001
#define ACM_STREAMOPENF_ASYNC 0x00000002
#define ACM_STREAMOPENF_NONREALTIME 0x00000004

// acmStreamSize: cbInput counts source bytes (the result: destination bytes
// they give, whole blocks only) or destination bytes (the result: source
// bytes, whole blocks, needed to give them).
#define ACM_STREAMSIZEF_SOURCE 0x00000000
#define ACM_STREAMSIZEF_DESTINATION 0x00000001
#define ACM_STREAMSIZEF_QUERYMASK 0x0000000F

EXTERN_C VEKCOM_API MMRESULT ACMAPI acmStreamOpen(LPHACMSTREAM phas, HACMDRIVER had, LPWAVEFORMATEX pwfxSrc,
                                                  LPWAVEFORMATEX pwfxDst, LPWAVEFILTER pwfltr, DWORD_PTR dwCallback,
                                                  DWORD_PTR dwInstance, DWORD fdwOpen);
EXTERN_C VEKCOM_API MMRESULT ACMAPI acmStreamSize(HACMSTREAM has, DWORD cbInput, LPDWORD pdwOutputBytes, DWORD fdwSize);
EXTERN_C VEKCOM_API MMRESULT ACMAPI acmStreamClose(HACMSTREAM has, DWORD fdwClose);
