#include "vorbis_support.h"

#include "support/byte_image.h"
#include "support/media_tools.h"

#include <gtest/gtest.h>
#include <ogg/ogg.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>

namespace vorbistest {

namespace fs = std::filesystem;

namespace {

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string Temporary(const std::string& stem)
{
    static int counter = 0;
    return Scratch().Path(stem + "-" + std::to_string(++counter));
}

std::string Joined(const std::vector<std::string>& args)
{
    std::string text;
    for (const std::string& arg : args)
        text += (text.empty() ? "" : " ") + arg;
    return text;
}

}  // namespace

const ScratchDir& Scratch() { return vektest::ProgramScratch("vek-metadata-tests"); }

std::string Made(const std::string& name, std::vector<std::string> command)
{
    static std::map<std::string, std::string> made;
    if (auto it = made.find(name); it != made.end()) return it->second;
    const std::string path = Scratch().Path(name);
    for (std::string& arg : command)
        if (arg == "OUT") arg = path;
    const ToolRun run = RunTool(command);
    if (!run.Succeeded() || !fs::exists(path)) {
        ADD_FAILURE() << "making " << name << " failed: " << Joined(command) << "\n" << run.err;
        return "";
    }
    made[name] = path;
    return path;
}

std::string CopyOf(const std::string& source, const std::string& name)
{
    const std::string path = Scratch().Path(name);
    std::error_code error;
    fs::copy_file(source, path, fs::copy_options::overwrite_existing, error);
    EXPECT_FALSE(error) << "copying " << source;
    return path;
}

std::string Encoded(const std::string& name, const std::vector<std::string>& oggencArgs)
{
    const std::string tone = Made(name + ".wav", {"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", "-e", "signed",
                                                  "-t", "wav", "OUT", "synth", "2", "sine", "440", "sine", "660"});
    if (tone.empty()) return "";
    std::vector<std::string> oggenc = {"oggenc", "-Q"};
    oggenc.insert(oggenc.end(), oggencArgs.begin(), oggencArgs.end());
    oggenc.insert(oggenc.end(), {"-o", "OUT", tone});
    return Made(name, oggenc);
}

std::string ScratchFile(const std::string& name, std::span<const uint8_t> bytes)
{
    const std::string path = Scratch().Path(name);
    vektest::WriteFileBytes(path, bytes);
    return path;
}

std::string ScratchFile(const std::string& name, const std::string& text)
{
    return ScratchFile(name, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

std::vector<std::string> ScratchNames()
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Scratch().Folder()))
        names.push_back(entry.path().filename().string());
    return names;
}

std::vector<std::string> ListedComments(const std::string& path)
{
    const ToolRun listed = RunTool({"vorbiscomment", "-l", "-R", path});
    EXPECT_TRUE(listed.Succeeded()) << "vorbiscomment -l " << path;
    return listed.Succeeded() ? Lines(listed.out) : std::vector<std::string>();
}

std::vector<std::string> ProbedTags(const std::string& path)
{
    const ToolRun probed = RunTool({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", "stream_tags",
                                    "-of", "default=nw=1", path});
    EXPECT_TRUE(probed.Succeeded()) << "ffprobe " << path;
    std::vector<std::string> tags;
    if (!probed.Succeeded()) return tags;
    for (const std::string& line : Lines(probed.out))
        if (line.rfind("TAG:", 0) == 0) tags.push_back(line.substr(4));
    return tags;
}

bool OggInfoClean(const std::string& path, std::string* report)
{
    const ToolRun run = RunTool({"ogginfo", path});
    *report = run.out + run.err;
    return run.Succeeded() && report->find("WARNING") == std::string::npos &&
           report->find("ERROR") == std::string::npos;
}

std::string OggInfoVendor(const std::string& path)
{
    std::string report;
    OggInfoClean(path, &report);
    for (const std::string& line : Lines(report))
        if (line.rfind("Vendor: ", 0) == 0) return line.substr(8);
    return {};
}

Bytes OggdecPcm(const std::string& path)
{
    const std::string out = Temporary("oggdec") + ".raw";
    EXPECT_TRUE(RunTool({"oggdec", "-Q", "-R", "-o", out, path}).Succeeded()) << "oggdec " << path;
    return vektest::ReadFileBytes(out);
}

Bytes FfmpegPcm(const std::string& path)
{
    const vektest::PcmDecode decode = vektest::DecodeToPcm(path, {.outputArgs = {"-map", "0:a:0"}});
    EXPECT_TRUE(decode.ran) << "ffmpeg " << path << ": " << decode.errors;
    return decode.pcm;
}

std::vector<Page> Pages(std::span<const uint8_t> file)
{
    std::vector<Page> pages;
    size_t at = 0;
    while (at + 27 <= file.size() && std::memcmp(file.data() + at, "OggS", 4) == 0) {
        const uint8_t* head = file.data() + at;
        Page page;
        page.offset = at;
        page.flags = head[5];
        page.granule =
            int64_t(uint64_t(vektest::ReadLe32(file, at + 6)) | uint64_t(vektest::ReadLe32(file, at + 10)) << 32);
        page.serial = vektest::ReadLe32(file, at + 14);
        page.sequence = vektest::ReadLe32(file, at + 18);
        const size_t segments = head[26];
        if (at + 27 + segments > file.size()) break;
        page.lacing.assign(head + 27, head + 27 + segments);
        size_t body = 0;
        for (uint8_t lace : page.lacing)
            body += lace;
        page.size = 27 + segments + body;
        if (at + page.size > file.size()) break;
        pages.push_back(std::move(page));
        at += pages.back().size;
    }
    return pages;
}

std::vector<std::pair<size_t, size_t>> PacketPages(const std::vector<Page>& pages, size_t n)
{
    std::vector<std::pair<size_t, size_t>> spans;
    if (pages.empty()) return spans;
    const uint32_t serial = pages.front().serial;
    bool open = false;
    size_t first = 0;
    for (size_t i = 0; i < pages.size() && spans.size() < n; ++i) {
        if (pages[i].serial != serial) continue;
        for (uint8_t lace : pages[i].lacing) {
            if (!open) {
                first = i;
                open = true;
            }
            if (lace < 255) {
                spans.emplace_back(first, i);
                open = false;
                if (spans.size() == n) break;
            }
        }
    }
    return spans;
}

std::vector<int64_t> AudioGranules(const std::vector<Page>& pages)
{
    std::vector<int64_t> granules;
    const auto headers = PacketPages(pages, 3);
    if (headers.size() < 3) return granules;
    const uint32_t serial = pages.front().serial;
    for (size_t i = headers[2].second + 1; i < pages.size(); ++i) {
        if (pages[i].serial != serial) break;
        granules.push_back(pages[i].granule);
        if (pages[i].flags & 4) break;
    }
    return granules;
}

std::vector<uint8_t> WithCommentPacket(std::span<const uint8_t> file, std::span<const uint8_t> packet)
{
    const std::vector<Page> pages = Pages(file);
    const auto headers = PacketPages(pages, 3);
    if (headers.size() < 3) return {};
    // The setup header: reassembled by libogg from the header pages.
    ogg_stream_state in;
    ogg_stream_init(&in, int(pages.front().serial));
    std::vector<std::vector<uint8_t>> packets;
    for (size_t i = 0; i <= headers[2].second; ++i) {
        ogg_page page{};
        page.header = const_cast<uint8_t*>(file.data() + pages[i].offset);
        page.header_len = long(27 + pages[i].lacing.size());
        page.body = page.header + page.header_len;
        page.body_len = long(pages[i].size) - page.header_len;
        ogg_stream_pagein(&in, &page);
        ogg_packet got;
        while (ogg_stream_packetout(&in, &got) == 1)
            packets.emplace_back(got.packet, got.packet + got.bytes);
    }
    ogg_stream_clear(&in);
    if (packets.size() < 3) return {};
    packets[1].assign(packet.begin(), packet.end());

    std::vector<uint8_t> out;
    ogg_stream_state stream;
    ogg_stream_init(&stream, int(pages.front().serial));
    auto emit = [&out](const ogg_page& page) {
        out.insert(out.end(), page.header, page.header + page.header_len);
        out.insert(out.end(), page.body, page.body + page.body_len);
    };
    for (size_t i = 0; i < 3; ++i) {
        ogg_packet op{};
        op.packet = packets[i].data();
        op.bytes = long(packets[i].size());
        op.b_o_s = i == 0;
        op.packetno = ogg_int64_t(i);
        ogg_stream_packetin(&stream, &op);
    }
    ogg_page page;
    uint32_t sequence = 0;
    while (ogg_stream_flush(&stream, &page)) {
        emit(page);
        ++sequence;
    }
    ogg_stream_clear(&stream);
    // The audio pages as they were, renumbered.
    for (size_t i = headers[2].second + 1; i < pages.size(); ++i) {
        vektest::ByteImage image;
        image.Raw(file.subspan(pages[i].offset, pages[i].size));
        std::vector<uint8_t>& bytes = image.bytes;
        if (pages[i].serial == pages.front().serial) {
            image.SetLe32(18, sequence++);
            ogg_page copy{};
            copy.header = bytes.data();
            copy.header_len = long(27 + pages[i].lacing.size());
            copy.body = bytes.data() + copy.header_len;
            copy.body_len = long(bytes.size()) - copy.header_len;
            ogg_page_checksum_set(&copy);
        }
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

std::vector<uint8_t> WithShiftedGranules(std::span<const uint8_t> file, int64_t delta)
{
    std::vector<uint8_t> out(file.begin(), file.end());
    const std::vector<Page> pages = Pages(file);
    const auto headers = PacketPages(pages, 3);
    if (headers.size() < 3) return {};
    for (size_t i = headers[2].second + 1; i < pages.size() && pages[i].serial == pages.front().serial; ++i) {
        uint8_t* head = out.data() + pages[i].offset;
        if (pages[i].granule == -1) continue;
        const uint64_t granule = uint64_t(pages[i].granule + delta);
        for (int b = 0; b < 8; ++b)
            head[6 + b] = uint8_t(granule >> (8 * b));
        ogg_page page{};
        page.header = head;
        page.header_len = long(27 + pages[i].lacing.size());
        page.body = head + page.header_len;
        page.body_len = long(pages[i].size) - page.header_len;
        ogg_page_checksum_set(&page);
    }
    return out;
}

void Put(vek::Bstr& field, std::u16string_view text) { ASSERT_EQ(field.Assign(text), S_OK); }

std::u16string Text(const vek::Bstr& field) { return std::u16string(field.View()); }

std::string Utf8(std::u16string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size()) c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | c >> 6);
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | c >> 12);
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | c >> 18);
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace vorbistest
