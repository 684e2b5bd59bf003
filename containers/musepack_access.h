// Musepack SV7 streams, read through the plain file from the stream header
// on (the data offset). Their frames carry no sync word, so decoding can
// only start at the stream's start: a seek to a sample frame goes back
// there, and the decoded frames before the target are left out.
#pragma once

#include "containers/container_access.h"

#include <cstdint>
#include <optional>

namespace vek {

class MusepackAccess final : public ContainerAccess {
public:
    explicit MusepackAccess(BinaryFile& file) : plain_(file) {}
    // The open stream's sample frames, which bound the frames a seek leaves out.
    void UseStream(int64_t totalSamples);
    int64_t DataSize() const override { return plain_.DataSize(); }
    int64_t Position() const override { return plain_.Position(); }
    uint32_t Read(uint8_t* buffer, uint32_t count) override { return plain_.Read(buffer, count); }
    void Seek(int64_t offset, SeekOrigin origin) override;
    // From the start or back from the end; nothing for the current
    // position, which the stream does not know in sample frames.
    std::optional<int64_t> SeekSample(int64_t sample, SeekOrigin origin) override;
    std::optional<int64_t> TakeLead() override;
    int64_t Write(std::span<const uint8_t> audio) override { return plain_.Write(audio); }
    int64_t WrittenSize() const override { return plain_.WrittenSize(); }
    void Finish(int64_t samples) override { plain_.Finish(samples); }

private:
    BinaryAccess plain_;
    int64_t totalSamples_ = 0;
    std::optional<int64_t> lead_;
};

}  // namespace vek
