// The dynamic dispatch client: a Python object over an IDispatch whose
// attributes and calls go through GetIDsOfNames and Invoke, with its member
// list and help text from the object's type information.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <vekcom/objbase.h>
#include <vekcom/oleauto.h>

namespace vekpy {

// Readies the client and method types; false with an exception set.
bool ReadyClientTypes(PyObject* module);

// A new client holding its own reference to dispatch, or null with an
// exception set.
PyObject* NewClient(IDispatch* dispatch);

bool IsClient(PyObject* object);
// The client's interface pointer (borrowed).
IDispatch* ClientDispatch(PyObject* client);

// Releases the interpreter lock while an object works, so that other
// threads run meanwhile.
class Unlocked {
public:
    Unlocked() : state_(PyEval_SaveThread()) {}
    ~Unlocked() { PyEval_RestoreThread(state_); }
    Unlocked(const Unlocked&) = delete;
    Unlocked& operator=(const Unlocked&) = delete;

private:
    PyThreadState* state_;
};

// Initialises COM on the calling thread once (apartment-threaded, as the
// classes are).
void EnsureCom();

}  // namespace vekpy
