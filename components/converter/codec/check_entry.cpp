// The light encoders plugin's one exported function: the encoders and plans
// of the libraries it links (lame, libvorbisenc).
#include "codec/check_table.h"

namespace {

using namespace vek::codec;

constexpr CheckTable kTable{
    kCheckTableVersion, uint32_t(sizeof(CheckTable)), kCodecTableLayout, &PlanMp3Encoder, &PlanVorbisEncoder,
    &CreateMp3Encoder,  &CreateVorbisEncoder,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const CheckTable* VekCodecCheckTable() { return &kTable; }
