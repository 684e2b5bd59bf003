// WMA in vekaudio: the WMA components taken whenever they are registered,
// the output profiles of --format wma:..., and what `formats` says of them.
#pragma once

#include <VekRorizIzud3.h>

#include <string>
#include <string_view>
#include <vector>

namespace vekaudio {

// Puts wmaFormatEnabled to true: the object takes its WMA component when one
// is registered and stays as it was otherwise. Taking the component loads
// its codec libraries, which costs more than describing most files, and
// only ".wma" names are ever taken as WMA: the tool takes it only for them.
void EnableWma(IRorizIzud3* audio);
void EnableWma(IAudioFileInformation3* tags);

// Whether name ends in ".wma" (in any case).
bool NamesWma(std::string_view name);

// "wma:#N" as "wma:BITRATE,RATE,CHANNELS" of profile N of the format-settings
// module's list (after a message when there is none such); any other
// format text unchanged.
std::string ExpandWmaProfile(const std::string& text);

// SetFormatWMA with the profile of that bitrate (kbit/s), rate and channels:
// a["Bitrate", "SampleRate", "Channels"]. After a message: E_INVALIDARG
// when the list holds no such profile, REGDB_E_CLASSNOTREG when audio holds
// no WMA file component.
HRESULT SelectWmaProfile(IRorizIzud3* audio, const std::vector<double>& a);

// The WMA lines of `vekaudio formats`: whether the component is there, and
// the profiles by index.
std::string DescribeWma();

}  // namespace vekaudio
