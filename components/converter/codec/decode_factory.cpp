// CreateDecoder: picks the decoder family by format tag.
#include "codec/decode_families.h"
#include "codec/decode_support.h"

namespace vek::codec {

std::unique_ptr<Decoder> CreateDecoder(const WaveFormat& f, std::string* error)
{
    using namespace detail;
    switch (f.formatTag) {
    case formattag::Pcm:
    case formattag::IeeeFloat:
    case formattag::ALaw:
    case formattag::MuLaw:
    case formattag::Extensible: return CreatePcmDecoder(f, error);
    case formattag::MsAdpcm:
    case formattag::ImaAdpcm:
    case formattag::QuickTimeIma4:
    case formattag::OkiAdpcm:
    case formattag::DialogicOki: return CreateAdpcmDecoder(f, error);
    case formattag::G721:
    case formattag::G723:
    case formattag::G726:
    case formattag::G726Alt: return CreateG726Decoder(f, error);
    case formattag::Gsm610: return CreateGsmDecoder(f, error);
    case formattag::G7231: return CreateG7231Decoder(f, error);
    case formattag::G729: return CreateG729Decoder(f, error);
    case formattag::Amr: return CreateAmrDecoder(f, -1, error);
    case formattag::Qcelp: return CreateQcelpDecoder(f, error);
    case formattag::Mpeg:
    case formattag::MpegLayer3: return CreateMpegDecoder(f, error);
    case formattag::Aac: return CreateAacDecoder(f, error);
    case formattag::Ac3Spdif:
    case formattag::Ac3: return CreateAc3Decoder(f, error);
    case formattag::Dts:
    case formattag::DtsAlt: return CreateDtsDecoder(f, error);
    case formattag::OggVorbis: return CreateVorbisDecoder(f, error);
    case formattag::OggSpeex: return CreateSpeexDecoder(f, error);
    case formattag::Musepack: return CreateMusepackDecoder(f, error);
    case formattag::QuickTime: return CreateQuickTimeDecoder(f, error);
    default: Fail(error, "unsupported format tag " + TagText(f.formatTag)); return nullptr;
    }
}

}  // namespace vek::codec
