// The module's object and lock counts and its embedded type library, behind
// DllCanUnloadNow and the IDispatch of both classes.
#include <VekConverter_dispatch.h>

VEKCOM_DEFINE_MODULE(VekConverterLib_TypeLibData, VekConverterLib_TypeLibSize)
