// The dynamic dispatch client and its bound methods.
#include "dispatch_client.h"

#include "com_error.h"
#include "variant_convert.h"

#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

namespace vekpy {

namespace {

// ---------------------------------------------------------------- members from the type information

// One name of the interface: a method, or a property with its get and put.
struct Member {
    std::u16string name;  // as the type library spells it
    DISPID id = DISPID_UNKNOWN;
    bool method = false, get = false, put = false, putRef = false;
    bool retval = false;  // the method or get returns a value
    std::u16string retvalName;
    std::vector<std::u16string> params;  // caller's parameters (no retval)
    std::vector<USHORT> flags;           // their PARAMFLAG_ bits
    std::u16string help;
};

struct Description {
    std::u16string name, help;
    GUID iid{};
    bool typed = false;  // the object gave type information
    std::vector<Member> members;
};

char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; }

bool SameName(const std::u16string& a, const std::u16string& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

const Member* FindMember(const Description& d, const std::u16string& name)
{
    for (const Member& m : d.members)
        if (SameName(m.name, name)) return &m;
    return nullptr;
}

std::u16string TakeText(BSTR text)
{
    std::u16string out = text ? std::u16string(text, SysStringLen(text)) : std::u16string();
    SysFreeString(text);
    return out;
}

// The IDispatch slots every dual interface repeats; not members to call.
bool IsPlumbing(const std::u16string& name)
{
    static const char16_t* const names[] = {u"QueryInterface", u"AddRef",        u"Release", u"GetTypeInfoCount",
                                            u"GetTypeInfo",    u"GetIDsOfNames", u"Invoke"};
    for (const char16_t* n : names)
        if (name == n) return true;
    return false;
}

void AddFunction(ITypeInfo* info, const FUNCDESC& f, Description& d)
{
    if (f.wFuncFlags & FUNCFLAG_FRESTRICTED) return;
    const UINT wanted = UINT(f.cParams) + 1;
    std::vector<BSTR> names(wanted, nullptr);
    UINT got = 0;
    if (FAILED(info->GetNames(f.memid, names.data(), wanted, &got)) || got == 0) return;
    std::vector<std::u16string> texts;
    for (UINT i = 0; i < got; ++i)
        texts.push_back(TakeText(names[i]));
    if (IsPlumbing(texts[0])) return;

    Member* m = nullptr;
    for (Member& existing : d.members)
        if (SameName(existing.name, texts[0])) m = &existing;
    if (!m) {
        d.members.emplace_back();
        m = &d.members.back();
        m->name = texts[0];
        m->id = f.memid;
        BSTR help = nullptr;
        if (SUCCEEDED(info->GetDocumentation(f.memid, nullptr, &help, nullptr, nullptr))) m->help = TakeText(help);
    }
    if (f.invkind == INVOKE_PROPERTYPUT) {
        m->put = true;
        return;
    }
    if (f.invkind == INVOKE_PROPERTYPUTREF) {
        m->putRef = true;
        return;
    }
    if (f.invkind == INVOKE_FUNC) m->method = true;
    if (f.invkind == INVOKE_PROPERTYGET) m->get = true;
    m->params.clear();
    m->flags.clear();
    m->retval = false;
    for (SHORT i = 0; i < f.cParams; ++i) {
        const USHORT flags = f.lprgelemdescParam[i].paramdesc.wParamFlags;
        if (flags & PARAMFLAG_FRETVAL) {
            m->retval = true;
            m->retvalName = size_t(i) + 1 < texts.size() ? texts[size_t(i) + 1] : u"value";
            continue;
        }
        m->flags.push_back(flags);
        m->params.push_back(size_t(i) + 1 < texts.size() ? texts[size_t(i) + 1] : std::u16string());
    }
}

std::shared_ptr<const Description> Describe(IDispatch* dispatch)
{
    auto d = std::make_shared<Description>();
    UINT count = 0;
    ITypeInfo* info = nullptr;
    if (FAILED(dispatch->GetTypeInfoCount(&count)) || count == 0 || FAILED(dispatch->GetTypeInfo(0, 0, &info)) || !info)
        return d;
    TYPEATTR* attr = nullptr;
    if (SUCCEEDED(info->GetTypeAttr(&attr)) && attr) {
        d->typed = true;
        d->iid = attr->guid;
        BSTR name = nullptr, help = nullptr;
        if (SUCCEEDED(info->GetDocumentation(MEMBERID_NIL, &name, &help, nullptr, nullptr))) {
            d->name = TakeText(name);
            d->help = TakeText(help);
        }
        for (UINT i = 0; i < attr->cFuncs; ++i) {
            FUNCDESC* f = nullptr;
            if (FAILED(info->GetFuncDesc(i, &f)) || !f) continue;
            AddFunction(info, *f, *d);
            info->ReleaseFuncDesc(f);
        }
        info->ReleaseTypeAttr(attr);
    }
    info->Release();
    return d;
}

// Descriptions are read once per interface.
std::shared_ptr<const Description> DescriptionOf(IDispatch* dispatch)
{
    static std::mutex mutex;
    static auto* cache = new std::map<std::u16string, std::shared_ptr<const Description>>;
    std::shared_ptr<const Description> d = Describe(dispatch);
    if (!d->typed) return d;
    std::lock_guard<std::mutex> lock(mutex);
    auto [it, added] = cache->emplace(GuidText(d->iid), d);
    return it->second;
}

// ---------------------------------------------------------------- Python objects

struct ClientObject {
    PyObject_HEAD IDispatch* dispatch;
    std::shared_ptr<const Description>* description;
};

struct MethodObject {
    PyObject_HEAD PyObject* client;
    const Member* member;
};

extern PyTypeObject gClientType;
extern PyTypeObject gMethodType;

std::u16string Utf16(PyObject* text)
{
    PyObject* encoded = PyUnicode_AsEncodedString(text, "utf-16-le", "surrogatepass");
    if (!encoded) return {};
    std::u16string out(reinterpret_cast<const char16_t*>(PyBytes_AS_STRING(encoded)),
                       size_t(PyBytes_GET_SIZE(encoded)) / 2);
    Py_DECREF(encoded);
    return out;
}

PyObject* Unicode(const std::u16string& text)
{
    int order = -1;
    return PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(text.data()), Py_ssize_t(text.size()) * 2,
                                 "surrogatepass", &order);
}

std::string Utf8(const std::u16string& text)
{
    PyObject* u = Unicode(text);
    if (!u) {
        PyErr_Clear();
        return {};
    }
    const char* s = PyUnicode_AsUTF8(u);
    std::string out = s ? s : "";
    if (!s) PyErr_Clear();
    Py_DECREF(u);
    return out;
}

const Description& DescriptionOf(PyObject* client) { return **reinterpret_cast<ClientObject*>(client)->description; }

// The dispids of name and of the argument names after it.
HRESULT IdsOf(IDispatch* dispatch, const std::vector<std::u16string>& names, std::vector<DISPID>& ids)
{
    std::vector<LPOLESTR> pointers;
    for (const std::u16string& n : names)
        pointers.push_back(const_cast<LPOLESTR>(n.c_str()));
    ids.assign(names.size(), DISPID_UNKNOWN);
    return dispatch->GetIDsOfNames(IID_NULL, pointers.data(), UINT(pointers.size()), LOCALE_USER_DEFAULT, ids.data());
}

// Owns the arguments of one Invoke.
struct Arguments {
    std::vector<VARIANT> values;  // by caller position
    std::vector<bool> given;
    std::vector<VARIANT> outs;  // storage of [out] parameters
    ~Arguments()
    {
        for (VARIANT& v : values)
            VariantClear(&v);
        for (VARIANT& v : outs)
            VariantClear(&v);
    }
};

PyObject* Fail(HRESULT hr, const std::string& member, EXCEPINFO* excep, const Description& d)
{
    Failure failure;
    failure.member = member;
    failure.hr = hr;
    if (hr == DISP_E_EXCEPTION && excep) {
        if (excep->pfnDeferredFillIn) excep->pfnDeferredFillIn(excep);
        failure.hr = excep->scode ? excep->scode : HRESULT(0x80040200L + excep->wCode);
        failure.description = TakeText(excep->bstrDescription);
        failure.source = TakeText(excep->bstrSource);
        SysFreeString(excep->bstrHelpFile);
    }
    TakeErrorInfo(failure);
    // Invoke hands the description and source on but has no field for the
    // interface: it is the one the call went through.
    if (!failure.hasIid && d.typed && hr == DISP_E_EXCEPTION) {
        failure.iid = d.iid;
        failure.hasIid = true;
    }
    return RaiseComError(failure);
}

HRESULT InvokeUnlocked(IDispatch* dispatch, DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                       EXCEPINFO* excep, UINT* argErr)
{
    SetErrorInfo(0, nullptr);
    Unlocked unlocked;
    return dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, params, result, excep, argErr);
}

// Calls member with Python arguments: positional ones fill the caller's
// parameters that are not [out] only, in order; keywords name parameters;
// parameters left out take their defaults. Returns the result, the [out]
// values after it (a tuple when there are several).
PyObject* CallMember(PyObject* client, const Member& m, PyObject* args, PyObject* kwargs)
{
    IDispatch* dispatch = ClientDispatch(client);
    const Description& d = DescriptionOf(client);
    const std::string name = Utf8(m.name);
    const size_t count = m.params.size();
    std::vector<size_t> inputs;  // parameters a caller may give
    for (size_t i = 0; i < count; ++i)
        if (!(m.flags[i] & PARAMFLAG_FOUT) || (m.flags[i] & PARAMFLAG_FIN)) inputs.push_back(i);

    const Py_ssize_t positional = args ? PyTuple_GET_SIZE(args) : 0;
    if (size_t(positional) > inputs.size())
        return PyErr_Format(PyExc_TypeError, "%s() takes at most %zu arguments (%zd given)", name.c_str(),
                            inputs.size(), positional);
    Arguments a;
    a.values.resize(count);
    a.given.assign(count, false);
    a.outs.resize(count);
    for (size_t i = 0; i < count; ++i) {
        VariantInit(&a.values[i]);
        VariantInit(&a.outs[i]);
    }
    for (Py_ssize_t k = 0; k < positional; ++k) {
        const size_t at = inputs[size_t(k)];
        if (!ToVariant(PyTuple_GET_ITEM(args, k), &a.values[at])) return nullptr;
        a.given[at] = true;
    }
    if (kwargs && PyDict_GET_SIZE(kwargs) > 0) {
        std::vector<std::u16string> names{m.name};
        std::vector<PyObject*> values;
        PyObject *key, *value;
        Py_ssize_t pos = 0;
        while (PyDict_Next(kwargs, &pos, &key, &value)) {
            names.push_back(Utf16(key));
            if (PyErr_Occurred()) return nullptr;
            values.push_back(value);
        }
        std::vector<DISPID> ids;
        IdsOf(dispatch, names, ids);
        for (size_t k = 0; k < values.size(); ++k) {
            const DISPID at = ids[k + 1];
            if (at < 0 || size_t(at) >= count ||
                ((m.flags[size_t(at)] & PARAMFLAG_FOUT) && !(m.flags[size_t(at)] & PARAMFLAG_FIN)))
                return PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%s'", name.c_str(),
                                    Utf8(names[k + 1]).c_str());
            if (a.given[size_t(at)])
                return PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", name.c_str(),
                                    Utf8(names[k + 1]).c_str());
            if (!ToVariant(values[k], &a.values[size_t(at)])) return nullptr;
            a.given[size_t(at)] = true;
        }
    }
    // [out] parameters get a VARIANT to write into, [in, out] ones start
    // with the value given.
    std::vector<VARIANT> refs(count);
    for (size_t i = 0; i < count; ++i) {
        VariantInit(&refs[i]);
        if (!(m.flags[i] & PARAMFLAG_FOUT)) continue;
        if (a.given[i]) std::swap(a.outs[i], a.values[i]);
        refs[i].vt = VT_BYREF | VT_VARIANT;
        refs[i].pvarVal = &a.outs[i];
        a.given[i] = true;
    }
    // A leading run of given parameters goes by position, the rest by name
    // (rgvarg holds the named ones first, then the positional ones last to
    // first).
    size_t run = 0;
    while (run < count && a.given[run])
        ++run;
    std::vector<VARIANT> rgvarg;
    std::vector<DISPID> named;
    auto argumentAt = [&](size_t i) { return (m.flags[i] & PARAMFLAG_FOUT) ? refs[i] : a.values[i]; };
    for (size_t i = run; i < count; ++i) {
        if (!a.given[i]) continue;
        rgvarg.push_back(argumentAt(i));
        named.push_back(DISPID(i));
    }
    for (size_t i = run; i-- > 0;)
        rgvarg.push_back(argumentAt(i));
    DISPPARAMS params{rgvarg.empty() ? nullptr : rgvarg.data(), named.empty() ? nullptr : named.data(),
                      UINT(rgvarg.size()), UINT(named.size())};
    std::vector<DISPID> ids;
    HRESULT hr = IdsOf(dispatch, {m.name}, ids);
    if (FAILED(hr)) return Fail(hr, name, nullptr, d);
    Variant result;
    EXCEPINFO excep{};
    UINT argErr = 0;
    hr = InvokeUnlocked(dispatch, ids[0], DISPATCH_METHOD | DISPATCH_PROPERTYGET, &params, &result.v, &excep, &argErr);
    if (FAILED(hr)) return Fail(hr, name, &excep, d);

    std::vector<PyObject*> values;
    auto drop = [&]() {
        for (PyObject* v : values)
            Py_DECREF(v);
        return nullptr;
    };
    if (m.retval) {
        PyObject* v = FromVariant(&result.v);
        if (!v) return nullptr;
        values.push_back(v);
    }
    for (size_t i = 0; i < count; ++i) {
        if (!(m.flags[i] & PARAMFLAG_FOUT)) continue;
        PyObject* v = FromVariant(&a.outs[i]);
        if (!v) return drop();
        values.push_back(v);
    }
    if (values.empty()) {
        if (result.v.vt == VT_EMPTY) Py_RETURN_NONE;
        return FromVariant(&result.v);
    }
    if (values.size() == 1) return values[0];
    PyObject* tuple = PyTuple_New(Py_ssize_t(values.size()));
    if (!tuple) return drop();
    for (size_t i = 0; i < values.size(); ++i)
        PyTuple_SET_ITEM(tuple, Py_ssize_t(i), values[i]);
    return tuple;
}

PyObject* GetProperty(PyObject* client, const std::u16string& name)
{
    IDispatch* dispatch = ClientDispatch(client);
    const Description& d = DescriptionOf(client);
    std::vector<DISPID> ids;
    HRESULT hr = IdsOf(dispatch, {name}, ids);
    if (FAILED(hr)) return Fail(hr, Utf8(name), nullptr, d);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    Variant result;
    EXCEPINFO excep{};
    hr = InvokeUnlocked(dispatch, ids[0], DISPATCH_METHOD | DISPATCH_PROPERTYGET, &none, &result.v, &excep, nullptr);
    if (FAILED(hr)) return Fail(hr, Utf8(name), &excep, d);
    return FromVariant(&result.v);
}

PyObject* NewMethod(PyObject* client, const Member* member)
{
    MethodObject* self = PyObject_New(MethodObject, &gMethodType);
    if (!self) return nullptr;
    Py_INCREF(client);
    self->client = client;
    self->member = member;
    return reinterpret_cast<PyObject*>(self);
}

// "Name(A, [B], [C]) -> Out": the member's call as the type library gives it.
std::u16string Signature(const Member& m)
{
    std::u16string text = m.name + u"(";
    std::u16string outs;
    bool first = true;
    for (size_t i = 0; i < m.params.size(); ++i) {
        const bool out = m.flags[i] & PARAMFLAG_FOUT;
        if (out) {
            outs += (outs.empty() ? u"" : u", ") + m.params[i];
            if (!(m.flags[i] & PARAMFLAG_FIN)) continue;
        }
        if (!first) text += u", ";
        first = false;
        const bool optional = m.flags[i] & (PARAMFLAG_FOPT | PARAMFLAG_FHASDEFAULT);
        text += optional ? u"[" + m.params[i] + u"]" : m.params[i];
    }
    text += u")";
    if (m.retval) outs = outs.empty() ? m.retvalName : m.retvalName + u", " + outs;
    if (!outs.empty()) text += u" -> " + outs;
    return text;
}

std::u16string PropertyLine(const Member& m)
{
    std::u16string access = m.get && (m.put || m.putRef) ? u"get/put" : m.get ? u"get" : u"put";
    return m.name + u" (" + access + u")";
}

// ---------------------------------------------------------------- client type

void ClientDealloc(PyObject* object)
{
    auto* self = reinterpret_cast<ClientObject*>(object);
    if (self->dispatch) self->dispatch->Release();
    delete self->description;
    Py_TYPE(object)->tp_free(object);
}

bool IsDunder(PyObject* name)
{
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(name, &size);
    return text && size >= 2 && text[0] == '_' && text[1] == '_';
}

PyObject* GetAttr(PyObject* object, PyObject* nameObject)
{
    if (!PyUnicode_Check(nameObject) || IsDunder(nameObject)) return PyObject_GenericGetAttr(object, nameObject);
    const std::u16string name = Utf16(nameObject);
    if (PyErr_Occurred()) return nullptr;
    const Description& d = DescriptionOf(object);
    const Member* m = FindMember(d, name);
    if (m) {
        // A method, or a property that takes arguments, is called later.
        if (m->method || (m->get && !m->params.empty())) return NewMethod(object, m);
        if (m->get) return GetProperty(object, m->name);
        return PyErr_Format(PyExc_AttributeError, "'%U' is a write-only property", nameObject);
    }
    if (!d.typed) {
        // Without type information every name is tried as a property get.
        std::vector<DISPID> ids;
        if (SUCCEEDED(IdsOf(ClientDispatch(object), {name}, ids))) return GetProperty(object, name);
    }
    return PyErr_Format(PyExc_AttributeError, "%s object has no member '%U'",
                        d.name.empty() ? "dispatch" : Utf8(d.name).c_str(), nameObject);
}

int SetAttr(PyObject* object, PyObject* nameObject, PyObject* value)
{
    if (!PyUnicode_Check(nameObject) || IsDunder(nameObject)) return PyObject_GenericSetAttr(object, nameObject, value);
    if (!value) {
        PyErr_Format(PyExc_AttributeError, "COM properties cannot be deleted ('%U')", nameObject);
        return -1;
    }
    const std::u16string name = Utf16(nameObject);
    if (PyErr_Occurred()) return -1;
    const Description& d = DescriptionOf(object);
    const Member* m = FindMember(d, name);
    if (d.typed && (!m || !(m->put || m->putRef))) {
        if (m)
            PyErr_Format(PyExc_AttributeError, "'%U' is a read-only %s", nameObject, m->method ? "method" : "property");
        else
            PyErr_Format(PyExc_AttributeError, "%s object has no member '%U'", Utf8(d.name).c_str(), nameObject);
        return -1;
    }
    Variant v;
    if (!ToVariant(value, &v.v)) return -1;
    IDispatch* dispatch = ClientDispatch(object);
    std::vector<DISPID> ids;
    HRESULT hr = IdsOf(dispatch, {name}, ids);
    if (FAILED(hr)) {
        Fail(hr, Utf8(name), nullptr, d);
        return -1;
    }
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS params{&v.v, &put, 1, 1};
    // An object goes by reference where the member has such a put only.
    const WORD flags =
        m && m->putRef && (!m->put || v.v.vt == VT_DISPATCH) ? DISPATCH_PROPERTYPUTREF : DISPATCH_PROPERTYPUT;
    EXCEPINFO excep{};
    hr = InvokeUnlocked(dispatch, ids[0], flags, &params, nullptr, &excep, nullptr);
    if (FAILED(hr)) {
        Fail(hr, Utf8(m ? m->name : name), &excep, d);
        return -1;
    }
    return 0;
}

// C++ failures (memory) must not cross into the interpreter.
template <class F>
auto Guarded(F&& f) -> decltype(f())
{
    try {
        return f();
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (...) {
        PyErr_SetString(PyExc_RuntimeError, "unexpected failure in the dispatch client");
    }
    if constexpr (std::is_same_v<decltype(f()), int>)
        return -1;
    else
        return nullptr;
}

PyObject* ClientGetAttr(PyObject* object, PyObject* name)
{
    return Guarded([&] { return GetAttr(object, name); });
}

int ClientSetAttr(PyObject* object, PyObject* name, PyObject* value)
{
    return Guarded([&] { return SetAttr(object, name, value); });
}

PyObject* ClientDir(PyObject* object, PyObject*)
{
    const Description& d = DescriptionOf(object);
    PyObject* list = PyList_New(0);
    if (!list) return nullptr;
    for (const Member& m : d.members) {
        PyObject* name = Unicode(m.name);
        if (!name || PyList_Append(list, name) != 0) {
            Py_XDECREF(name);
            Py_DECREF(list);
            return nullptr;
        }
        Py_DECREF(name);
    }
    if (PyList_Sort(list) != 0) {
        Py_DECREF(list);
        return nullptr;
    }
    return list;
}

PyObject* Documentation(PyObject* object)
{
    const Description& d = DescriptionOf(object);
    if (!d.typed) return PyUnicode_FromString("A dispatch object without type information.");
    std::u16string text = d.name + (d.help.empty() ? u"" : u": " + d.help) + u"\n\nMethods:\n";
    for (const Member& m : d.members)
        if (m.method) text += u"    " + Signature(m) + (m.help.empty() ? u"" : u"\n        " + m.help) + u"\n";
    text += u"\nProperties:\n";
    for (const Member& m : d.members)
        if (!m.method) text += u"    " + PropertyLine(m) + (m.help.empty() ? u"" : u"\n        " + m.help) + u"\n";
    return Unicode(text);
}

PyObject* ClientDoc(PyObject* object, void*)
{
    return Guarded([&] { return Documentation(object); });
}

PyObject* ClientRepr(PyObject* object)
{
    const Description& d = DescriptionOf(object);
    return PyUnicode_FromFormat("<vekaudio.Dispatch %s at %p>", d.name.empty() ? "object" : Utf8(d.name).c_str(),
                                static_cast<void*>(ClientDispatch(object)));
}

PyObject* ClientInterface(PyObject* object, void*)
{
    const Description& d = DescriptionOf(object);
    if (!d.typed) Py_RETURN_NONE;
    return Unicode(GuidText(d.iid));
}

PyObject* ClientEqual(PyObject* a, PyObject* b, int op)
{
    if (!IsClient(b) || (op != Py_EQ && op != Py_NE)) Py_RETURN_NOTIMPLEMENTED;
    // COM identity: the IUnknown pointers compare.
    IUnknown *ua = nullptr, *ub = nullptr;
    ClientDispatch(a)->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&ua));
    ClientDispatch(b)->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&ub));
    const bool same = ua == ub;
    if (ua) ua->Release();
    if (ub) ub->Release();
    return PyBool_FromLong(op == Py_EQ ? same : !same);
}

PyMethodDef gClientMethods[] = {
    {"__dir__", ClientDir, METH_NOARGS, "The members of the object's interface."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef gClientGetSet[] = {
    {"__doc__", ClientDoc, nullptr, nullptr, nullptr},
    {"__interface__", ClientInterface, nullptr, "The IID of the interface the object is driven through.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---------------------------------------------------------------- method type

void MethodDealloc(PyObject* object)
{
    auto* self = reinterpret_cast<MethodObject*>(object);
    Py_XDECREF(self->client);
    PyObject_Free(object);
}

PyObject* MethodCall(PyObject* object, PyObject* args, PyObject* kwargs)
{
    auto* self = reinterpret_cast<MethodObject*>(object);
    return Guarded([&] { return CallMember(self->client, *self->member, args, kwargs); });
}

PyObject* MethodDoc(PyObject* object, void*)
{
    const Member& m = *reinterpret_cast<MethodObject*>(object)->member;
    return Unicode(Signature(m) + (m.help.empty() ? u"" : u"\n\n" + m.help));
}

PyObject* MethodName(PyObject* object, void*) { return Unicode(reinterpret_cast<MethodObject*>(object)->member->name); }

PyObject* MethodRepr(PyObject* object)
{
    auto* self = reinterpret_cast<MethodObject*>(object);
    return PyUnicode_FromFormat("<COM method %s of %R>", Utf8(self->member->name).c_str(), self->client);
}

PyGetSetDef gMethodGetSet[] = {
    {"__doc__", MethodDoc, nullptr, nullptr, nullptr},
    {"__name__", MethodName, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyTypeObject gClientType = [] {
    PyTypeObject t{PyVarObject_HEAD_INIT(nullptr, 0)};
    t.tp_name = "vekaudio.Dispatch";
    t.tp_basicsize = sizeof(ClientObject);
    t.tp_dealloc = ClientDealloc;
    t.tp_repr = ClientRepr;
    t.tp_getattro = ClientGetAttr;
    t.tp_setattro = ClientSetAttr;
    t.tp_richcompare = ClientEqual;
    t.tp_flags = Py_TPFLAGS_DEFAULT;
    t.tp_methods = gClientMethods;
    t.tp_getset = gClientGetSet;
    return t;
}();

PyTypeObject gMethodType = [] {
    PyTypeObject t{PyVarObject_HEAD_INIT(nullptr, 0)};
    t.tp_name = "vekaudio.DispatchMethod";
    t.tp_basicsize = sizeof(MethodObject);
    t.tp_dealloc = MethodDealloc;
    t.tp_repr = MethodRepr;
    t.tp_call = MethodCall;
    t.tp_flags = Py_TPFLAGS_DEFAULT;
    t.tp_getset = gMethodGetSet;
    return t;
}();

}  // namespace

bool ReadyClientTypes(PyObject* module)
{
    if (PyType_Ready(&gClientType) != 0 || PyType_Ready(&gMethodType) != 0) return false;
    Py_INCREF(&gClientType);
    if (PyModule_AddObject(module, "DispatchObject", reinterpret_cast<PyObject*>(&gClientType)) != 0) {
        Py_DECREF(&gClientType);
        return false;
    }
    return true;
}

PyObject* NewClient(IDispatch* dispatch)
{
    if (!dispatch) Py_RETURN_NONE;
    std::shared_ptr<const Description> d;
    try {
        d = DescriptionOf(dispatch);
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    }
    ClientObject* self = PyObject_New(ClientObject, &gClientType);
    if (!self) return nullptr;
    self->description = new (std::nothrow) std::shared_ptr<const Description>(std::move(d));
    if (!self->description) {
        self->dispatch = nullptr;
        Py_DECREF(self);
        return PyErr_NoMemory();
    }
    dispatch->AddRef();
    self->dispatch = dispatch;
    return reinterpret_cast<PyObject*>(self);
}

bool IsClient(PyObject* object) { return Py_TYPE(object) == &gClientType; }

IDispatch* ClientDispatch(PyObject* client) { return reinterpret_cast<ClientObject*>(client)->dispatch; }

void EnsureCom()
{
    thread_local bool initialised = false;
    if (initialised) return;
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    initialised = true;
}

}  // namespace vekpy
