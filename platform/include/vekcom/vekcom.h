// Everything the platform layer provides, for hosts and components.
#pragma once

#include "fileapi.h"
#include "mmsystem.h"
#include "oaidl.h"
#include "objbase.h"
#include "oleauto.h"
#include "registry.h"
#include "stringapiset.h"
#include "types.h"
#include "vfw.h"
