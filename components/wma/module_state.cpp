// The module's object and lock counts and its embedded type library, behind
// DllCanUnloadNow and the IDispatch of its classes.
#include <VekWma_dispatch.h>

VEKCOM_DEFINE_MODULE(VekWmaLib_TypeLibData, VekWmaLib_TypeLibSize)
