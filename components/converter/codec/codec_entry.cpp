// The codec plugin's one exported function: the table of the codec layer's
// factories that the converter module calls through.
#include "codec/codec_table.h"

namespace {

using namespace vek::codec;

constexpr CodecTable kTable{
    kCodecTableVersion,     uint32_t(sizeof(CodecTable)),
    kCodecTableLayout,      &CreateDecoder,
    &CreatePcmConverter,    &CreateAdpcmMsEncoder,
    &CreateAdpcmImaEncoder, &CreateGsmEncoder,
    &CreateG721Encoder,     &CreateG723Encoder,
    &CreateG726Encoder,     &CreateG729Encoder,
    &CreateVoxEncoder,      &CreateMp2Encoder,
    &CreateAc3Encoder,      &CreateAacEncoder,
    &CreateAmrEncoder,      &QuietCodecLibraries,
    &CreateMusepackEncoder,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const CodecTable* VekCodecTable() { return &kTable; }
