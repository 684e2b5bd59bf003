#include "vorbis_support.h"

#include <gtest/gtest.h>
#include <ogg/ogg.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

extern char** environ;

namespace vorbistest {

namespace fs = std::filesystem;

namespace {

struct ScratchFolder {
    std::string path;
    pid_t owner = getpid();
    ScratchFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "vekvorbis-XXXXXX").string();
        if (mkdtemp(pattern.data())) path = pattern;
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        if (!path.empty() && getpid() == owner) fs::remove_all(path, ignored);
    }
};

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
    return Scratch() + "/" + stem + "-" + std::to_string(++counter);
}

uint32_t Le32(const uint8_t* at)
{
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

}  // namespace

const std::string& Scratch()
{
    static const ScratchFolder folder;
    return folder.path;
}

int Run(const std::vector<std::string>& args, const std::string& output, const std::string& errors)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string target = output.empty() ? "/dev/null" : output;
    posix_spawn_file_actions_addopen(&actions, 1, target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string errorTarget = errors.empty() ? "/dev/null" : errors;
    posix_spawn_file_actions_addopen(&actions, 2, errorTarget.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (std::string& arg : copy)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool Have(const std::string& program) { return Run({"sh", "-c", "command -v " + program}) == 0; }

std::optional<std::string> OutputOf(const std::vector<std::string>& args)
{
    const std::string out = Temporary("output");
    if (Run(args, out) != 0) return std::nullopt;
    std::ifstream in(out, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Made(const std::string& name, const std::string& recipe)
{
    static std::map<std::string, std::string> made;
    if (auto it = made.find(name); it != made.end()) return it->second;
    const std::string path = Scratch() + "/" + name;
    std::string command = recipe;
    for (size_t at = command.find("OUT"); at != std::string::npos; at = command.find("OUT", at + path.size() + 2))
        command.replace(at, 3, "'" + path + "'");
    if (Run({"sh", "-c", command}) != 0 || !fs::exists(path)) {
        ADD_FAILURE() << "making " << name << " failed: " << command;
        return "";
    }
    made[name] = path;
    return path;
}

std::string CopyOf(const std::string& source, const std::string& name)
{
    const std::string path = Scratch() + "/" + name;
    std::error_code error;
    fs::copy_file(source, path, fs::copy_options::overwrite_existing, error);
    EXPECT_FALSE(error) << "copying " << source;
    return path;
}

std::string Encoded(const std::string& name, const std::string& oggencArgs)
{
    return Made(name, "sox -n -r 44100 -c 2 -b 16 -e signed -t wav - synth 2 sine 440 sine 660 | oggenc -Q " +
                          oggencArgs + " -o OUT -");
}

std::vector<uint8_t> FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string WriteFile(const std::string& name, std::span<const uint8_t> bytes)
{
    const std::string path = Scratch() + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

std::string WriteFile(const std::string& name, const std::string& text)
{
    return WriteFile(name, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

std::vector<std::string> ScratchNames()
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Scratch()))
        names.push_back(entry.path().filename().string());
    return names;
}

std::vector<std::string> ListedComments(const std::string& path)
{
    const std::optional<std::string> listed = OutputOf({"vorbiscomment", "-l", "-R", path});
    EXPECT_TRUE(listed) << "vorbiscomment -l " << path;
    return listed ? Lines(*listed) : std::vector<std::string>();
}

std::vector<std::string> ProbedTags(const std::string& path)
{
    const std::optional<std::string> probed = OutputOf({"ffprobe", "-v", "error", "-select_streams", "a:0",
                                                        "-show_entries", "stream_tags", "-of", "default=nw=1", path});
    EXPECT_TRUE(probed) << "ffprobe " << path;
    std::vector<std::string> tags;
    if (!probed) return tags;
    for (const std::string& line : Lines(*probed))
        if (line.rfind("TAG:", 0) == 0) tags.push_back(line.substr(4));
    return tags;
}

bool OggInfoClean(const std::string& path, std::string* report)
{
    const std::string out = Temporary("ogginfo");
    const int status = Run({"ogginfo", path}, out, out + ".err");
    std::ifstream in(out, std::ios::binary), errors(out + ".err", std::ios::binary);
    *report = std::string(std::istreambuf_iterator<char>(in), {});
    report->append(std::istreambuf_iterator<char>(errors), {});
    return status == 0 && report->find("WARNING") == std::string::npos && report->find("ERROR") == std::string::npos;
}

std::string OggInfoVendor(const std::string& path)
{
    std::string report;
    OggInfoClean(path, &report);
    for (const std::string& line : Lines(report))
        if (line.rfind("Vendor: ", 0) == 0) return line.substr(8);
    return {};
}

std::vector<uint8_t> OggdecPcm(const std::string& path)
{
    const std::string out = Temporary("oggdec") + ".raw";
    EXPECT_EQ(Run({"oggdec", "-Q", "-R", "-o", out, path}), 0) << "oggdec " << path;
    return FileBytes(out);
}

std::vector<uint8_t> FfmpegPcm(const std::string& path)
{
    const std::string out = Temporary("ffmpeg") + ".raw";
    EXPECT_EQ(Run({"ffmpeg", "-v", "error", "-y", "-i", path, "-map", "0:a:0", "-f", "s16le", out}), 0)
        << "ffmpeg " << path;
    return FileBytes(out);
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
        page.granule = int64_t(uint64_t(Le32(head + 6)) | uint64_t(Le32(head + 10)) << 32);
        page.serial = Le32(head + 14);
        page.sequence = Le32(head + 18);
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
        std::vector<uint8_t> bytes(file.begin() + ptrdiff_t(pages[i].offset),
                                   file.begin() + ptrdiff_t(pages[i].offset + pages[i].size));
        if (pages[i].serial == pages.front().serial) {
            for (int b = 0; b < 4; ++b)
                bytes[18 + size_t(b)] = uint8_t(sequence >> (8 * b));
            ++sequence;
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
