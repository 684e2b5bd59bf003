// The module's object and lock counts and the library's embedded type
// library, behind DllCanUnloadNow and the IDispatch of every class.
#include <VekRorizIzud3_dispatch.h>

#include <vekcom/object.h>

VEKCOM_DEFINE_MODULE(VekRorizIzud3Lib_TypeLibData, VekRorizIzud3Lib_TypeLibSize)
