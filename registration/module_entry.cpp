// The module's exported entry points: class objects, unloading,
// registration, and the table of file kinds and families for tools.
#include "description/filekind.h"
#include "interfaces/bstr.h"
#include "registration/registrar.h"

#include <new>
#include <string>

VEKCOM_DEFINE_SERVER_ENTRY_POINTS(vek::Server())

// One line per file kind and per codec family (see DescribeFormats), as a
// new BSTR that the caller frees with SysFreeString.
extern "C" VEKCOM_API HRESULT VekDescribeFormats(BSTR* text)
{
    if (!text) return E_POINTER;
    *text = nullptr;
    try {
        const std::string narrow = vek::DescribeFormats();
        // The table is ASCII.
        const std::u16string wide(narrow.begin(), narrow.end());
        return vek::Bstr::Allocate(wide, text);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}
