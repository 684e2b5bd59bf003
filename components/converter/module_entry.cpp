// The converter module's exported entry points: the class object,
// unloading and registration.
#include "registrar.h"

VEKCOM_DEFINE_SERVER_ENTRY_POINTS(vekconv::Server())
