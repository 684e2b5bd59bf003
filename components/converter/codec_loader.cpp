// The codec layer as the converter module sees it. PCM and G.711 are
// served by the light part linked into the module; every other codec lives
// in the codec plugin (codecs/libvekcodecs.so beside the module file),
// which is loaded the first time one is asked for. Loading the codec
// libraries takes most of a process's start-up, and a host that only reads
// and writes PCM never needs them. The plans of the encoders' records are
// light too, but for those only lame and libvorbisenc can make: they, the
// MP3 and Vorbis encoders and the MPEG audio decoder come from the light
// codecs plugin (codecs/libvekcodecchecks.so), which links those libraries
// (and libmpg123) alone, so that choosing an output, encoding PCM to MP3 or
// Ogg Vorbis and decoding MPEG audio load no codec plugin.
//
// The functions below are the codec layer's own (codec.h, encoders*.h,
// encoder_plans.h): the surface calls them as it would call the layer
// linked in. Without a plugin a factory or plan returns null with the
// reason, naming the file.
#include "codec/check_table.h"
#include "codec/codec_table.h"
#include "codec/decode_common.h"
#include "codec/decode_families.h"
#include "codec/encode_block.h"
#include "codec/encode_mpeg_internal.h"
#include "codec/plan_perceptual.h"
#include "codec/sample_convert.h"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <type_traits>

namespace vek::codec {

namespace {

// Relative to the module's folder.
constexpr const char* kPluginPath = "codecs/libvekcodecs.so";
constexpr const char* kCheckPluginPath = "codecs/libvekcodecchecks.so";

// The folder of the file this code was loaded from (the module; a program
// that links the loader in is its own file).
std::string OwnFolder()
{
    Dl_info info{};
    std::string path;
    if (dladdr(reinterpret_cast<const void*>(&OwnFolder), &info) != 0 && info.dli_fname) path = info.dli_fname;
    // The main program has no path of its own in the loader's list.
    if (path.find('/') == std::string::npos) path = "/proc/self/exe";
    // A module reached through a link loads the plugin beside the real file.
    if (char* real = realpath(path.c_str(), nullptr)) {
        path = real;
        std::free(real);
    }
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

template <class Table>
struct Plugin {
    const Table* table = nullptr;
    std::string error;  // why there is no table
};

// Opens one plugin and takes its table, checked against this build.
template <class Table>
Plugin<Table> Open(const char* file, const char* symbol, uint32_t version)
{
    Plugin<Table> plugin;
    const std::string path = OwnFolder() + "/" + file;
    // Never closed: decoders and encoders it made (objects with its vtables)
    // may be held by anything.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        plugin.error = "cannot load the codec library " + path + ": " + (why ? why : "unknown error");
        return plugin;
    }
    using Entry = const Table* (*)();
    const auto entry = reinterpret_cast<Entry>(dlsym(handle, symbol));
    const Table* table = entry ? entry() : nullptr;
    if (!table) {
        plugin.error = "the codec library " + path + " has no codec table";
        return plugin;
    }
    if (table->version != version || table->size != sizeof(Table) || table->layout != kCodecTableLayout) {
        plugin.error = "the codec library " + path + " belongs to another build (table version " +
                       std::to_string(table->version) + ", size " + std::to_string(table->size) + ")";
        return plugin;
    }
    plugin.table = table;
    return plugin;
}

// Whether the codec libraries were asked to be quiet before the plugin was there.
std::mutex logMutex;
bool quietAsked = false;
const CodecTable* loadedTable = nullptr;  // set under logMutex once loaded

const Plugin<CodecTable>& Loaded()
{
    static Plugin<CodecTable> plugin;
    static std::once_flag once;
    std::call_once(once, [] {
        plugin = Open<CodecTable>(kPluginPath, kCodecTableSymbol, kCodecTableVersion);
        if (!plugin.table) return;
        std::lock_guard lock(logMutex);
        if (quietAsked) plugin.table->quietCodecLibraries();
        loadedTable = plugin.table;
    });
    return plugin;
}

// The plugin's table, or null with the reason in *error.
const CodecTable* Table(std::string* error)
{
    const Plugin<CodecTable>& plugin = Loaded();
    if (!plugin.table && error) *error = plugin.error;
    return plugin.table;
}

// The light codecs plugin's table, or null with the reason in *error.
const CheckTable* Checks(std::string* error)
{
    static Plugin<CheckTable> plugin;
    static std::once_flag once;
    std::call_once(once, [] { plugin = Open<CheckTable>(kCheckPluginPath, kCheckTableSymbol, kCheckTableVersion); });
    if (!plugin.table && error) *error = plugin.error;
    return plugin.table;
}

// Calls a factory of the plugin whose table holds it; null with the reason
// when there is no plugin.
template <class T, typename Factory, typename... Args>
auto Make(Factory T::*factory, std::string* error, const Args&... args)
{
    const T* table = nullptr;
    if constexpr (std::is_same_v<T, CheckTable>)
        table = Checks(error);
    else
        table = Table(error);
    return table ? (table->*factory)(args..., error) : decltype((table->*factory)(args..., error))();
}

// The tags the light part's PCM decoder serves: linear PCM and G.711.
bool IsLightDecoderTag(uint16_t tag)
{
    return formattag::IsLinearPcm(tag) || tag == formattag::ALaw || tag == formattag::MuLaw;
}

// The PCM converter of the module: chunks already in the target format are
// passed through, as the real converter passes them, and chunks that need
// their sample format changed alone (an encoder's input, a decoder's float
// output in 16 bits) are converted as it converts them, without the plugin;
// the real converter is made the first time a chunk needs more, and from
// then on takes every chunk. A run of such chunks is a segment the real
// converter would have converted sample by sample, so its frame count is
// exact and nothing of it is left to drain.
class LazyPcmConverter final : public PcmConverter {
public:
    LazyPcmConverter(const PcmFormat& target, ResampleQuality quality) : target_(target), quality_(quality) {}

    const PcmFormat& Target() const override { return target_; }

    Status Convert(const AudioChunk& in, std::vector<uint8_t>& out) override
    {
        if (!real_ && detail::IsInTargetLayout(in.format, target_)) {
            if (in.data.size() % in.format.FrameBytes() != 0)
                return Status::Error("input is not a whole number of frames");
            out.insert(out.end(), in.data.begin(), in.data.end());
            return Status::Ok();
        }
        if (!real_ && detail::IsSampleConversion(in.format, target_)) {
            if (in.data.size() % in.format.FrameBytes() != 0)
                return Status::Error("input is not a whole number of frames");
            detail::ConvertSamples(in, target_.sample, out);
            return Status::Ok();
        }
        if (!real_) {
            std::string error;
            const CodecTable* table = Table(&error);
            if (table) real_ = table->createPcmConverter(target_, &error, quality_);
            if (!real_) return Status::Error(error);
        }
        return real_->Convert(in, out);
    }

    Status Drain(std::vector<uint8_t>& out) override { return real_ ? real_->Drain(out) : Status::Ok(); }

    void Reset() override
    {
        if (real_) real_->Reset();
    }

private:
    PcmFormat target_;
    ResampleQuality quality_;
    std::unique_ptr<PcmConverter> real_;
};

}  // namespace

// ---------------------------------------------------------------- codec.h
std::unique_ptr<Decoder> CreateDecoder(const WaveFormat& format, std::string* error)
{
    if (IsLightDecoderTag(format.formatTag)) return detail::CreatePcmDecoder(format, error);
    if (format.formatTag == formattag::Mpeg || format.formatTag == formattag::MpegLayer3)
        return Make(&CheckTable::createMpegDecoder, error, format);
    return Make(&CodecTable::createDecoder, error, format);
}

// A converter is made long before (and mostly without) any codec: the wish
// is kept and handed to the libraries when the plugin is loaded.
void QuietCodecLibraries()
{
    std::lock_guard lock(logMutex);
    if (loadedTable)
        loadedTable->quietCodecLibraries();
    else
        quietAsked = true;
}

std::unique_ptr<PcmConverter> CreatePcmConverter(const PcmFormat& target, std::string* error, ResampleQuality quality)
{
    // Refused here as the real converter refuses it, before any chunk.
    if (!detail::CheckPcmTarget(target, error)) return nullptr;
    return std::make_unique<LazyPcmConverter>(target, quality);
}

// ---------------------------------------------------------------- encoders.h
std::unique_ptr<Encoder> CreateAdpcmMsEncoder(uint32_t rate, uint16_t channels, std::string* error)
{
    return Make(&CodecTable::createAdpcmMsEncoder, error, rate, channels);
}

std::unique_ptr<Encoder> CreateAdpcmImaEncoder(uint32_t rate, uint16_t channels, int32_t platform, std::string* error)
{
    return Make(&CodecTable::createAdpcmImaEncoder, error, rate, channels, platform);
}

std::unique_ptr<Encoder> CreateGsmEncoder(uint32_t rate, std::string* error)
{
    return Make(&CodecTable::createGsmEncoder, error, rate);
}

std::unique_ptr<Encoder> CreateG721Encoder(uint32_t rate, std::string* error)
{
    return Make(&CodecTable::createG721Encoder, error, rate);
}

std::unique_ptr<Encoder> CreateG723Encoder(uint32_t rate, int32_t codeSize, std::string* error)
{
    return Make(&CodecTable::createG723Encoder, error, rate, codeSize);
}

std::unique_ptr<Encoder> CreateG726Encoder(uint32_t rate, int32_t codeSize, std::string* error)
{
    return Make(&CodecTable::createG726Encoder, error, rate, codeSize);
}

std::unique_ptr<Encoder> CreateG729Encoder(uint32_t rate, std::string* error)
{
    return Make(&CodecTable::createG729Encoder, error, rate);
}

std::unique_ptr<Encoder> CreateVoxEncoder(uint32_t rate, std::string* error)
{
    return Make(&CodecTable::createVoxEncoder, error, rate);
}

// ---------------------------------------------------------------- encoders_mpeg.h
// The info frame writer and the MPEG description are linked in (light part).
std::unique_ptr<Mp3Encoder> CreateMp3Encoder(const Mp3Settings& settings, std::string* error)
{
    return Make(&CheckTable::createMp3Encoder, error, settings);
}

std::unique_ptr<Encoder> CreateMp2Encoder(const Mp2Settings& settings, std::string* error)
{
    return Make(&CodecTable::createMp2Encoder, error, settings);
}

// ---------------------------------------------------------------- encoders_perceptual.h
std::unique_ptr<Encoder> CreateVorbisEncoder(const VorbisSettings& settings, std::string* error)
{
    return Make(&CheckTable::createVorbisEncoder, error, settings);
}

std::unique_ptr<Encoder> CreateAc3Encoder(const Ac3Settings& settings, std::string* error)
{
    return Make(&CodecTable::createAc3Encoder, error, settings);
}

std::unique_ptr<Encoder> CreateAacEncoder(const AacSettings& settings, std::string* error)
{
    return Make(&CodecTable::createAacEncoder, error, settings);
}

std::unique_ptr<Encoder> CreateAmrEncoder(const AmrSettings& settings, std::string* error)
{
    return Make(&CodecTable::createAmrEncoder, error, settings);
}

// ---------------------------------------------------------------- encoders_musepack.h
std::unique_ptr<Encoder> CreateMusepackEncoder(const MusepackSettings& settings, std::string* error)
{
    return Make(&CodecTable::createMusepackEncoder, error, settings);
}

// ---------------------------------------------------------------- encoder_plans.h
// Settings the light checks refuse need no plugin; constant bitrates are
// planned here as lame codes them.
std::optional<WaveFormat> PlanMp3Encoder(const Mp3Settings& settings, std::string* error)
{
    if (std::string reason = mpeg::Mp3SettingsProblem(settings); !reason.empty()) {
        encode::SetError(error, "MP3: " + reason);
        return std::nullopt;
    }
    if (std::optional<WaveFormat> record = mpeg::Mp3ConstantBitrateRecord(settings)) return record;
    const CheckTable* table = Checks(error);
    return table ? table->planMp3(settings, error) : std::nullopt;
}

std::optional<WaveFormat> PlanVorbisEncoder(const VorbisSettings& settings, std::string* error)
{
    if (!perceptual::ChooseVorbisMode(settings, error)) return std::nullopt;
    const CheckTable* table = Checks(error);
    return table ? table->planVorbis(settings, error) : std::nullopt;
}

}  // namespace vek::codec
