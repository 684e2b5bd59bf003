// Code page conversions, ANSI lower-casing and MulDiv, with the Windows
// names, signatures and values.
//
// Supported code pages: CP_UTF8 and the single-byte Windows code pages 874
// (when the C library knows it), 1250 to 1258. CP_ACP, CP_OEMCP and
// CP_THREAD_ACP all mean the process's ANSI code page: the value of
// $VEK_ANSI_CODEPAGE when it names one of the single-byte code pages, else
// 1252. It is read once, at the first use, and stays fixed for the process.
//
// Every byte of a single-byte code page decodes to a character of its own, so
// any byte string survives a trip through UTF-16: bytes the code page leaves
// undefined become the C1 control of the same value (0x80 to 0x9F) or the
// private-use character Windows gives them (above 0x9F).
#pragma once

#include "types.h"

typedef char* LPCH;
typedef const char* LPCCH;
typedef const char* PCCH;
typedef WCHAR* LPWCH;
typedef const WCHAR* LPCWCH;
typedef const WCHAR* PCWCH;

// ---------------------------------------------------------------- code pages
#define CP_ACP 0
#define CP_OEMCP 1
#define CP_MACCP 2
#define CP_THREAD_ACP 3
#define CP_SYMBOL 42
#define CP_UTF7 65000
#define CP_UTF8 65001

// MultiByteToWideChar flags.
#define MB_PRECOMPOSED 0x00000001
#define MB_COMPOSITE 0x00000002
#define MB_USEGLYPHCHARS 0x00000004
#define MB_ERR_INVALID_CHARS 0x00000008

// WideCharToMultiByte flags.
#define WC_DISCARDNS 0x00000010
#define WC_SEPCHARS 0x00000020
#define WC_DEFAULTCHAR 0x00000040
#define WC_ERR_INVALID_CHARS 0x00000080
#define WC_COMPOSITECHECK 0x00000200
#define WC_NO_BEST_FIT_CHARS 0x00000400

// Both return the number of units written (or, with an output size of 0,
// needed), counting the terminating NUL when the input length is -1; 0 on
// failure with GetLastError() = ERROR_INSUFFICIENT_BUFFER, ERROR_INVALID_FLAGS,
// ERROR_INVALID_PARAMETER or ERROR_NO_UNICODE_TRANSLATION.
//
// Flags accepted: CP_UTF8 takes 0 or MB_ERR_INVALID_CHARS / WC_ERR_INVALID_CHARS;
// the single-byte code pages take MB_PRECOMPOSED and MB_ERR_INVALID_CHARS, and
// WC_NO_BEST_FIT_CHARS. There are no best-fit tables, so a character outside a
// single-byte code page always becomes the default character. Composition and
// decomposition (MB_COMPOSITE, WC_COMPOSITECHECK and its companions) and glyph
// characters are not provided and fail with ERROR_INVALID_FLAGS.
STDAPI_(int)
MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCCH lpMultiByteStr, int cbMultiByte, LPWSTR lpWideCharStr,
                    int cchWideChar);
STDAPI_(int)
WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWCH lpWideCharStr, int cchWideChar, LPSTR lpMultiByteStr,
                    int cbMultiByte, LPCCH lpDefaultChar, LPBOOL lpUsedDefaultChar);

// The process's ANSI code page.
STDAPI_(UINT) GetACP(void);
// TRUE for the code pages listed above (not for CP_ACP and the other aliases).
STDAPI_(BOOL) IsValidCodePage(UINT CodePage);

// Lower-casing in the ANSI code page, byte for byte: a byte changes only when
// the lower-case form of its character is also in the code page.
// CharLowerA takes a NUL-terminated string, lowered in place and returned, or
// a single character in the low byte of a pointer value whose high word is
// zero, returned lowered in the same form.
STDAPI_(LPSTR) CharLowerA(LPSTR lpsz);
// Lowers cchLength bytes in place (NUL bytes included); returns cchLength.
STDAPI_(DWORD) CharLowerBuffA(LPSTR lpsz, DWORD cchLength);

// (nNumber × nNumerator) / nDenominator with a 64-bit product, rounded to the
// nearest integer, halves away from zero; -1 when nDenominator is 0 or the
// result does not fit in 32 bits.
STDAPI_(int) MulDiv(int nNumber, int nNumerator, int nDenominator);
