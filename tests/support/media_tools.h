// The reference tools' view of a file: ffprobe's fields of its first audio
// stream and of the container, its packets, and ffmpeg's decode to raw PCM.
// Tests that need a tool skip without it (VEKTEST_SKIP_WITHOUT("ffmpeg")).
#pragma once

#include "support/files.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vektest {

// The fields ffprobe prints for `-show_entries stream=...:format=...`, by
// section; empty maps when ffprobe fails.
struct StreamProbe {
    bool ran = false;
    std::map<std::string, std::string> stream;  // the first audio stream
    std::map<std::string, std::string> format;  // the container
};

struct ProbeRequest {
    std::string streamEntries;           // e.g. "codec_name,sample_rate,channels"
    std::string formatEntries;           // e.g. "format_name,duration"; "" for none
    std::vector<std::string> inputArgs;  // before the file (a demuxer for headerless streams)
    std::vector<std::string> options;    // more ffprobe options (-count_frames, -count_packets)
};

StreamProbe ProbeStream(const std::string& path, const ProbeRequest& request);

// A field as a number; 0 when absent or not a number ("N/A").
int64_t FieldNumber(const std::map<std::string, std::string>& fields, const std::string& key);

// Offset and size of each packet of the first audio stream, in file order.
struct Packet {
    int64_t offset = 0;
    int64_t size = 0;
};
std::optional<std::vector<Packet>> ProbePackets(const std::string& path);

// ffmpeg's decode of a file to raw samples on its standard output:
// `ffmpeg -nostdin -v error INPUTARGS -i FILE OUTPUTARGS -f FORMAT [-c:a CODEC] -`.
struct PcmRequest {
    std::string format = "s16le";
    std::string codec;  // "" leaves the format's own
    std::vector<std::string> inputArgs;
    std::vector<std::string> outputArgs;  // -ar, -ac, filters
};
struct PcmDecode {
    bool ran = false;  // ffmpeg exited with status 0
    Bytes pcm;
    std::string errors;  // what ffmpeg printed at error level
};
PcmDecode DecodeToPcm(const std::string& path, const PcmRequest& request = {});

}  // namespace vektest
