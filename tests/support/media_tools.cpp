#include "support/media_tools.h"

#include "support/run_tool.h"

#include <sstream>

namespace vektest {

namespace {

// "[STREAM]" ... "[/STREAM]" blocks of key=value lines.
void ParseSections(const std::string& text, StreamProbe& probe)
{
    std::istringstream lines(text);
    std::map<std::string, std::string>* section = nullptr;
    bool streamSeen = false;
    for (std::string line; std::getline(lines, line);) {
        if (line == "[STREAM]") {
            section = streamSeen ? nullptr : &probe.stream;
            streamSeen = true;
        } else if (line == "[FORMAT]") {
            section = &probe.format;
        } else if (!line.empty() && line[0] == '[') {
            section = nullptr;
        } else if (section) {
            const size_t eq = line.find('=');
            if (eq != std::string::npos) section->emplace(line.substr(0, eq), line.substr(eq + 1));
        }
    }
}

}  // namespace

StreamProbe ProbeStream(const std::string& path, const ProbeRequest& request)
{
    std::vector<std::string> args{"ffprobe", "-v", "error"};
    args.insert(args.end(), request.options.begin(), request.options.end());
    args.insert(args.end(), {"-select_streams", "a:0"});
    args.insert(args.end(), request.inputArgs.begin(), request.inputArgs.end());
    std::string entries = "stream=" + request.streamEntries;
    if (!request.formatEntries.empty()) entries += ":format=" + request.formatEntries;
    args.insert(args.end(), {"-show_entries", entries, "-of", "default", path});
    StreamProbe probe;
    const ToolRun run = RunTool(args);
    if (!run.Succeeded()) return probe;
    probe.ran = true;
    ParseSections(run.out, probe);
    return probe;
}

int64_t FieldNumber(const std::map<std::string, std::string>& fields, const std::string& key)
{
    const auto it = fields.find(key);
    if (it == fields.end()) return 0;
    try {
        return std::stoll(it->second);
    } catch (const std::exception&) {
        return 0;
    }
}

std::optional<std::vector<Packet>> ProbePackets(const std::string& path)
{
    const ToolRun run = RunTool({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", "packet=pos,size",
                                 "-of", "csv=p=0", path});
    if (!run.Succeeded()) return std::nullopt;
    std::vector<Packet> packets;
    std::istringstream rows(run.out);
    for (std::string row; std::getline(rows, row);) {
        const size_t comma = row.find(',');
        if (comma == std::string::npos) continue;
        // ffprobe prints the fields in its own order: size, then pos.
        packets.push_back({std::stoll(row.substr(comma + 1)), std::stoll(row.substr(0, comma))});
    }
    return packets;
}

PcmDecode DecodeToPcm(const std::string& path, const PcmRequest& request)
{
    std::vector<std::string> args{"ffmpeg", "-nostdin", "-v", "error"};
    args.insert(args.end(), request.inputArgs.begin(), request.inputArgs.end());
    args.insert(args.end(), {"-i", path});
    args.insert(args.end(), request.outputArgs.begin(), request.outputArgs.end());
    args.insert(args.end(), {"-f", request.format});
    if (!request.codec.empty()) args.insert(args.end(), {"-c:a", request.codec});
    args.push_back("-");
    const ToolRun run = RunTool(args);
    PcmDecode decode;
    decode.ran = run.Succeeded();
    decode.pcm.assign(run.out.begin(), run.out.end());
    decode.errors = run.err;
    return decode;
}

}  // namespace vektest
