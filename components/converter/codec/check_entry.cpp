// The settings plugin's one exported function: the plans of the encoders
// whose libraries decide their records (lame, libvorbisenc).
#include "codec/check_table.h"

namespace {

using namespace vek::codec;

constexpr CheckTable kTable{
    kCheckTableVersion, uint32_t(sizeof(CheckTable)), kCodecTableLayout, &PlanMp3Encoder, &PlanVorbisEncoder,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const CheckTable* VekCodecCheckTable() { return &kTable; }
