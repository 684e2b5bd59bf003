// Python values to VARIANTs and back.
#include "variant_convert.h"

#include "dispatch_client.h"

#include <climits>
#include <cstring>

namespace vekpy {

namespace {

bool ToBstr(PyObject* text, VARIANT* out)
{
    // Lone surrogates travel unchanged: a BSTR is UTF-16 code units.
    PyObject* encoded = PyUnicode_AsEncodedString(text, "utf-16-le", "surrogatepass");
    if (!encoded) return false;
    const Py_ssize_t bytes = PyBytes_GET_SIZE(encoded);
    if (bytes / 2 > Py_ssize_t(UINT_MAX / 2)) {
        Py_DECREF(encoded);
        PyErr_SetString(PyExc_OverflowError, "string too long for a BSTR");
        return false;
    }
    BSTR value = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(PyBytes_AS_STRING(encoded)), UINT(bytes / 2));
    Py_DECREF(encoded);
    if (!value) {
        PyErr_NoMemory();
        return false;
    }
    out->vt = VT_BSTR;
    out->bstrVal = value;
    return true;
}

// Any object with a byte buffer (bytes, bytearray, memoryview, array,
// numpy arrays) becomes one byte array; the buffer is copied once, straight
// into the array's storage.
bool ToByteArray(PyObject* value, VARIANT* out)
{
    Py_buffer view;
    if (PyObject_GetBuffer(value, &view, PyBUF_FULL_RO) != 0) return false;
    if (view.len > Py_ssize_t(LONG_MAX)) {
        PyBuffer_Release(&view);
        PyErr_SetString(PyExc_OverflowError, "buffer too large for a byte array");
        return false;
    }
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, ULONG(view.len));
    if (!array) {
        PyBuffer_Release(&view);
        PyErr_NoMemory();
        return false;
    }
    int copied = view.len ? PyBuffer_ToContiguous(array->pvData, &view, view.len, 'C') : 0;
    PyBuffer_Release(&view);
    if (copied != 0) {
        SafeArrayDestroy(array);
        return false;
    }
    out->vt = VT_ARRAY | VT_UI1;
    out->parray = array;
    return true;
}

PyObject* FromBstr(BSTR text)
{
    if (!text) return PyUnicode_FromStringAndSize("", 0);
    int order = -1;  // little-endian
    return PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(text), Py_ssize_t(SysStringLen(text)) * 2,
                                 "surrogatepass", &order);
}

PyObject* FromUnknown(IUnknown* unknown)
{
    if (!unknown) Py_RETURN_NONE;
    IDispatch* dispatch = nullptr;
    if (FAILED(unknown->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch))) || !dispatch) {
        PyErr_SetString(PyExc_TypeError, "the object returned has no IDispatch");
        return nullptr;
    }
    PyObject* client = NewClient(dispatch);
    dispatch->Release();
    return client;
}

PyObject* FromByteArray(SAFEARRAY* array)
{
    if (!array) return PyBytes_FromStringAndSize("", 0);
    if (SafeArrayGetDim(array) != 1 || array->cbElements != 1) {
        PyErr_SetString(PyExc_TypeError, "a byte array must have one dimension of one-byte elements");
        return nullptr;
    }
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(array, &data))) {
        PyErr_SetString(PyExc_TypeError, "the byte array cannot be read");
        return nullptr;
    }
    PyObject* bytes =
        PyBytes_FromStringAndSize(static_cast<const char*>(data), Py_ssize_t(array->rgsabound[0].cElements));
    SafeArrayUnaccessData(array);
    return bytes;
}

// A one-dimensional array of other elements becomes a list.
PyObject* FromArray(SAFEARRAY* array, VARTYPE element)
{
    if (!array) return PyList_New(0);
    if (SafeArrayGetDim(array) != 1) {
        PyErr_SetString(PyExc_TypeError, "only one-dimensional arrays have a Python value");
        return nullptr;
    }
    const ULONG count = array->rgsabound[0].cElements;
    const LONG lower = array->rgsabound[0].lLbound;
    PyObject* list = PyList_New(Py_ssize_t(count));
    if (!list) return nullptr;
    for (ULONG i = 0; i < count; ++i) {
        Variant item;
        LONG index = lower + LONG(i);
        void* where = element == VT_VARIANT ? static_cast<void*>(&item.v) : static_cast<void*>(&item.v.llVal);
        if (FAILED(SafeArrayGetElement(array, &index, where))) {
            Py_DECREF(list);
            PyErr_SetString(PyExc_TypeError, "an array element cannot be read");
            return nullptr;
        }
        if (element != VT_VARIANT) item.v.vt = element;
        PyObject* value = FromVariant(&item.v);
        if (!value) {
            Py_DECREF(list);
            return nullptr;
        }
        PyList_SET_ITEM(list, Py_ssize_t(i), value);
    }
    return list;
}

PyObject* FromChanged(const VARIANT* v, VARTYPE to)
{
    Variant changed;
    if (FAILED(VariantChangeType(&changed.v, v, 0, to))) {
        PyErr_Format(PyExc_TypeError, "VARIANT type %d has no Python value", int(v->vt));
        return nullptr;
    }
    return FromVariant(&changed.v);
}

// A buffer of no dimensions is one number (a numpy scalar or 0-d array),
// not a byte array.
bool IsScalar(PyObject* value)
{
    Py_buffer view;
    if (PyObject_GetBuffer(value, &view, PyBUF_RECORDS_RO) != 0) {
        PyErr_Clear();
        return false;
    }
    const bool scalar = view.ndim == 0;
    PyBuffer_Release(&view);
    return scalar;
}

}  // namespace

bool ToVariant(PyObject* value, VARIANT* out)
{
    VariantInit(out);
    if (value == Py_None) return true;
    if (PyBool_Check(value)) {
        out->vt = VT_BOOL;
        out->boolVal = value == Py_True ? VARIANT_TRUE : VARIANT_FALSE;
        return true;
    }
    if (PyLong_Check(value)) {
        int overflow = 0;
        const long long number = PyLong_AsLongLongAndOverflow(value, &overflow);
        if (overflow) {
            PyErr_SetString(PyExc_OverflowError, "int too large for a VARIANT (64 bits at most)");
            return false;
        }
        if (number == -1 && PyErr_Occurred()) return false;
        if (number >= INT32_MIN && number <= INT32_MAX) {
            out->vt = VT_I4;
            out->lVal = LONG(number);
        } else {
            out->vt = VT_I8;
            out->llVal = number;
        }
        return true;
    }
    if (PyFloat_Check(value)) {
        out->vt = VT_R8;
        out->dblVal = PyFloat_AS_DOUBLE(value);
        return true;
    }
    if (PyUnicode_Check(value)) return ToBstr(value, out);
    if (IsClient(value)) {
        IDispatch* dispatch = ClientDispatch(value);
        dispatch->AddRef();
        out->vt = VT_DISPATCH;
        out->pdispVal = dispatch;
        return true;
    }
    if (PyObject_CheckBuffer(value) && !IsScalar(value)) return ToByteArray(value, out);
    // Numbers of other types (numpy's scalars among them) by their value.
    if (PyIndex_Check(value)) {
        PyObject* number = PyNumber_Index(value);
        if (!number) return false;
        const bool done = ToVariant(number, out);
        Py_DECREF(number);
        return done;
    }
    if (Py_TYPE(value)->tp_as_number && Py_TYPE(value)->tp_as_number->nb_float) {
        const double number = PyFloat_AsDouble(value);
        if (number == -1.0 && PyErr_Occurred()) return false;
        out->vt = VT_R8;
        out->dblVal = number;
        return true;
    }
    PyErr_Format(PyExc_TypeError, "%.200s has no VARIANT form", Py_TYPE(value)->tp_name);
    return false;
}

PyObject* FromVariant(const VARIANT* v)
{
    // Scripting hosts pass variables as references to VARIANTs; a chain of
    // them is followed a few steps only.
    for (int depth = 0; v->vt == (VT_BYREF | VT_VARIANT); ++depth) {
        if (!v->pvarVal || depth == 8) {
            PyErr_SetString(PyExc_TypeError, "a VARIANT reference leads nowhere");
            return nullptr;
        }
        v = v->pvarVal;
    }
    if (v->vt & VT_BYREF) {
        Variant plain;
        if (!v->byref || FAILED(VariantCopyInd(&plain.v, v))) {
            PyErr_Format(PyExc_TypeError, "VARIANT reference of type %d cannot be read", int(v->vt));
            return nullptr;
        }
        return FromVariant(&plain.v);
    }
    if (v->vt & VT_ARRAY) {
        const VARTYPE element = VARTYPE(v->vt & VT_TYPEMASK);
        if (element == VT_UI1 || element == VT_I1) return FromByteArray(v->parray);
        return FromArray(v->parray, element);
    }
    switch (v->vt) {
    case VT_EMPTY:
    case VT_NULL: Py_RETURN_NONE;
    case VT_I1: return PyLong_FromLong(v->cVal);
    case VT_UI1: return PyLong_FromLong(v->bVal);
    case VT_I2: return PyLong_FromLong(v->iVal);
    case VT_UI2: return PyLong_FromLong(v->uiVal);
    case VT_I4: return PyLong_FromLong(v->lVal);
    case VT_UI4: return PyLong_FromUnsignedLong(v->ulVal);
    case VT_INT: return PyLong_FromLong(v->intVal);
    case VT_UINT: return PyLong_FromUnsignedLong(v->uintVal);
    case VT_I8: return PyLong_FromLongLong(v->llVal);
    case VT_UI8: return PyLong_FromUnsignedLongLong(v->ullVal);
    case VT_R4: return PyFloat_FromDouble(v->fltVal);
    case VT_R8:
    case VT_DATE: return PyFloat_FromDouble(v->dblVal);
    case VT_CY: return PyFloat_FromDouble(double(v->cyVal.int64) / 10000.0);
    case VT_BOOL: return PyBool_FromLong(v->boolVal != VARIANT_FALSE);
    case VT_BSTR: return FromBstr(v->bstrVal);
    case VT_DISPATCH: return NewClient(v->pdispVal);  // None for a null pointer
    case VT_UNKNOWN: return FromUnknown(v->punkVal);
    case VT_ERROR:
        // An argument left out travels as this error; it is no value.
        if (v->scode == DISP_E_PARAMNOTFOUND) Py_RETURN_NONE;
        return PyLong_FromLong(v->scode);
    case VT_DECIMAL: return FromChanged(v, VT_R8);
    default: PyErr_Format(PyExc_TypeError, "VARIANT type %d has no Python value", int(v->vt)); return nullptr;
    }
}

}  // namespace vekpy
