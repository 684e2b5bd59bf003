// The platform library's own objects (error information, type libraries)
// count in a module state of their own, separate from any component module.
#include "vekcom/object.h"

VEKCOM_DEFINE_MODULE(nullptr, 0)
