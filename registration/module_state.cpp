// The module's object and lock counts and its embedded type library, behind
// DllCanUnloadNow and the IDispatch of every class.
#include <VekRorizIzud3_dispatch.h>

VEKCOM_DEFINE_MODULE(VekRorizIzud3Lib_TypeLibData, VekRorizIzud3Lib_TypeLibSize)
