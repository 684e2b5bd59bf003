#include "interfaces/errors.h"

#include <array>

namespace vek {

namespace {

// Facility 4 (interface) failures; the second byte from the bottom groups
// them: 3 general, 4 QuickTime, 5 AVI and ACM, 6 protected content, 7
// devices and streams.
constexpr std::array<ErrorRow, 25> kRows{{
    {0, S_OK, nullptr},
    {1, HRESULT(0x80040301), u"Busy error."},
    {2, HRESULT(0x80040302), u"Memory error."},
    {3, HRESULT(0x80040303), u"File access error."},
    {4, HRESULT(0x80040304), u"File format error."},
    {5, HRESULT(0x80040305), u"Video format unsupported."},
    {6, HRESULT(0x80040306), u"Audio format unsupported."},
    {7, HRESULT(0x80040307), u"Invalid operation."},
    {8, HRESULT(0x80040308), u"Invalid argument."},
    {9, HRESULT(0x80040309), u"Control not installed."},
    {10, HRESULT(0x8004030A), u"Index out of range."},
    {11, HRESULT(0x80040401), u"QuickTime container not correct."},
    {12, HRESULT(0x80040402), u"QuickTime video description not correct."},
    {13, HRESULT(0x80040403), u"QuickTime audio description not correct."},
    {14, HRESULT(0x80040404), u"QuickTime audio codec not installed."},
    {15, HRESULT(0x80040405), u"QuickTime video codec is not installed."},
    {16, HRESULT(0x80040501), u"AVI container not correct."},
    {17, HRESULT(0x80040502), u"ACM audio codec is not installed."},
    {18, HRESULT(0x80040503), u"ACM video codec is not installed."},
    {19, HRESULT(0x80040601), u"DVD content protected data."},
    {20, HRESULT(0x80040701), u"Output Driver error."},
    {21, HRESULT(0x80040702), u"Input Driver error."},
    {22, HRESULT(0x80040703), u"Mixer Driver error."},
    {23, HRESULT(0x80040704), u"Aspi Driver error."},
    {24, HRESULT(0x80040705), u"The stream is closed or unavailable."},
}};

constexpr ErrorRow kUnexpected{-1, HRESULT(0x80040300), u"Unexpected error."};

}  // namespace

const ErrorRow& FindErrorRow(ErrorCode code)
{
    if (code < 0 || code >= ErrorCode(kRows.size())) return kUnexpected;
    return kRows[size_t(code)];
}

HRESULT RaiseErrorCode(ErrorCode code, const ClassInfo& raiser)
{
    if (code == errors::None) return S_OK;
    const ErrorRow& row = FindErrorRow(code);
    return vekcom::RaiseError(row.result, row.message, raiser.progIdText, raiser.iid);
}

HRESULT RaiseFailure(HRESULT result, const char16_t* message, const ClassInfo& raiser)
{
    return vekcom::RaiseError(result, message, raiser.progIdText, raiser.iid);
}

}  // namespace vek
