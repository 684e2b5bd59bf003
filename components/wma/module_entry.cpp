// The WMA module's exported entry points: class objects, unloading and
// registration.
#include "registrar.h"

VEKCOM_DEFINE_SERVER_ENTRY_POINTS(vekwma::Server())
