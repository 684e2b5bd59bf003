#include "containers/qcpfile.h"

#include "containers/riff_chunks.h"

namespace vek {

QcpFile::QcpFile() : RiffFormFile(kFormQlcm) {}

void QcpFile::Close(uint32_t)
{
    CloseHandleAndReset();
    totalSamples_ = 0;
}

bool QcpFile::ParseChunks(HMMIO file, int32_t, ChunkLayout& layout)
{
    totalSamples_ = 0;
    MMCKINFO riff{};
    if (!DescendIntoForm(file, kFormQlcm, riff)) return false;
    layout.riff = riff;
    // The QLCM walk ("fmt " codec record, "vrat", sample count) is not built
    // yet; until it is, no file opens rather than one opening with an empty
    // format record.
    return false;
}

}  // namespace vek
