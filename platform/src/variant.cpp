// VARIANT: clearing, copying and type conversion.
//
// VariantChangeType converts among the numeric types (VT_I1, VT_UI1, VT_I2,
// VT_UI2, VT_I4, VT_UI4, VT_I8, VT_UI8, VT_INT, VT_UINT, VT_R4, VT_R8),
// VT_BOOL, VT_BSTR and VT_EMPTY in every direction. Besides those:
// - any value except VT_ERROR and arrays becomes VT_EMPTY or VT_NULL (but
//   VT_NULL does not become VT_EMPTY), and VT_NULL becomes nothing else;
// - VT_ERROR converts only to itself;
// - VT_UNKNOWN and VT_DISPATCH convert into each other by QueryInterface; a
//   VT_DISPATCH source gives a plain value through its value property
//   (DISPID_VALUE) unless VARIANT_NOVALUEPROP is set;
// - VT_CY, VT_DATE, VT_DECIMAL and arrays (VT_ARRAY | any) convert only to
//   their own type;
// - a VT_VARIANT target copies the value; VT_BYREF sources convert from the
//   value they reference.
// Every other pair, VT_UNKNOWN to a plain value included, fails with
// DISP_E_TYPEMISMATCH. Text is read and written by C-locale rules whatever
// the LCID: '.' as the decimal point, no digit grouping, no currency signs
// and no hexadecimal forms.
#include "automation_types.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

using vekcom::automation::CopyBstr;
using vekcom::automation::ElementSize;
using vekcom::automation::IsElementType;
using vekcom::automation::IsValueType;
using vekcom::automation::IsVariantType;

namespace {

using Integer = __int128;

VARIANT EmptyVariant()
{
    VARIANT v;
    std::memset(&v, 0, sizeof v);
    return v;
}

// ---------------------------------------------------------------- copying

HRESULT CopyInterface(IUnknown* object, IUnknown** copy)
{
    if (object) object->AddRef();
    *copy = object;
    return S_OK;
}

// Deep copy of a variant that is not a reference (or is copied as one);
// out is overwritten without being cleared.
HRESULT CopyValue(const VARIANT& source, VARIANT* out)
{
    *out = EmptyVariant();
    VARIANT copy = source;
    HRESULT hr = S_OK;
    if (source.vt & VT_BYREF) {
        // A reference is copied as the reference.
    } else if (source.vt & VT_ARRAY) {
        hr = SafeArrayCopy(source.parray, &copy.parray);
    } else if (source.vt == VT_BSTR) {
        hr = CopyBstr(source.bstrVal, &copy.bstrVal);
    } else if (source.vt == VT_UNKNOWN || source.vt == VT_DISPATCH) {
        hr = CopyInterface(source.punkVal, &copy.punkVal);
    }
    if (SUCCEEDED(hr)) *out = copy;
    return hr;
}

// Copy of the value a VT_BYREF variant points at; a referenced VARIANT that
// is itself a reference (to anything but a VARIANT) is followed once more.
// out is overwritten.
HRESULT CopyReferenced(const VARIANT& source, VARIANT* out)
{
    *out = EmptyVariant();
    const VARTYPE base = source.vt & ~VT_BYREF;
    if (!source.byref) return E_INVALIDARG;
    if (base == VT_VARIANT) {
        const VARIANT& inner = *source.pvarVal;
        if (inner.vt == (VT_BYREF | VT_VARIANT)) return E_INVALIDARG;
        if (!IsVariantType(inner.vt)) return DISP_E_BADVARTYPE;
        return (inner.vt & VT_BYREF) ? CopyReferenced(inner, out) : CopyValue(inner, out);
    }
    VARIANT copy = EmptyVariant();
    HRESULT hr = S_OK;
    if (base & VT_ARRAY) {
        hr = SafeArrayCopy(*source.pparray, &copy.parray);
    } else if (base == VT_BSTR) {
        hr = CopyBstr(*source.pbstrVal, &copy.bstrVal);
    } else if (base == VT_UNKNOWN || base == VT_DISPATCH) {
        hr = CopyInterface(*source.ppunkVal, &copy.punkVal);
    } else if (base == VT_DECIMAL) {
        copy.decVal = *source.pdecVal;  // overlays vt, which is set below
    } else {
        std::memcpy(&copy.llVal, source.byref, ElementSize(base));
    }
    if (FAILED(hr)) return hr;
    copy.vt = base;
    *out = copy;
    return S_OK;
}

HRESULT CopyDereferenced(const VARIANT& source, VARIANT* out)
{
    return (source.vt & VT_BYREF) ? CopyReferenced(source, out) : CopyValue(source, out);
}

// Puts a finished value into the destination: clears what it held (which
// may fail for a locked array, then the value is dropped and the destination
// kept), then stores the value.
HRESULT Store(VARIANT* dest, VARIANT* value)
{
    const HRESULT hr = VariantClear(dest);
    if (FAILED(hr)) {
        VariantClear(value);
        return hr;
    }
    *dest = *value;
    return S_OK;
}

// ---------------------------------------------------------------- numbers from text

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r'; }

// The text of a BSTR up to its first NUL, without surrounding blanks.
std::u16string_view TrimmedText(BSTR text)
{
    std::u16string_view view(text ? text : u"", text ? SysStringLen(text) : 0);
    view = view.substr(0, view.find(u'\0'));
    while (!view.empty() && IsBlank(view.front()))
        view.remove_prefix(1);
    while (!view.empty() && IsBlank(view.back()))
        view.remove_suffix(1);
    return view;
}

// A decimal number read from text: the value is digits × 10^exponent, with
// digits free of leading zeros (empty for zero).
struct DecimalText {
    bool negative = false;
    std::string digits;
    int64_t exponent = 0;
};

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Reads [sign] digits [. digits] [e [sign] digits], with at least one digit
// in the mantissa; nothing else may remain.
std::optional<DecimalText> ParseDecimal(std::u16string_view text)
{
    DecimalText number;
    size_t at = 0;
    if (at < text.size() && (text[at] == u'+' || text[at] == u'-')) number.negative = text[at++] == u'-';
    bool sawDigit = false;
    int64_t fractionDigits = 0;
    bool inFraction = false;
    for (; at < text.size(); ++at) {
        const char16_t c = text[at];
        if (c == u'.' && !inFraction) {
            inFraction = true;
            continue;
        }
        if (!IsDigit(c)) break;
        sawDigit = true;
        if (inFraction) ++fractionDigits;
        if (c != u'0' || !number.digits.empty()) number.digits.push_back(static_cast<char>(c));
    }
    if (!sawDigit) return std::nullopt;
    int64_t exponent = 0;
    if (at < text.size() && (text[at] == u'e' || text[at] == u'E')) {
        ++at;
        bool negativeExponent = false;
        if (at < text.size() && (text[at] == u'+' || text[at] == u'-')) negativeExponent = text[at++] == u'-';
        if (at >= text.size() || !IsDigit(text[at])) return std::nullopt;
        for (; at < text.size() && IsDigit(text[at]); ++at)
            if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[at] - u'0');  // saturates far out of range
        if (negativeExponent) exponent = -exponent;
    }
    if (at != text.size()) return std::nullopt;
    number.exponent = exponent - fractionDigits;
    return number;
}

// Whole number nearest to the decimal, ties to even. False when its
// magnitude exceeds anything a 64-bit type holds.
bool RoundToInteger(const DecimalText& number, Integer* value)
{
    *value = 0;
    const int64_t count = static_cast<int64_t>(number.digits.size());
    const int64_t wholeDigits = count + number.exponent;  // digits before the point
    if (count == 0 || wholeDigits < 0) return true;       // zero, or below 0.1
    if (wholeDigits > 20) return false;                   // at least 10^20
    Integer magnitude = 0;
    for (int64_t i = 0; i < wholeDigits; ++i)
        magnitude = magnitude * 10 + (i < count ? number.digits[i] - '0' : 0);
    if (wholeDigits < count) {
        const int firstDropped = number.digits[wholeDigits] - '0';
        const bool beyondHalf = number.digits.find_first_not_of('0', wholeDigits + 1) != std::string::npos;
        if (firstDropped > 5 || (firstDropped == 5 && (beyondHalf || (magnitude & 1)))) ++magnitude;
    }
    *value = number.negative ? -magnitude : magnitude;
    return true;
}

// The double nearest to the decimal; false on overflow (underflow gives 0).
bool ToDouble(const DecimalText& number, double* value)
{
    *value = 0.0;
    if (number.digits.empty()) return true;
    const std::string text = number.digits + "e" + std::to_string(number.exponent);
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, *value);
    if (ec == std::errc::result_out_of_range) {
        const int64_t magnitudeDigits = static_cast<int64_t>(number.digits.size()) + number.exponent;
        if (magnitudeDigits > 0) return false;
        *value = 0.0;
    } else if (ec != std::errc() || ptr != end) {
        return false;
    }
    if (number.negative) *value = -*value;
    return true;
}

bool EqualsIgnoringCase(std::u16string_view text, std::string_view word)
{
    if (text.size() != word.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        if (c >= u'A' && c <= u'Z') c = c - u'A' + u'a';
        if (c != static_cast<char16_t>(word[i])) return false;
    }
    return true;
}

// ---------------------------------------------------------------- numbers to text

HRESULT TextToBstr(std::string_view text, BSTR* out)
{
    std::u16string wide(text.begin(), text.end());
    *out = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
}

std::string IntegerText(Integer value)
{
    const bool negative = value < 0;
    unsigned __int128 magnitude = negative ? -static_cast<unsigned __int128>(value) : value;
    std::string text;
    do {
        text.insert(text.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
        magnitude /= 10;
    } while (magnitude);
    if (negative) text.insert(text.begin(), '-');
    return text;
}

// Shortest form of at most `digits` significant digits, the way printf's %G
// writes it ("0.1", "1E+20", "1.5E-07").
template <class Real>
std::string RealText(Real value, int digits)
{
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, digits);
    std::string text(buffer, result.ptr);
    for (char& c : text)
        if (c == 'e') c = 'E';
    return text;
}

// ---------------------------------------------------------------- conversions

bool IsIntegerType(VARTYPE vt)
{
    switch (vt) {
    case VT_I1:
    case VT_UI1:
    case VT_I2:
    case VT_UI2:
    case VT_I4:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
    case VT_INT:
    case VT_UINT: return true;
    default: return false;
    }
}

bool IsUnsignedType(VARTYPE vt)
{
    return vt == VT_UI1 || vt == VT_UI2 || vt == VT_UI4 || vt == VT_UI8 || vt == VT_UINT;
}

bool IsRealType(VARTYPE vt) { return vt == VT_R4 || vt == VT_R8; }

// The types read as plain numbers: integers, reals, VT_BOOL and VT_EMPTY.
bool IsNumberSource(VARTYPE vt) { return vt == VT_EMPTY || vt == VT_BOOL || IsIntegerType(vt) || IsRealType(vt); }

Integer IntegerOf(const VARIANT& v)
{
    switch (v.vt) {
    case VT_I1: return static_cast<signed char>(v.cVal);
    case VT_UI1: return v.bVal;
    case VT_I2: return v.iVal;
    case VT_UI2: return v.uiVal;
    case VT_I4: return v.lVal;
    case VT_UI4: return v.ulVal;
    case VT_I8: return v.llVal;
    case VT_UI8: return v.ullVal;
    case VT_INT: return v.intVal;
    case VT_UINT: return v.uintVal;
    default: return 0;
    }
}

double RealOf(const VARIANT& v) { return v.vt == VT_R4 ? v.fltVal : v.dblVal; }

struct Range {
    Integer low;
    Integer high;
};

Range RangeOf(VARTYPE vt)
{
    switch (vt) {
    case VT_I1: return {INT8_MIN, INT8_MAX};
    case VT_UI1: return {0, UINT8_MAX};
    case VT_I2: return {INT16_MIN, INT16_MAX};
    case VT_UI2: return {0, UINT16_MAX};
    case VT_I4:
    case VT_INT: return {INT32_MIN, INT32_MAX};
    case VT_UI4:
    case VT_UINT: return {0, UINT32_MAX};
    case VT_I8: return {INT64_MIN, INT64_MAX};
    default: return {0, UINT64_MAX};  // VT_UI8
    }
}

void StoreInteger(VARTYPE vt, Integer value, VARIANT* out)
{
    out->vt = vt;
    switch (vt) {
    case VT_I1: out->cVal = static_cast<CHAR>(static_cast<signed char>(value)); break;
    case VT_UI1: out->bVal = static_cast<BYTE>(value); break;
    case VT_I2: out->iVal = static_cast<SHORT>(value); break;
    case VT_UI2: out->uiVal = static_cast<USHORT>(value); break;
    case VT_I4: out->lVal = static_cast<LONG>(value); break;
    case VT_UI4: out->ulVal = static_cast<ULONG>(value); break;
    case VT_I8: out->llVal = static_cast<LONGLONG>(value); break;
    case VT_UI8: out->ullVal = static_cast<ULONGLONG>(value); break;
    case VT_INT: out->intVal = static_cast<INT>(value); break;
    case VT_UINT: out->uintVal = static_cast<UINT>(value); break;
    }
}

// Nearest whole number, ties to even, whatever the floating-point rounding
// mode; false when the result cannot fit any 64-bit type (NaN included).
bool RoundReal(double value, Integer* rounded)
{
    if (!(value > -1.9e19 && value < 1.9e19)) return false;
    const double floor = std::floor(value);
    const double fraction = value - floor;  // exact for doubles
    Integer whole = static_cast<Integer>(floor);
    if (fraction > 0.5 || (fraction == 0.5 && (whole & 1))) ++whole;
    *rounded = whole;
    return true;
}

HRESULT ToInteger(const VARIANT& source, VARTYPE vt, VARIANT* out)
{
    Integer value = 0;
    if (source.vt == VT_EMPTY) {
        value = 0;
    } else if (source.vt == VT_BOOL) {
        // True is all bits set: -1 when signed, the type's maximum when not.
        value = source.boolVal ? (IsUnsignedType(vt) ? RangeOf(vt).high : -1) : 0;
    } else if (IsIntegerType(source.vt)) {
        value = IntegerOf(source);
    } else if (IsRealType(source.vt)) {
        if (!RoundReal(RealOf(source), &value)) return DISP_E_OVERFLOW;
    } else if (source.vt == VT_BSTR) {
        const auto number = ParseDecimal(TrimmedText(source.bstrVal));
        if (!number) return DISP_E_TYPEMISMATCH;
        if (!RoundToInteger(*number, &value)) return DISP_E_OVERFLOW;
    } else {
        return DISP_E_TYPEMISMATCH;
    }
    const Range range = RangeOf(vt);
    if (value < range.low || value > range.high) return DISP_E_OVERFLOW;
    StoreInteger(vt, value, out);
    return S_OK;
}

HRESULT ToReal(const VARIANT& source, VARTYPE vt, VARIANT* out)
{
    double value = 0.0;
    if (source.vt == VT_EMPTY) {
        value = 0.0;
    } else if (source.vt == VT_BOOL) {
        value = source.boolVal ? -1.0 : 0.0;
    } else if (IsIntegerType(source.vt)) {
        // Straight to the target type: going through double first could
        // round twice.
        const Integer whole = IntegerOf(source);
        out->vt = vt;
        if (vt == VT_R4)
            out->fltVal = static_cast<float>(whole);
        else
            out->dblVal = static_cast<double>(whole);
        return S_OK;
    } else if (IsRealType(source.vt)) {
        value = RealOf(source);
    } else if (source.vt == VT_BSTR) {
        const auto number = ParseDecimal(TrimmedText(source.bstrVal));
        if (!number) return DISP_E_TYPEMISMATCH;
        if (!ToDouble(*number, &value)) return DISP_E_OVERFLOW;
    } else {
        return DISP_E_TYPEMISMATCH;
    }
    if (vt == VT_R4) {
        constexpr double kMax = std::numeric_limits<float>::max();
        if (value < -kMax || value > kMax) return DISP_E_OVERFLOW;  // NaN passes as NaN
        out->vt = VT_R4;
        out->fltVal = static_cast<float>(value);
    } else {
        out->vt = VT_R8;
        out->dblVal = value;
    }
    return S_OK;
}

HRESULT ToBool(const VARIANT& source, VARIANT* out)
{
    bool truth = false;
    if (source.vt == VT_EMPTY) {
        truth = false;
    } else if (source.vt == VT_BOOL) {
        truth = source.boolVal != 0;
    } else if (IsIntegerType(source.vt)) {
        truth = IntegerOf(source) != 0;
    } else if (IsRealType(source.vt)) {
        truth = RealOf(source) != 0.0;
    } else if (source.vt == VT_BSTR) {
        const std::u16string_view text = TrimmedText(source.bstrVal);
        if (EqualsIgnoringCase(text, "true")) {
            truth = true;
        } else if (EqualsIgnoringCase(text, "false")) {
            truth = false;
        } else {
            const auto number = ParseDecimal(text);
            if (!number) return DISP_E_TYPEMISMATCH;
            truth = !number->digits.empty();
        }
    } else {
        return DISP_E_TYPEMISMATCH;
    }
    out->vt = VT_BOOL;
    out->boolVal = truth ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT ToBstr(const VARIANT& source, USHORT flags, VARIANT* out)
{
    std::string text;
    if (source.vt == VT_EMPTY) {
        text.clear();
    } else if (source.vt == VT_BOOL) {
        if (flags & (VARIANT_ALPHABOOL | VARIANT_LOCALBOOL))
            text = source.boolVal ? "True" : "False";
        else
            text = source.boolVal ? "-1" : "0";
    } else if (IsIntegerType(source.vt)) {
        text = IntegerText(IntegerOf(source));
    } else if (source.vt == VT_R4) {
        text = RealText(source.fltVal, 7);
    } else if (source.vt == VT_R8) {
        text = RealText(source.dblVal, 15);
    } else {
        return DISP_E_TYPEMISMATCH;
    }
    BSTR value;
    const HRESULT hr = TextToBstr(text, &value);
    if (FAILED(hr)) return hr;
    out->vt = VT_BSTR;
    out->bstrVal = value;
    return S_OK;
}

// VT_UNKNOWN and VT_DISPATCH from either; a null pointer stays null.
HRESULT ToInterface(const VARIANT& source, VARTYPE vt, VARIANT* out)
{
    if (source.vt != VT_UNKNOWN && source.vt != VT_DISPATCH) return DISP_E_TYPEMISMATCH;
    IUnknown* object = source.punkVal;
    void* result = nullptr;
    if (object) {
        const IID& iid = vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown;
        const HRESULT hr = object->QueryInterface(iid, &result);
        if (FAILED(hr) || !result) {
            if (vt == VT_DISPATCH) return hr == E_NOINTERFACE || SUCCEEDED(hr) ? DISP_E_TYPEMISMATCH : hr;
            // Every interface is an IUnknown, even of an object that will
            // not say so.
            object->AddRef();
            result = object;
        }
    }
    out->vt = vt;
    out->punkVal = static_cast<IUnknown*>(result);
    return S_OK;
}

// VT_EMPTY and VT_NULL: the value is dropped.
HRESULT ToNothing(const VARIANT& source, VARTYPE vt, VARIANT* out)
{
    if ((source.vt & VT_ARRAY) || source.vt == VT_ERROR) return DISP_E_TYPEMISMATCH;
    if (source.vt == VT_NULL && vt == VT_EMPTY) return DISP_E_TYPEMISMATCH;
    out->vt = vt;
    return S_OK;
}

HRESULT Convert(const VARIANT& source, USHORT flags, LCID lcid, VARTYPE vt, VARIANT* out, int depth);

// The value property of an object, converted further; the property may not
// itself be an object.
HRESULT ConvertValueProperty(const VARIANT& source, USHORT flags, LCID lcid, VARTYPE vt, VARIANT* out, int depth)
{
    if ((flags & VARIANT_NOVALUEPROP) || !source.pdispVal || depth > 0) return DISP_E_TYPEMISMATCH;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VARIANT value = EmptyVariant();
    HRESULT hr =
        source.pdispVal->Invoke(DISPID_VALUE, IID_NULL, lcid, DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr);
    if (FAILED(hr)) {
        VariantClear(&value);
        return hr;
    }
    VARIANT plain = EmptyVariant();
    hr = IsVariantType(value.vt) ? CopyDereferenced(value, &plain) : DISP_E_BADVARTYPE;
    VariantClear(&value);
    if (FAILED(hr)) return hr;
    if (plain.vt == VT_DISPATCH || plain.vt == VT_UNKNOWN)
        hr = DISP_E_TYPEMISMATCH;
    else
        hr = Convert(plain, flags, lcid, vt, out, depth + 1);
    VariantClear(&plain);
    return hr;
}

// Converts a value that is not a reference into a fresh variant.
HRESULT Convert(const VARIANT& source, USHORT flags, LCID lcid, VARTYPE vt, VARIANT* out, int depth)
{
    *out = EmptyVariant();
    if (vt == VT_VARIANT || vt == source.vt) return CopyValue(source, out);
    if (vt == VT_EMPTY || vt == VT_NULL) return ToNothing(source, vt, out);
    if (vt == VT_UNKNOWN || vt == VT_DISPATCH) return ToInterface(source, vt, out);
    const bool plainTarget = vt == VT_BOOL || vt == VT_BSTR || IsIntegerType(vt) || IsRealType(vt);
    if (!plainTarget) return DISP_E_TYPEMISMATCH;
    if (source.vt == VT_DISPATCH) return ConvertValueProperty(source, flags, lcid, vt, out, depth);
    if (!IsNumberSource(source.vt) && source.vt != VT_BSTR) return DISP_E_TYPEMISMATCH;
    if (IsIntegerType(vt)) return ToInteger(source, vt, out);
    if (IsRealType(vt)) return ToReal(source, vt, out);
    if (vt == VT_BOOL) return ToBool(source, out);
    return ToBstr(source, flags, out);
}

// A type a conversion may produce: a value type, VT_VARIANT, or an array.
bool IsTargetType(VARTYPE vt)
{
    if (vt == VT_VARIANT) return true;
    if ((vt & ~VT_TYPEMASK) == VT_ARRAY) return IsElementType(vt & VT_TYPEMASK);
    return IsValueType(vt);
}

}  // namespace

void VariantInit(VARIANTARG* pvarg)
{
    if (pvarg) *pvarg = EmptyVariant();
}

HRESULT VariantClear(VARIANTARG* pvarg)
{
    if (!pvarg) return E_INVALIDARG;
    const VARTYPE vt = pvarg->vt;
    if (!IsVariantType(vt)) return DISP_E_BADVARTYPE;
    if (!(vt & VT_BYREF)) {
        if (vt & VT_ARRAY) {
            const HRESULT hr = SafeArrayDestroy(pvarg->parray);
            if (FAILED(hr)) return hr;
        } else if (vt == VT_BSTR) {
            SysFreeString(pvarg->bstrVal);
        } else if ((vt == VT_UNKNOWN || vt == VT_DISPATCH) && pvarg->punkVal) {
            pvarg->punkVal->Release();
        }
    }
    *pvarg = EmptyVariant();
    return S_OK;
}

HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc)
{
    if (!pvargDest || !pvargSrc) return E_INVALIDARG;
    if (pvargDest == pvargSrc) return S_OK;
    if (!IsVariantType(pvargSrc->vt)) return DISP_E_BADVARTYPE;
    VARIANT copy;
    const HRESULT hr = CopyValue(*pvargSrc, &copy);
    if (FAILED(hr)) return hr;
    return Store(pvargDest, &copy);
}

HRESULT VariantCopyInd(VARIANT* pvarDest, const VARIANTARG* pvargSrc)
{
    if (!pvarDest || !pvargSrc) return E_INVALIDARG;
    if (!IsVariantType(pvargSrc->vt)) return DISP_E_BADVARTYPE;
    if (pvarDest == pvargSrc && !(pvargSrc->vt & VT_BYREF)) return S_OK;
    VARIANT copy;
    const HRESULT hr = CopyDereferenced(*pvargSrc, &copy);
    if (FAILED(hr)) return hr;
    return Store(pvarDest, &copy);
}

HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags, VARTYPE vt)
{
    return VariantChangeTypeEx(pvargDest, pvarSrc, LOCALE_USER_DEFAULT, wFlags, vt);
}

// The result is built apart from both variants and stored only on success,
// so the destination is unchanged on failure and may be the source itself.
HRESULT VariantChangeTypeEx(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, LCID lcid, USHORT wFlags, VARTYPE vt)
{
    if (!pvargDest || !pvarSrc) return E_INVALIDARG;
    if (!IsVariantType(pvarSrc->vt) || !IsTargetType(vt)) return DISP_E_BADVARTYPE;
    VARIANT value;
    HRESULT hr = CopyDereferenced(*pvarSrc, &value);
    if (FAILED(hr)) return hr;
    VARIANT result;
    hr = Convert(value, wFlags, lcid, vt, &result, 0);
    VariantClear(&value);
    if (FAILED(hr)) return hr;
    return Store(pvargDest, &result);
}
