#include "id3_support.h"

#include "metadata/tag_text.h"

#include <algorithm>
#include <filesystem>

namespace id3test {

namespace fs = std::filesystem;

namespace {

// Prints the tag's frames as one JSON object (see MutagenFrames).
constexpr const char* kReadScript = R"(
import sys, json
from mutagen.id3 import ID3, ID3NoHeaderError
try:
    tag = ID3(sys.argv[1], translate=False)
except ID3NoHeaderError:
    print("{}")
    sys.exit(0)
out = {"version": "%d.%d" % (tag.version[0], tag.version[1])}
for frame in tag.values():
    fid = frame.FrameID
    if fid == "WXXX":
        out["WXXX:" + frame.desc] = frame.url
    elif fid == "APIC":
        out["APIC:" + frame.desc] = "%s|%d|%s" % (frame.mime, frame.type, frame.data.hex())
    elif fid == "PRIV":
        out["PRIV:" + frame.owner] = frame.data.hex()
    elif fid in ("COMM", "USLT", "TXXX"):
        out[fid + ":" + frame.desc] = str(frame.text[0]) if frame.text else ""
    elif hasattr(frame, "text"):
        out[fid] = str(frame.text[0]) if frame.text else ""
print(json.dumps(out))
)";

// Writes a new tag from the frame descriptions (see MutagenWrite).
constexpr const char* kWriteScript = R"(
import sys, json
from mutagen.id3 import ID3, Frames
tag = ID3()
for item in json.loads(sys.argv[3]):
    fid, enc = item[0], item[1]
    kind = Frames[fid]
    if fid in ("COMM", "USLT"):
        frame = kind(encoding=enc, lang=item[2], desc=item[3], text=item[4])
    elif fid == "WXXX":
        frame = kind(encoding=enc, desc=item[2], url=item[3])
    elif fid == "TXXX":
        frame = kind(encoding=enc, desc=item[2], text=item[3])
    elif fid == "APIC":
        frame = kind(encoding=enc, mime=item[2], type=item[3], desc=item[4], data=bytes.fromhex(item[5]))
    elif fid.startswith("W"):
        frame = kind(url=item[2])
    else:
        frame = kind(encoding=enc, text=item[2])
    tag.add(frame)
tag.save(sys.argv[1], v2_version=int(sys.argv[2]), v1=1, padding=lambda info: 200)
)";

void PutSyncsafe(vektest::ByteImage& image, uint32_t value)
{
    for (int shift = 21; shift >= 0; shift -= 7)
        image.U8(uint8_t((value >> shift) & 0x7F));
}

// Frame id (taken as it is, nonsense included), size, flags, content.
Bytes FrameWith(std::string_view id, const Bytes& content, uint16_t flags, bool syncsafe)
{
    vektest::ByteImage frame;
    frame.Raw(id);
    if (syncsafe)
        PutSyncsafe(frame, uint32_t(content.size()));
    else
        frame.Be32(uint32_t(content.size()));
    return frame.Be16(flags).Raw(content).bytes;
}

std::optional<nlohmann::json> JsonOf(const std::vector<std::string>& args)
{
    const vektest::ToolRun run = RunTool(args);
    if (!run.Succeeded()) return std::nullopt;
    nlohmann::json parsed = nlohmann::json::parse(run.out, nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

// The folder of the files made once per program.
const ScratchDir& Scratch() { return vektest::ProgramScratch("vek-metadata-tests"); }

}  // namespace

std::string CopyTo(const std::string& from, const ScratchDir& folder, const std::string& name)
{
    const std::string path = folder.Path(name);
    fs::copy_file(from, path, fs::copy_options::overwrite_existing);
    return path;
}

bool HaveMutagen()
{
    static const bool have = RunTool({kPython, "-c", "import mutagen.id3"}).Succeeded();
    return have;
}

std::string PlainMp3()
{
    static const std::string path = [] {
        const std::string out = Scratch().Path("plain.mp3");
        std::vector<std::string> command =
            vektest::SplitWords("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:duration=1 -ac 2 -c:a "
                                "libmp3lame -b:a 128k -map_metadata -1 -id3v2_version 0 -write_id3v1 0 -fflags "
                                "+bitexact -flags:a +bitexact");
        command.push_back(out);
        const bool made = HaveTool("ffmpeg") && RunTool(command).Succeeded();
        return made ? out : std::string();
    }();
    return path;
}

std::string PlainWav()
{
    static const std::string path = [] {
        const std::string out = Scratch().Path("plain.wav");
        const bool made = !PlainMp3().empty() &&
                          RunTool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", PlainMp3(), out}).Succeeded();
        return made ? out : std::string();
    }();
    return path;
}

// ---------------------------------------------------------------- images

Bytes Ascii(std::string_view text) { return vektest::ByteImage().Raw(text).bytes; }

Bytes Cat(std::initializer_list<Bytes> parts)
{
    vektest::ByteImage image;
    for (const Bytes& part : parts)
        image.Raw(part);
    return image.bytes;
}

Bytes Frame23(std::string_view id, const Bytes& content, uint16_t flags)
{
    return FrameWith(id, content, flags, false);
}
Bytes Frame24(std::string_view id, const Bytes& content, uint16_t flags) { return FrameWith(id, content, flags, true); }

Bytes Tag(uint8_t major, const Bytes& frames, uint8_t flags, size_t padding)
{
    vektest::ByteImage tag;
    tag.Raw("ID3").U8(major).U8(0).U8(flags);
    PutSyncsafe(tag, uint32_t(frames.size() + padding));
    return tag.Raw(frames).Fill(padding, 0).bytes;
}

size_t TagLength(const Bytes& bytes)
{
    if (bytes.size() < 10 || bytes[0] != 'I' || bytes[1] != 'D' || bytes[2] != '3') return 0;
    size_t size = 0;
    for (int i = 6; i < 10; ++i)
        size = size << 7 | (bytes[i] & 0x7F);
    const bool footer = bytes[3] == 4 && (bytes[5] & 0x10);
    return 10 + size + (footer ? 10 : 0);
}

Bytes AfterTag(const Bytes& file)
{
    return Bytes(file.begin() + std::ptrdiff_t(std::min(TagLength(file), file.size())), file.end());
}

// ---------------------------------------------------------------- records

void PrintTo(const Fields& f, std::ostream* out)
{
    *out << "{title \"" << Utf8(f.title) << "\", artist \"" << Utf8(f.artist) << "\", album \"" << Utf8(f.album)
         << "\", comments \"" << Utf8(f.comments) << "\", genre \"" << Utf8(f.genre) << "\", composer \""
         << Utf8(f.composer) << "\", url \"" << Utf8(f.url) << "\", encodedBy \"" << Utf8(f.encodedBy)
         << "\", copyright \"" << Utf8(f.copyright) << "\", originalArtist \"" << Utf8(f.originalArtist) << "\", year "
         << f.year << ", track " << f.track << "}";
}

Fields FieldsOf(const vek::TagRecord& t)
{
    const auto text = [](const vek::Bstr& b) { return std::u16string(b.View()); };
    return {text(t.Copyright), text(t.Title),          text(t.Artist), text(t.Album),
            text(t.Comments),  text(t.Composer),       text(t.URL),    text(t.EncodedBy),
            text(t.Genre),     text(t.OriginalArtist), t.Year,         t.Track};
}

void Fill(vek::TagRecord& t, const Fields& f)
{
    t.Copyright.Assign(f.copyright);
    t.Title.Assign(f.title);
    t.Artist.Assign(f.artist);
    t.Album.Assign(f.album);
    t.Comments.Assign(f.comments);
    t.Composer.Assign(f.composer);
    t.URL.Assign(f.url);
    t.EncodedBy.Assign(f.encodedBy);
    t.Genre.Assign(f.genre);
    t.OriginalArtist.Assign(f.originalArtist);
    t.Year = f.year;
    t.Track = f.track;
}

vek::TagRecord EmptyRecord()
{
    vek::TagRecord tags;
    tags.Reset();
    return tags;
}

std::string Utf8(std::u16string_view text) { return vek::ToUtf8(text); }
std::u16string Utf16(std::string_view utf8) { return vek::FromUtf8(utf8).value_or(u"<not UTF-8>"); }

// ---------------------------------------------------------------- tools

std::optional<std::map<std::string, std::string>> MutagenFrames(const std::string& path)
{
    const std::optional<nlohmann::json> parsed = JsonOf({kPython, "-c", kReadScript, path});
    if (!parsed || !parsed->is_object()) return std::nullopt;
    std::map<std::string, std::string> frames;
    for (const auto& [key, value] : parsed->items())
        frames[key] = value.get<std::string>();
    return frames;
}

bool MutagenWrite(const std::string& path, int major, const nlohmann::json& frames)
{
    return RunTool({kPython, "-c", kWriteScript, path, std::to_string(major), frames.dump()}).Succeeded();
}

std::optional<std::map<std::string, std::string>> FfprobeTags(const std::string& path)
{
    const std::optional<nlohmann::json> parsed =
        JsonOf({"ffprobe", "-v", "error", "-show_entries", "format_tags", "-of", "json", path});
    if (!parsed) return std::nullopt;
    std::map<std::string, std::string> tags;
    const auto format = parsed->find("format");
    if (format == parsed->end() || !format->contains("tags")) return tags;
    for (const auto& [key, value] : (*format)["tags"].items())
        tags[key] = value.get<std::string>();
    return tags;
}

}  // namespace id3test
