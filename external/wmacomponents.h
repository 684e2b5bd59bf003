// Class identities of the two external WMA components: the WMA file
// component that the audio file object drives and the WMA tag component that
// the tag object drives. Neither ships with this module; the owners create
// them through COM on a true put of wmaFormatEnabled and carry on without
// them when creation fails.
#pragma once

#include <vekcom/object.h>

DEFINE_GUID(CLSID_VekWmaFile, 0x3B8940D6, 0x80C4, 0x4FB9, 0x96, 0xF6, 0x86, 0x12, 0x8C, 0xC1, 0xF2, 0x19);
DEFINE_GUID(CLSID_VekWmaTags, 0xFCC8BBFB, 0x84EE, 0x430C, 0x9A, 0xEB, 0x7D, 0x83, 0xB9, 0x38, 0x0C, 0xE1);

namespace vek {

// The component of clsid in any server context, or empty when it cannot be
// created (not registered, not loadable, COM not initialised on the thread).
inline vekcom::ComPtr<IUnknown> TryCreateComponent(REFCLSID clsid)
{
    vekcom::ComPtr<IUnknown> component;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, component.PutVoid()))) component = nullptr;
    return component;
}

}  // namespace vek
