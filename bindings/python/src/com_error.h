// vekaudio.ComError: a failed COM call with the HRESULT and the error
// information the object published.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <vekcom/objbase.h>
#include <vekcom/oleauto.h>

#include <string>

namespace vekpy {

// Creates the exception class and adds it to module; false on failure.
bool AddComError(PyObject* module);

// What is known of a failure.
struct Failure {
    HRESULT hr = E_FAIL;
    std::u16string description;
    std::u16string source;
    GUID iid{};
    bool hasIid = false;
    std::string member;  // the member called, for the message
};

// Takes the calling thread's error information (if any) into failure,
// keeping what failure holds already.
void TakeErrorInfo(Failure& failure);

// Raises ComError for failure; always returns null.
PyObject* RaiseComError(const Failure& failure);

// The text of a GUID, "{XXXXXXXX-...}".
std::u16string GuidText(REFGUID guid);

}  // namespace vekpy
