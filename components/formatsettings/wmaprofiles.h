// WMA output profiles and the profile-list file they are read from.
//
// A profile list is a text file, one profile per line:
//
//     name<TAB>sample rate<TAB>channels<TAB>bitrate[<TAB>data]
//
//   name         the profile's name as hosts show it (1 to 256 characters)
//   sample rate  Hz, 8000 to 48000
//   channels     1 or 2
//   bitrate      bit/s, 1000 to 1000000
//   data         optional free text (tabs allowed) handed unchanged to the
//                WMA file component through ProfileData
//
// Numbers are plain decimal digits; blanks around them are ignored. Empty
// lines and lines whose first non-blank character is '#' are skipped; CR LF
// line ends are accepted. The text is in the ANSI code page, or UTF-8 when
// the file starts with the UTF-8 byte-order mark. A list holds 1 to 1000
// profiles and the file at most 1 MiB; any line that breaks these rules
// makes the whole file unusable (the error names the line).
#pragma once

#include <vekcom/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vekfmt {

struct WmaProfile {
    std::u16string name;
    int32_t sampleRate = 0;  // Hz
    int32_t channels = 0;
    int32_t bitrate = 0;  // bit/s
    std::u16string data;

    bool operator==(const WmaProfile&) const = default;
};

inline constexpr size_t kMaxProfileFileSize = 1 << 20;
inline constexpr size_t kMaxProfiles = 1000;
inline constexpr size_t kMaxProfileNameLength = 256;

// The outcome of reading a list: profiles, or a failure with its reason.
struct ProfileListResult {
    HRESULT result = S_OK;
    std::u16string error;
    std::vector<WmaProfile> profiles;
};

// The list used while no profile file is chosen: 8 common WMA profiles,
// from 128 kbit/s 44.1 kHz stereo down to 8 kbit/s 8 kHz mono.
const std::vector<WmaProfile>& DefaultProfiles();

// Parses the bytes of a profile-list file.
ProfileListResult ParseProfileList(std::string_view bytes);

// Reads and parses the profile-list file at path (UTF-8, the platform's
// file-name encoding). Only regular files are read.
ProfileListResult LoadProfileList(const std::string& path);

}  // namespace vekfmt
