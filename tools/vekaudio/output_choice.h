// The output format an output name's extension calls for, as ffmpeg and sox
// choose one: the family the extension names, at the source's rate and
// channels where that family takes them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vekaudio {

// What the chosen format keeps of the source.
struct SourceShape {
    long sampleRate = 0;  // 0: unknown (the family's default is used)
    long channels = 0;
    long sampleSize = 0;
    bool integerPcm = false;  // the source is integer PCM (its sample size can be kept)
};

// A --format SPEC ("mp3:44100,128,2") for an output named with `extension`
// (".mp3", any case); nothing when the extension names no family to choose
// (no writer, or a container that keeps any format), so that the library's
// own rule (the source's format) applies.
std::optional<std::string> FormatForExtension(std::string_view extension, const SourceShape& source);

// Why no output can be chosen for `extension`: a kind no codec of this
// build writes (Speex, DTS, G.723.1), where the library's own rule would
// store the source's samples under a name that promises another codec.
// Nothing for every other extension.
std::optional<std::string> NoFormatForExtension(std::string_view extension);

}  // namespace vekaudio
