#include "components/formatsettings/wmaprofiles.h"

#include <vekcom/stringapiset.h>

#include <cerrno>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vekfmt {

namespace {

constexpr uint32_t kErrorBadFormat = 11;  // the Win32 code for malformed data
constexpr size_t kMaxLineLength = 4096;

// The built-in list, in the file format itself.
constexpr std::string_view kDefaultList = "# name\trate\tchannels\tbit/s\tdata\n"
                                          "WMA 128 kbit/s, 44.1 kHz, stereo\t44100\t2\t128000\tcodec=wmav2\n"
                                          "WMA 96 kbit/s, 44.1 kHz, stereo\t44100\t2\t96000\tcodec=wmav2\n"
                                          "WMA 64 kbit/s, 44.1 kHz, stereo\t44100\t2\t64000\tcodec=wmav2\n"
                                          "WMA 48 kbit/s, 44.1 kHz, stereo\t44100\t2\t48000\tcodec=wmav2\n"
                                          "WMA 32 kbit/s, 32 kHz, stereo\t32000\t2\t32000\tcodec=wmav2\n"
                                          "WMA 20 kbit/s, 22.05 kHz, stereo\t22050\t2\t20000\tcodec=wmav2\n"
                                          "WMA 16 kbit/s, 16 kHz, mono\t16000\t1\t16000\tcodec=wmav2\n"
                                          "WMA 8 kbit/s, 8 kHz, mono\t8000\t1\t8000\tcodec=wmav2\n";

ProfileListResult Failure(HRESULT result, std::u16string error)
{
    ProfileListResult out;
    out.result = result;
    out.error = std::move(error);
    return out;
}

std::u16string Ascii(std::string_view text) { return std::u16string(text.begin(), text.end()); }

std::u16string Number(size_t value) { return Ascii(std::to_string(value)); }

// The file's text: UTF-8 after a byte-order mark, else the ANSI code page.
std::optional<std::u16string> Decode(std::string_view bytes)
{
    UINT codePage = CP_ACP;
    DWORD flags = 0;
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        bytes.remove_prefix(3);
        codePage = CP_UTF8;
        flags = MB_ERR_INVALID_CHARS;
    }
    if (bytes.empty()) return std::u16string();
    const int length = MultiByteToWideChar(codePage, flags, bytes.data(), int(bytes.size()), nullptr, 0);
    if (length <= 0) return std::nullopt;
    std::u16string text(size_t(length), u'\0');
    if (MultiByteToWideChar(codePage, flags, bytes.data(), int(bytes.size()), reinterpret_cast<LPWSTR>(text.data()),
                            length) != length)
        return std::nullopt;
    return text;
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

std::u16string_view Trim(std::u16string_view text)
{
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// A whole number of plain decimal digits within [low, high].
std::optional<int32_t> ParseNumber(std::u16string_view text, int32_t low, int32_t high)
{
    text = Trim(text);
    if (text.empty() || text.size() > 9) return std::nullopt;
    int32_t value = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9') return std::nullopt;
        value = value * 10 + (c - u'0');
    }
    if (value < low || value > high) return std::nullopt;
    return value;
}

// Splits off the text up to the next tab; nullopt when there is none.
std::optional<std::u16string_view> NextField(std::u16string_view& rest)
{
    const size_t tab = rest.find(u'\t');
    if (tab == std::u16string_view::npos) return std::nullopt;
    std::u16string_view field = rest.substr(0, tab);
    rest.remove_prefix(tab + 1);
    return field;
}

// One profile line; the reason when it is malformed.
std::optional<WmaProfile> ParseLine(std::u16string_view line, std::u16string& reason)
{
    if (line.size() > kMaxLineLength) {
        reason = u"the line is longer than 4096 characters";
        return std::nullopt;
    }
    if (line.find(u'\0') != std::u16string_view::npos) {
        reason = u"the line holds a NUL character";
        return std::nullopt;
    }
    std::u16string_view rest = line;
    const auto name = NextField(rest);
    const auto rate = name ? NextField(rest) : std::nullopt;
    const auto channels = rate ? NextField(rest) : std::nullopt;
    if (!channels) {
        reason = u"a profile needs a name, a sample rate, a channel count and a bitrate separated by tabs";
        return std::nullopt;
    }
    std::u16string_view bitrate = rest;
    std::u16string_view data;
    if (const auto tab = rest.find(u'\t'); tab != std::u16string_view::npos) {
        bitrate = rest.substr(0, tab);
        data = rest.substr(tab + 1);
    }

    WmaProfile profile;
    if (Trim(*name).empty() || name->size() > kMaxProfileNameLength) {
        reason = u"the name must have 1 to 256 characters";
        return std::nullopt;
    }
    const auto rateValue = ParseNumber(*rate, 8000, 48000);
    const auto channelsValue = ParseNumber(*channels, 1, 2);
    const auto bitrateValue = ParseNumber(bitrate, 1000, 1000000);
    if (!rateValue) {
        reason = u"the sample rate must be a number from 8000 to 48000";
        return std::nullopt;
    }
    if (!channelsValue) {
        reason = u"the channel count must be 1 or 2";
        return std::nullopt;
    }
    if (!bitrateValue) {
        reason = u"the bitrate must be a number of bit/s from 1000 to 1000000";
        return std::nullopt;
    }
    profile.name.assign(*name);
    profile.sampleRate = *rateValue;
    profile.channels = *channelsValue;
    profile.bitrate = *bitrateValue;
    profile.data.assign(data);
    return profile;
}

bool IsSkipped(std::u16string_view line)
{
    line = Trim(line);
    return line.empty() || line.front() == u'#';
}

ProfileListResult ParseText(std::u16string_view text)
{
    ProfileListResult out;
    size_t lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        const size_t end = text.find(u'\n');
        std::u16string_view line = text.substr(0, end);
        text.remove_prefix(end == std::u16string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == u'\r') line.remove_suffix(1);
        if (IsSkipped(line)) continue;
        std::u16string reason;
        auto profile = ParseLine(line, reason);
        if (!profile)
            return Failure(HRESULT_FROM_WIN32(kErrorBadFormat),
                           u"The WMA profile list is malformed at line " + Number(lineNumber) + u": " + reason + u".");
        if (out.profiles.size() == kMaxProfiles)
            return Failure(HRESULT_FROM_WIN32(kErrorBadFormat), u"The WMA profile list holds more than 1000 profiles.");
        out.profiles.push_back(std::move(*profile));
    }
    if (out.profiles.empty())
        return Failure(HRESULT_FROM_WIN32(kErrorBadFormat), u"The WMA profile list holds no profile.");
    return out;
}

// Closes a file descriptor.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0) close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

ProfileListResult OpenFailure(int error)
{
    if (error == ENOENT || error == ENOTDIR)
        return Failure(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), u"The WMA profile list file does not exist.");
    if (error == EACCES || error == EPERM)
        return Failure(E_ACCESSDENIED, u"The WMA profile list file cannot be read: access denied.");
    return Failure(HRESULT_FROM_WIN32(ERROR_READ_FAULT), u"The WMA profile list file cannot be read.");
}

}  // namespace

const std::vector<WmaProfile>& DefaultProfiles()
{
    static const std::vector<WmaProfile> profiles = ParseProfileList(kDefaultList).profiles;
    return profiles;
}

ProfileListResult ParseProfileList(std::string_view bytes)
{
    if (bytes.size() > kMaxProfileFileSize)
        return Failure(HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE), u"The WMA profile list file is larger than 1 MiB.");
    const auto text = Decode(bytes);
    if (!text)
        return Failure(HRESULT_FROM_WIN32(kErrorBadFormat), u"The WMA profile list file is not valid UTF-8 text.");
    return ParseText(*text);
}

ProfileListResult LoadProfileList(const std::string& path)
{
    // Non-blocking, so that naming a pipe cannot hang the caller; only
    // regular files are read.
    Descriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (file.get() < 0) return OpenFailure(errno);
    struct stat facts {};
    if (fstat(file.get(), &facts) != 0) return OpenFailure(errno);
    if (!S_ISREG(facts.st_mode))
        return Failure(HRESULT_FROM_WIN32(ERROR_READ_FAULT), u"The WMA profile list is not a regular file.");
    if (uint64_t(facts.st_size) > kMaxProfileFileSize)
        return Failure(HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE), u"The WMA profile list file is larger than 1 MiB.");

    // Read to the end (the file may have grown since fstat), at most one
    // byte past the limit.
    std::string bytes;
    char buffer[16384];
    while (bytes.size() <= kMaxProfileFileSize) {
        const ssize_t got = read(file.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return OpenFailure(errno);
        if (got == 0) break;
        bytes.append(buffer, size_t(got));
    }
    return ParseProfileList(bytes);
}

}  // namespace vekfmt
