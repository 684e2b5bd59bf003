// The module's exported entry points: class objects, unloading and
// registration.
#include "components/formatsettings/registrar.h"

VEKCOM_DEFINE_SERVER_ENTRY_POINTS(vekfmt::Server())
