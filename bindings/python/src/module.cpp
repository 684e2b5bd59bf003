// vekaudio._vekcom: creating objects by ProgID or CLSID, the dispatch
// client, ComError and the VARIANT conversions.
#include "com_error.h"
#include "dispatch_client.h"
#include "variant_convert.h"

#include <vekcom/objbase.h>

namespace vekpy {

namespace {

std::u16string Utf16(PyObject* text)
{
    PyObject* encoded = PyUnicode_AsEncodedString(text, "utf-16-le", "surrogatepass");
    if (!encoded) return {};
    std::u16string out(reinterpret_cast<const char16_t*>(PyBytes_AS_STRING(encoded)),
                       size_t(PyBytes_GET_SIZE(encoded)) / 2);
    Py_DECREF(encoded);
    return out;
}

PyObject* CreateObject(PyObject*, PyObject* arg)
{
    if (IsClient(arg)) {
        Py_INCREF(arg);
        return arg;
    }
    if (!PyUnicode_Check(arg)) return PyErr_Format(PyExc_TypeError, "Dispatch() takes a ProgID or a CLSID string");
    const std::u16string name = Utf16(arg);
    if (PyErr_Occurred()) return nullptr;
    const char* utf8 = PyUnicode_AsUTF8(arg);
    if (!utf8) return nullptr;
    EnsureCom();
    Failure failure;
    failure.member = utf8;
    CLSID clsid{};
    SetErrorInfo(0, nullptr);
    HRESULT hr = !name.empty() && name[0] == u'{' ? CLSIDFromString(name.c_str(), &clsid)
                                                  : CLSIDFromProgID(name.c_str(), &clsid);
    if (FAILED(hr)) {
        failure.hr = hr;
        failure.description = u"No class is registered under this name.";
        return RaiseComError(failure);
    }
    IDispatch* dispatch = nullptr;
    {
        Unlocked unlocked;
        hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, reinterpret_cast<void**>(&dispatch));
    }
    if (FAILED(hr) || !dispatch) {
        failure.hr = FAILED(hr) ? hr : E_NOINTERFACE;
        TakeErrorInfo(failure);
        return RaiseComError(failure);
    }
    PyObject* client = NewClient(dispatch);
    dispatch->Release();
    return client;
}

PyObject* VariantType(PyObject*, PyObject* value)
{
    Variant v;
    if (!ToVariant(value, &v.v)) return nullptr;
    return PyLong_FromLong(v.v.vt);
}

PyObject* Coerce(PyObject*, PyObject* args)
{
    PyObject* value = nullptr;
    int vt = 0;
    if (!PyArg_ParseTuple(args, "Oi:coerce", &value, &vt)) return nullptr;
    Variant from, to;
    if (!ToVariant(value, &from.v)) return nullptr;
    if (vt == (from.v.vt)) return FromVariant(&from.v);
    const HRESULT hr = VariantChangeType(&to.v, &from.v, 0, VARTYPE(vt));
    if (FAILED(hr)) {
        Failure failure;
        failure.hr = hr;
        failure.member = "coerce";
        return RaiseComError(failure);
    }
    return FromVariant(&to.v);
}

PyMethodDef gFunctions[] = {
    {"Dispatch", CreateObject, METH_O,
     "Dispatch(progid_or_clsid) -> client\n\n"
     "Creates the class registered under a ProgID (\"VekRorizIzud3.RorizIzud3\") or a\n"
     "CLSID string (\"{...}\") and returns a client that reaches its members by\n"
     "name through IDispatch: attributes are property gets and puts, methods are\n"
     "called with positional or keyword arguments, [out] arguments come back as\n"
     "results. Failures raise ComError."},
    {"variant_type", VariantType, METH_O, "variant_type(value) -> the VARTYPE code value travels as."},
    {"coerce", Coerce, METH_VARARGS,
     "coerce(value, vartype) -> value changed to that VARTYPE (VariantChangeType) and back."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef gModule = {
    PyModuleDef_HEAD_INIT,
    "vekaudio._vekcom",
    "COM objects of the library through IDispatch.",
    -1,
    gFunctions,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

}  // namespace vekpy

PyMODINIT_FUNC PyInit__vekcom()
{
    PyObject* module = PyModule_Create(&vekpy::gModule);
    if (!module) return nullptr;
    if (!vekpy::AddComError(module) || !vekpy::ReadyClientTypes(module)) {
        Py_DECREF(module);
        return nullptr;
    }
    return module;
}
