/*
 * Turns a UTF-8 message into UTF-16 and raises it as COM error information, with the ProgID and
 * interface chosen by the raiser.
 */
#include "wma_errors.h"

#include "wma_identity.h"

#include <vekcom/object.h>
#include <vekcom/stringapiset.h>

#include <climits>
#include <string>

namespace vekwma {

namespace {

std::u16string Widen(std::string_view text)
{
    if (text.empty() || text.size() > size_t(INT_MAX)) return {};
    // The first call only measures, the second fills a string of that length. If measuring fails,
    // the bytes are widened one by one so that some message remains.
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    if (length <= 0) return std::u16string(text.begin(), text.end());
    std::u16string wide(size_t(length), u'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), reinterpret_cast<LPWSTR>(wide.data()), length);
    return wide;
}

}  // namespace

HRESULT Fail(Raiser raiser, HRESULT hr, std::string_view message)
{
    const std::u16string text = Widen(message);
    switch (raiser) {
    case Raiser::File: return vekcom::RaiseError(hr, text.c_str(), kFileProgIdText, IID_IWmaFile);
    case Raiser::Tags: return vekcom::RaiseError(hr, text.c_str(), kTagsProgIdText, IID_IWmaTags);
    case Raiser::Info: break;
    }
    // Description objects have no ProgID of their own here, so they report the file component's
    // with their own interface.
    return vekcom::RaiseError(hr, text.c_str(), kFileProgIdText, IID_IWmaStreamInfo);
}

}  // namespace vekwma
