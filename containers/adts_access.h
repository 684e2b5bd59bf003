// AAC elementary streams in ADTS framing, read through the plain file from
// the first frame on (the data offset): seeks land on the start of the next
// frame of the stream, since a decoder fed from the middle of a frame takes
// what it gets for raw frames without headers.
#pragma once

#include "analysers/adtsheader.h"
#include "containers/container_access.h"

#include <cstdint>

namespace vek {

class AdtsAccess final : public ContainerAccess {
public:
    explicit AdtsAccess(BinaryFile& file) : file_(file), plain_(file) {}
    // The first header of the open stream: the frames that continue it are
    // the ones seeks land on.
    void UseStream(const adts::Header& first) { first_ = first; }
    int64_t DataSize() const override { return plain_.DataSize(); }
    int64_t Position() const override { return plain_.Position(); }
    uint32_t Read(uint8_t* buffer, uint32_t count) override { return plain_.Read(buffer, count); }
    void Seek(int64_t offset, SeekOrigin origin) override;
    int64_t Write(std::span<const uint8_t> audio) override { return plain_.Write(audio); }
    int64_t WrittenSize() const override { return plain_.WrittenSize(); }
    void Finish(int64_t samples) override { plain_.Finish(samples); }

private:
    // The first frame start at or after stream byte `from`: a header of the
    // stream followed by another one (or by the end of the stream), so that
    // a sync word inside a frame's payload is not taken; the stream's end
    // when there is none.
    int64_t NextFrameStart(int64_t from);

    BinaryFile& file_;
    BinaryAccess plain_;
    adts::Header first_;
};

}  // namespace vek
