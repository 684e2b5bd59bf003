// Everything the platform layer provides, for hosts and components.
#pragma once

#include "types.h"
#include "oaidl.h"
#include "oleauto.h"
#include "objbase.h"
#include "registry.h"
#include "fileapi.h"
#include "mmsystem.h"
#include "stringapiset.h"
