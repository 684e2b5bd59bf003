// The named parameters the audio file object passes on with SetParam, each
// with the VARIANT type its value is kept in.
#pragma once

#include <vekcom/oleauto.h>

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vekconv {

struct ParameterSpec {
    const char16_t* name;  // compared exactly (case-sensitive)
    VARTYPE type;          // the value is coerced to this type when it is set
    const char* meaning;
};

// Every known name, in one table.
std::span<const ParameterSpec> KnownParameters();
const ParameterSpec* FindParameter(std::u16string_view name);

inline constexpr const char16_t* kAc3ChannelsMask = u"Ac3ChannelsMask";
inline constexpr const char16_t* kAacChannelsMask = u"AACChannelsMask";
inline constexpr const char16_t* kWriteMpeg3VbrHeader = u"WriteMpeg3VbrHeader";

// Values set so far, kept coerced to their table type.
class ParameterStore {
public:
    ParameterStore() = default;
    ~ParameterStore();
    ParameterStore(const ParameterStore&) = delete;
    ParameterStore& operator=(const ParameterStore&) = delete;

    // Coerces value to the parameter's declared type into *coerced (which the caller
    // clears): the failure of VariantChangeType, or S_OK.
    static HRESULT Coerce(const ParameterSpec& spec, const VARIANT& value, VARIANT* coerced);
    // Keeps a copy of an already coerced value.
    HRESULT Store(const ParameterSpec& spec, const VARIANT& coerced);
    // A copy of the stored value into *out (VT_EMPTY when never set).
    HRESULT Load(std::u16string_view name, VARIANT* out) const;
    // The stored 32-bit value of a VT_I4 parameter.
    std::optional<int32_t> Int(std::u16string_view name) const;
    // The stored value of a VT_BOOL parameter.
    std::optional<bool> Bool(std::u16string_view name) const;

private:
    std::map<std::u16string, VARIANT, std::less<>> values_;
};

}  // namespace vekconv
