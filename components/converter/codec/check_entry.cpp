// The light codecs plugin's one exported function: the encoders, decoder
// and plans of the libraries it links (lame, libvorbisenc, libmpg123).
#include "codec/check_table.h"
#include "codec/decode_families.h"

namespace {

using namespace vek::codec;

constexpr CheckTable kTable{
    kCheckTableVersion, uint32_t(sizeof(CheckTable)), kCodecTableLayout,          &PlanMp3Encoder, &PlanVorbisEncoder,
    &CreateMp3Encoder,  &CreateVorbisEncoder,         &detail::CreateMpegDecoder,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const CheckTable* VekCodecCheckTable() { return &kTable; }
