// vekaudio.ComError and the messages of failed calls.
#include "com_error.h"

#include <cstdio>

namespace vekpy {

namespace {

PyObject* gComError = nullptr;

PyObject* Unicode(const std::u16string& text)
{
    int order = -1;
    return PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(text.data()), Py_ssize_t(text.size()) * 2,
                                 "surrogatepass", &order);
}

std::u16string Take(BSTR text)
{
    std::u16string out = text ? std::u16string(text, SysStringLen(text)) : std::u16string();
    SysFreeString(text);
    return out;
}

// The dispatch failures a caller meets without any error information.
const char* DispatchText(HRESULT hr)
{
    switch (hr) {
    case DISP_E_MEMBERNOTFOUND: return "Member not found.";
    case DISP_E_PARAMNOTFOUND: return "Parameter not found.";
    case DISP_E_TYPEMISMATCH: return "Type mismatch.";
    case DISP_E_UNKNOWNNAME: return "Unknown name.";
    case DISP_E_NONAMEDARGS: return "No named arguments.";
    case DISP_E_BADVARTYPE: return "Bad variable type.";
    case DISP_E_OVERFLOW: return "Out of present range.";
    case DISP_E_BADPARAMCOUNT: return "Invalid number of parameters.";
    case DISP_E_PARAMNOTOPTIONAL: return "Parameter not optional.";
    case E_INVALIDARG: return "The parameter is incorrect.";
    case E_OUTOFMEMORY: return "Not enough memory.";
    case E_NOINTERFACE: return "No such interface supported.";
    case CO_E_NOTINITIALIZED: return "COM was not initialised on this thread.";
    case REGDB_E_CLASSNOTREG: return "Class not registered.";
    case CLASS_E_CLASSNOTAVAILABLE: return "The module does not serve this class.";
    case CO_E_CLASSSTRING: return "Invalid class string.";
    case CO_E_DLLNOTFOUND: return "The module of the class could not be loaded.";
    case CO_E_ERRORINDLL: return "The module of the class is not a component module.";
    default: return nullptr;
    }
}

bool SetText(PyObject* object, const char* name, const std::u16string& text)
{
    PyObject* value = Unicode(text);
    if (!value) return false;
    const int rc = PyObject_SetAttrString(object, name, value);
    Py_DECREF(value);
    return rc == 0;
}

}  // namespace

std::u16string GuidText(REFGUID guid)
{
    OLECHAR buffer[40];
    const int n = StringFromGUID2(guid, buffer, 40);
    return n > 0 ? std::u16string(buffer, size_t(n - 1)) : std::u16string();
}

bool AddComError(PyObject* module)
{
    gComError =
        PyErr_NewExceptionWithDoc("vekaudio.ComError",
                                  "A failed COM call: hresult (unsigned 32-bit), description, source (the ProgID\n"
                                  "of the failing class) and guid (its interface) from the error information,\n"
                                  "and member, the name called.",
                                  nullptr, nullptr);
    if (!gComError) return false;
    Py_INCREF(gComError);
    if (PyModule_AddObject(module, "ComError", gComError) != 0) {
        Py_DECREF(gComError);
        return false;
    }
    return true;
}

void TakeErrorInfo(Failure& failure)
{
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) != S_OK || !info) return;
    BSTR text = nullptr;
    if (failure.description.empty() && SUCCEEDED(info->GetDescription(&text))) failure.description = Take(text);
    text = nullptr;
    if (failure.source.empty() && SUCCEEDED(info->GetSource(&text))) failure.source = Take(text);
    GUID guid{};
    if (!failure.hasIid && SUCCEEDED(info->GetGUID(&guid)) && !IsEqualGUID(guid, GUID{})) {
        failure.iid = guid;
        failure.hasIid = true;
    }
    info->Release();
}

PyObject* RaiseComError(const Failure& failure)
{
    std::u16string description = failure.description;
    if (description.empty())
        if (const char* text = DispatchText(failure.hr))
            description.assign(text, text + std::char_traits<char>::length(text));
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", unsigned(failure.hr));
    PyObject* text = Unicode(description);
    if (!text) return nullptr;
    PyObject* message =
        PyUnicode_FromFormat("%s%s%U (%s)", failure.member.c_str(), failure.member.empty() ? "" : ": ", text, code);
    Py_DECREF(text);
    if (!message) return nullptr;
    PyObject* error = PyObject_CallOneArg(gComError, message);
    Py_DECREF(message);
    if (!error) return nullptr;
    PyObject* hresult = PyLong_FromUnsignedLong(static_cast<unsigned long>(static_cast<uint32_t>(failure.hr)));
    PyObject* member = PyUnicode_FromString(failure.member.c_str());
    const bool filled = hresult && member && PyObject_SetAttrString(error, "hresult", hresult) == 0 &&
                        PyObject_SetAttrString(error, "member", member) == 0 &&
                        SetText(error, "description", description) && SetText(error, "source", failure.source) &&
                        SetText(error, "guid", failure.hasIid ? GuidText(failure.iid) : std::u16string());
    Py_XDECREF(hresult);
    Py_XDECREF(member);
    if (filled) PyErr_SetObject(gComError, error);
    Py_DECREF(error);
    return nullptr;
}

}  // namespace vekpy
