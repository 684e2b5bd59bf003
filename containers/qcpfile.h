// QcpFile: the read-only twin of RiffWaveFile for RIFF files of form type
// "QLCM" (QCP voice files). Open, Read, Seek and Close are the shared RIFF
// mechanics; the QLCM chunk walk that builds the format record and the
// total samples belongs to ParseChunks.
#pragma once

#include "containers/riffformfile.h"

#include <cstdint>

namespace vek {

class QcpFile : public RiffFormFile {
public:
    QcpFile();
    ~QcpFile() override { Close(0); }

    // QCP files are never written, so the fact value has nothing to go to;
    // the audio file object passes 0.
    void Close(uint32_t factValue = 0);

    // The stream's sample count, worked out by the chunk walk.
    int64_t TotalSamples() const { return totalSamples_; }

private:
    bool ParseChunks(HMMIO file, int32_t fileLength, ChunkLayout& layout) override;
    // Modes 1 and 2; no QCP writer exists.
    bool AcceptsMode(OpenMode mode) const override { return mode != openmode::Create; }
    void CloseForReopen() override { Close(0); }

    int64_t totalSamples_ = 0;
};

}  // namespace vek
