/*
 * Turns a member's failure text into UTF-16 and raises it as COM error information under the
 * component's ProgID.
 */
#include "converter_errors.h"

#include "converter_identity.h"

#include <vekcom/stringapiset.h>

#include <climits>

namespace vekconv {

std::u16string Widen(std::string_view text)
{
    // The conversion call takes its length as an int, so longer text gives an empty string.
    if (text.empty() || text.size() > size_t(INT_MAX)) return {};
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    // If the conversion fails, the bytes are widened one by one, which keeps ASCII text readable.
    if (length <= 0) return std::u16string(text.begin(), text.end());
    std::u16string wide(size_t(length), u'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), wide.data(), length);
    return wide;
}

HRESULT Fail(HRESULT hr, std::string_view message)
{
    const std::u16string text = Widen(message);
    return vekcom::RaiseError(hr, text.c_str(), kConverterProgIdText, IID_IFormatConverter);
}

HRESULT FailInfo(HRESULT hr, std::string_view message)
{
    const std::u16string text = Widen(message);
    return vekcom::RaiseError(hr, text.c_str(), kConverterProgIdText, IID_IConverterOutputInfo);
}

}  // namespace vekconv
