// Encoding PCM into a WMA version 2 stream of an ASF file.
//
// The profile fixes the stream's rate, channels and bitrate; blocks of PCM
// in any rate, channel count and sample format are converted to it. One
// coded frame of silence comes first, since WMA decoders hand out nothing
// for the first frame (the transform's overlap), and the last frame is
// completed with silence: a decoder then hands out every frame written, in
// place, and less than one coded frame of silence behind them.
#pragma once

#include "stream_facts.h"
#include "wma_reader.h"

extern "C" {
#include <libavutil/audio_fifo.h>
}

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace vekwma {

struct Profile {
    int32_t sampleRate = 44100;
    int32_t channels = 2;
    int32_t bitrate = 128000;  // bit/s
};

// The layout of the PCM in a block, from its wave format header.
struct PcmLayout {
    int32_t sampleRate = 0;
    int32_t channels = 0;
    int32_t bits = 0;
    bool floating = false;
    bool operator==(const PcmLayout&) const = default;
};

// Whether the encoder takes the profile; the reason when it does not.
Failure CheckProfile(const Profile& profile);

// The description of a profile's stream before anything is written.
StreamFacts ProfileFacts(const Profile& profile);

class WmaWriter {
public:
    WmaWriter() = default;
    ~WmaWriter();
    WmaWriter(const WmaWriter&) = delete;
    WmaWriter& operator=(const WmaWriter&) = delete;

    // Creates (or truncates) the file at path and writes the stream's
    // header; on failure a file it opened is removed.
    Failure Create(const std::string& path, const Profile& profile);
    // Encodes frames of PCM in layout (whole frames only).
    Failure Write(const PcmLayout& layout, std::span<const uint8_t> pcm);
    // Encodes what is held, finishes the headers and closes the file.
    Failure Finish();

    // A longer resampling filter for blocks at other rates, for converters
    // made from now on.
    void SetHighQualityResampling(bool on) { highQuality_ = on; }

    // Frames written at the profile's rate, and bytes in the file so far.
    const StreamFacts& Facts() const { return facts_; }

private:
    struct AudioFifoDeleter {
        void operator()(AVAudioFifo* fifo) const { av_audio_fifo_free(fifo); }
    };

    Failure Start(const std::string& path, const Profile& profile);
    Failure Configure(const PcmLayout& layout);
    Failure Convert(const uint8_t* const* input, int frames);
    Failure EncodeFrames(bool all);
    Failure SendFrame(AVFrame* frame);
    void UpdateSize();
    void Abandon();

    std::string path_;
    int descriptor_ = -1;
    IoContext io_;
    FormatOutput format_;
    AVStream* stream_ = nullptr;
    CodecContext codec_;
    Resampler resampler_;
    PcmLayout input_;
    std::unique_ptr<AVAudioFifo, AudioFifoDeleter> fifo_;
    Frame frame_;
    Packet packet_;
    int64_t nextPts_ = 0;
    bool highQuality_ = false;
    StreamFacts facts_;
};

}  // namespace vekwma
