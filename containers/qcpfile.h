// QcpFile: the read-only twin of RiffWaveFile for RIFF files of form type
// "QLCM" (QCP voice files). Open, Read and Close are the shared RIFF
// mechanics; the chunk walk takes the codec from "fmt " (see ParseQcpFmt)
// and the first "data" chunk, and walks its packets, so that the sample
// count is the packets the decoder finds times the block size. The open
// fails without a usable "fmt " or without a "data" chunk. "vrat" tells
// nothing the packets do not, and is not read. Seeks land on packet starts.
#pragma once

#include "containers/frame_map.h"
#include "containers/riffformfile.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace vek {

class QcpFile : public RiffFormFile {
public:
    QcpFile();
    ~QcpFile() override { Close(0); }

    // QCP files are never written, so the fact value has nothing to go to;
    // the audio file object passes 0.
    void Close(uint32_t factValue = 0);

    // The stream's sample count: whole packets times the block size.
    int64_t TotalSamples() const { return totalSamples_; }
    // The packets of the "data" chunk.
    const FrameMap& Packets() const { return packets_; }
    // Sample frames per packet (the "fmt " block size).
    int32_t BlockSize() const { return blockSize_; }

    // Moves to the start of the packet that holds byte `offset` counted from
    // origin (as Seek counts; a target past the last whole packet is its
    // end). Returns the new position; 0 with nothing moved when closed,
    // for another origin or a target before the data start.
    int64_t SeekPacket(int64_t offset, SeekOrigin origin);
    // Moves to the start of the packet that holds sample frame `sample`
    // counted from origin, and returns the first sample frame of the packet
    // reached (where it stays when the target lies before the start).
    // Nothing when closed.
    std::optional<int64_t> SeekSample(int64_t sample, SeekOrigin origin);

private:
    bool ParseChunks(HMMIO file, int32_t fileLength, ChunkLayout& layout) override;
    // Modes 1 and 2; no QCP writer exists.
    bool AcceptsMode(OpenMode mode) const override { return mode != openmode::Create; }
    void CloseForReopen() override { Close(0); }

    FramePlace Here();
    // The open file's bytes up to the end of its "data" chunk.
    std::unique_ptr<ByteSource> DataSource();

    int64_t totalSamples_ = 0;
    int32_t blockSize_ = 0;
    FrameMap packets_;
};

}  // namespace vek
