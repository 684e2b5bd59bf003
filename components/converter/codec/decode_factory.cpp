// CreateDecoder: picks the decoder family by format tag.
#include "codec/decode_families.h"
#include "codec/decode_support.h"

namespace vek::codec {

std::unique_ptr<Decoder> CreateDecoder(const WaveFormat& f, std::string* error)
{
    using namespace detail;
    switch (f.formatTag) {
    case kTagPcm:
    case kTagFloat:
    case kTagALaw:
    case kTagMuLaw:
    case kTagExtensible: return CreatePcmDecoder(f, error);
    case kTagMsAdpcm:
    case kTagImaAdpcm:
    case kTagQuickTimeIma4:
    case kTagOkiAdpcm:
    case kTagDialogicOki: return CreateAdpcmDecoder(f, error);
    case kTagG721:
    case kTagG723:
    case kTagG726:
    case kTagG726Alt: return CreateG726Decoder(f, error);
    case kTagGsm610: return CreateGsmDecoder(f, error);
    case kTagG7231: return CreateG7231Decoder(f, error);
    case kTagG729: return CreateG729Decoder(f, error);
    case kTagAmr: return CreateAmrDecoder(f, -1, error);
    case kTagQcelp: return CreateQcelpDecoder(f, error);
    case kTagMpeg:
    case kTagMpegLayer3: return CreateMpegDecoder(f, error);
    case kTagAac: return CreateAacDecoder(f, error);
    case kTagAc3Spdif:
    case kTagAc3: return CreateAc3Decoder(f, error);
    case kTagDts:
    case kTagDtsAlt: return CreateDtsDecoder(f, error);
    case kTagOggVorbis: return CreateVorbisDecoder(f, error);
    case kTagOggSpeex: return CreateSpeexDecoder(f, error);
    case kTagMusepack: return CreateMusepackDecoder(f, error);
    case kTagQuickTime: return CreateQuickTimeDecoder(f, error);
    default: Fail(error, "unsupported format tag " + TagText(f.formatTag)); return nullptr;
    }
}

}  // namespace vek::codec
