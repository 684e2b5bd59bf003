// The WMA tag component driven by name through IDispatch, as the tag object
// drives it: fields and markers that ffmpeg wrote, saves read back by
// ffprobe with the audio packets unchanged, and failures that leave the
// file alone.
#include "wma/wma_support.h"

#include "support/run_tool.h"

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>

namespace wmatest {
namespace {

namespace fs = std::filesystem;

// The twelve fields: property name and ffprobe's name of the tag written.
struct Field {
    const char16_t* property;
    const char* probeKey;
    // Numeric fields are set as integers and compared with fixed digits in the save test; the
    // others are looked up in its table of texts.
    bool number;
};
// Some tags appear in ffprobe under its generic names, others under their WM/ names. A text field
// added here also needs an entry in the save test's texts, because the lookup there throws on a
// missing key.
constexpr Field kFields[] = {
    {u"Album", "album", false},       {u"Artist", "artist", false},
    {u"Comments", "comment", false},  {u"Copyright", "copyright", false},
    {u"Genre", "genre", false},       {u"Title", "title", false},
    {u"Year", "WM/Year", true},       {u"URL", "WM/URL", false},
    {u"Track", "track", true},        {u"EncodedBy", "encoded_by", false},
    {u"Composer", "composer", false}, {u"OriginalArtist", "WM/OriginalArtist", false},
};

// ffmpeg's checksum of the audio packets, copied unchanged.
std::string AudioPacketsMd5(const std::string& path)
{
    // Copies the packets without decoding and writes their MD5 to standard output. Tags and
    // chapters don't enter the sum, so it stays equal across a save that touches only those.
    const vektest::ToolRun run = vektest::RunTool(
        {"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:a", "-c", "copy", "-f", "md5", "-"});
    EXPECT_TRUE(run.Succeeded()) << run.err;
    return run.out;
}

// Keeps the lines that start with "TAG:" and splits them at the first equals sign, so a value may
// contain more of them. "TAG:title=New Title" becomes the key "title" with the value "New Title".
std::map<std::string, std::string> ProbeTags(const std::string& path)
{
    const vektest::ToolRun run = vektest::RunTool(
        {"ffprobe", "-v", "error", "-show_entries", "format_tags", "-of", "default=noprint_wrappers=1", path});
    EXPECT_TRUE(run.Succeeded()) << run.err;
    std::map<std::string, std::string> tags;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        const size_t equals = line.find('=');
        if (line.rfind("TAG:", 0) == 0 && equals != std::string::npos)
            tags[line.substr(4, equals - 4)] = line.substr(equals + 1);
    }
    return tags;
}

// Chapter starts (ms) and titles as ffprobe reads them.
std::vector<std::pair<int64_t, std::string>> ProbeChapters(const std::string& path)
{
    const vektest::ToolRun run = vektest::RunTool(
        {"ffprobe", "-v", "error", "-show_entries", "chapter=start_time:chapter_tags=title", "-of", "csv=p=0", path});
    EXPECT_TRUE(run.Succeeded()) << run.err;
    std::vector<std::pair<int64_t, std::string>> chapters;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        const size_t comma = line.find(',');
        // A line without a comma has no title column and is left out.
        if (comma == std::string::npos) continue;
        // Starts are printed in seconds, so "0.700000,Verse one" becomes 700 and "Verse one".
        // Rounding, rather than cutting off, absorbs a product that lands just under a whole
        // millisecond. Further commas stay in the title.
        chapters.emplace_back(std::llround(std::stod(line.substr(0, comma)) * 1000), line.substr(comma + 1));
    }
    return chapters;
}

// The defaulted comparison lets whole marker lists be checked with one EXPECT_EQ, order included.
struct MarkerSeen {
    std::string label;
    int64_t time;
    bool operator==(const MarkerSeen&) const = default;
};

// Markers are numbered from 1, and label and time are read from whichever one is current. Reading
// the list therefore moves the selection and leaves it on the last marker, so a test that cares
// about the current marker must check it before calling this.
std::vector<MarkerSeen> MarkersOf(IDispatch* tags)
{
    std::vector<MarkerSeen> markers;
    const int64_t count = GetNumber(tags, u"GetMarkerCount");
    for (int64_t i = 1; i <= count; ++i) {
        EXPECT_EQ(CallMethod(tags, u"SelectMarkerNumber", {vektest::I4(int32_t(i))}), S_OK);
        markers.push_back({GetText(tags, u"GetMarkerLabel"), GetNumber(tags, u"GetMarkerTime")});
    }
    return markers;
}

// The time is in milliseconds, the same unit ProbeChapters returns. The label's string has to
// outlive the call, hence the local object.
HRESULT AddMarker(IDispatch* tags, const std::string& label, int32_t time)
{
    Text text(label);
    return CallMethod(tags, u"AddMarkerAt", {text.v, vektest::I4(time)});
}

class WmaTagsTest : public WmaTest {
protected:
    // A copy of an ffmpeg-made file with every field and three chapters.
    std::string TaggedCopy(const std::string& name)
    {
        // The time base of 1/1000 makes the chapter numbers milliseconds, so START=700 is later
        // expected as a marker at 700.
        const std::string meta = vektest::ProgramScratch("wmatest").Path("chapters.txt");
        vektest::WriteFileText(meta, ";FFMETADATA1\n"
                                     "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=700\ntitle=Intro\n"
                                     "[CHAPTER]\nTIMEBASE=1/1000\nSTART=700\nEND=1500\ntitle=Verse one\n"
                                     "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1500\nEND=2000\ntitle=Outro\n");
        // The tone is input 0 and the chapter file input 1, which is why audio is mapped from 0
        // and chapters from 1. The fixed name "tagged" serves as the cache key, so the tests of
        // one program run share a single encoding; another set of tags would need another name.
        const std::string source = MakeWma({"wmav2", 44100, 2, "128k", 2.0},
                                           {"-i",
                                            meta,
                                            "-map",
                                            "0",
                                            "-map_chapters",
                                            "1",
                                            "-metadata",
                                            "title=First Title",
                                            "-metadata",
                                            "artist=An Artist",
                                            "-metadata",
                                            "album=The Album",
                                            "-metadata",
                                            "comment=A comment",
                                            "-metadata",
                                            "copyright=(c) Someone",
                                            "-metadata",
                                            "genre=Jazz",
                                            "-metadata",
                                            "WM/Year=1998",
                                            "-metadata",
                                            "WM/URL=http://example.org/x",
                                            "-metadata",
                                            "track=7",
                                            "-metadata",
                                            "encoded_by=An Encoder",
                                            "-metadata",
                                            "composer=A Composer",
                                            "-metadata",
                                            "WM/OriginalArtist=First Artist"},
                                           "tagged");
        const std::string path = scratch_.Path(name);
        // Tests save over the file they get, so each works on a copy and the cached source keeps
        // its original tags.
        fs::copy_file(source, path, fs::copy_options::overwrite_existing);
        return path;
    }
};

TEST_F(WmaTagsTest, LoadsTheFieldsMarkersAndDescriptionFfmpegWrote)
{
    VEKTEST_SKIP_WITHOUT("ffmpeg");
    const std::string path = TaggedCopy("load.wma");
    auto tags = NewTags();
    ASSERT_EQ(CallWithPath(tags.Get(), u"LoadFile", path), S_OK);
    // Year and Track are missing here because they come back as numbers and are checked separately
    // below.
    const std::map<std::u16string, std::string> expected = {{u"Album", "The Album"},
                                                            {u"Artist", "An Artist"},
                                                            {u"Comments", "A comment"},
                                                            {u"Copyright", "(c) Someone"},
                                                            {u"Genre", "Jazz"},
                                                            {u"Title", "First Title"},
                                                            {u"URL", "http://example.org/x"},
                                                            {u"EncodedBy", "An Encoder"},
                                                            {u"Composer", "A Composer"},
                                                            {u"OriginalArtist", "First Artist"}};
    for (const auto& [property, value] : expected)
        EXPECT_EQ(GetText(tags.Get(), property.c_str()), value);
    EXPECT_EQ(GetNumber(tags.Get(), u"Year"), 1998);
    EXPECT_EQ(GetNumber(tags.Get(), u"Track"), 7);
    // Each chapter becomes one marker at its start; the end times don't show up.
    EXPECT_EQ(MarkersOf(tags.Get()), (std::vector<MarkerSeen>{{"Intro", 0}, {"Verse one", 700}, {"Outro", 1500}}));

    auto info = InfoOf(tags.Get(), u"GetDescription");
    EXPECT_EQ(GetNumber(info.Get(), u"SampleRate"), 44100);
    EXPECT_EQ(GetNumber(info.Get(), u"Channels"), 2);
    // The description gives kilobits per second, whereas the encoder was asked for 128k bits.
    EXPECT_EQ(GetNumber(info.Get(), u"Bitrate"), 128);
    // 0x161 is the wave format tag of WMA version 2, matching the wmav2 encoder.
    EXPECT_EQ(GetNumber(info.Get(), u"FormatTag"), 0x161);
    EXPECT_EQ(GetNumber(info.Get(), u"SampleSize"), 16);
    // The length only has to be near two seconds, since the codec works in whole frames: 88200
    // samples, give or take 2205.
    EXPECT_NEAR(double(GetNumber(info.Get(), u"Samples")), 2.0 * 44100, 0.05 * 44100);
    // After this call the sample count is expected as a 32-bit integer. The description is fetched
    // anew, and the property is read with a raw call because GetNumber accepts several types and
    // would hide which one came back.
    ASSERT_EQ(CallMethod(tags.Get(), u"SetRangeMode", {vektest::I4(1)}), S_OK);
    Var samples;
    ASSERT_EQ(
        vektest::Call(InfoOf(tags.Get(), u"GetDescription").Get(), u"Samples", DISPATCH_PROPERTYGET, {}, &samples.v),
        S_OK);
    EXPECT_EQ(samples.v.vt, VT_I4);
}

TEST_F(WmaTagsTest, SavesFieldsAndMarkersWithTheAudioPacketsUnchanged)
{
    VEKTEST_SKIP_WITHOUT("ffprobe");
    const std::string path = TaggedCopy("save.wma");
    // An unusual mode is set before the save so that the check afterwards notices if saving loses
    // the file's permissions.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    // Has to be taken before SaveFile, as the save goes to the same path.
    const std::string audioBefore = AudioPacketsMd5(path);
    auto tags = NewTags();
    ASSERT_EQ(CallWithPath(tags.Get(), u"LoadFile", path), S_OK);

    // New texts (beyond ASCII), one field cleared, new numbers.
    const std::map<std::u16string, std::string> texts = {{u"Album", "Grüße aus Köln"},
                                                         {u"Artist", "Ünïcode ✓ Artist"},
                                                         {u"Comments", ""},
                                                         {u"Copyright", "(p) Other"},
                                                         {u"Genre", "Blues"},
                                                         {u"Title", "New Title"},
                                                         {u"URL", "http://example.org/new"},
                                                         {u"EncodedBy", "Vek"},
                                                         {u"Composer", "Someone Else"},
                                                         {u"OriginalArtist", "Earlier Artist"}};
    for (const auto& [property, value] : texts)
        ASSERT_EQ(PutText(tags.Get(), property.c_str(), value), S_OK);
    ASSERT_EQ(PutLong(tags.Get(), u"Year", 2024), S_OK);
    ASSERT_EQ(PutLong(tags.Get(), u"Track", 12), S_OK);

    // The tag object's way of replacing markers: select 1..N and remove
    // (the selection is limited to the count), then add in its own order.
    const int64_t count = GetNumber(tags.Get(), u"GetMarkerCount");
    ASSERT_EQ(count, 3);
    // The count shrinks while the number grows. With three markers, 1 removes the first, 2 removes
    // the last of the remaining two, and 3 is limited to 1 and removes the one left. Without that
    // limit the last round would select nothing.
    for (int32_t i = 1; i <= count; ++i) {
        ASSERT_EQ(CallMethod(tags.Get(), u"SelectMarkerNumber", {vektest::I4(i)}), S_OK);
        ASSERT_EQ(CallMethod(tags.Get(), u"RemoveCurrentMarker", {}), S_OK);
    }
    EXPECT_EQ(GetNumber(tags.Get(), u"GetMarkerCount"), 0);
    ASSERT_EQ(AddMarker(tags.Get(), "Start", 0), S_OK);
    ASSERT_EQ(AddMarker(tags.Get(), "Middle ✓", 1000), S_OK);
    ASSERT_EQ(AddMarker(tags.Get(), "Late", 1800), S_OK);
    ASSERT_EQ(CallWithPath(tags.Get(), u"SaveFile", path), S_OK);

    // Equal sums show that only the header data changed, not the encoded audio.
    EXPECT_EQ(AudioPacketsMd5(path), audioBefore);
    const std::map<std::string, std::string> probed = ProbeTags(path);
    for (const Field& field : kFields) {
        SCOPED_TRACE(field.probeKey);
        const auto found = probed.find(field.probeKey);
        if (field.number) {
            ASSERT_NE(found, probed.end());
            // Track is the only other numeric field, so anything but Year is expected to be 12.
            EXPECT_EQ(found->second, field.property == std::u16string(u"Year") ? "2024" : "12");
            continue;
        }
        const std::string value = texts.at(field.property);
        if (value.empty()) {
            // Clearing a text must remove the tag altogether; a tag that is present but empty
            // fails here.
            EXPECT_EQ(found, probed.end()) << "a cleared field is still there";
        } else if (found == probed.end()) {
            ADD_FAILURE() << "missing";
        } else {
            // Reached only when the tag was found, so a missing one is reported above without
            // dereferencing the end iterator, and the loop goes on to the remaining fields.
            EXPECT_EQ(found->second, value);
        }
    }
    EXPECT_EQ(ProbeChapters(path),
              (std::vector<std::pair<int64_t, std::string>>{{0, "Start"}, {1000, "Middle ✓"}, {1800, "Late"}}));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // Nothing left beside the file.
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch_.Folder()), fs::directory_iterator()), 1);

    // A second object is used so that the values must come from the file and not from what the
    // first one still holds in memory.
    auto again = NewTags();
    ASSERT_EQ(CallWithPath(again.Get(), u"LoadFile", path), S_OK);
    for (const auto& [property, value] : texts)
        EXPECT_EQ(GetText(again.Get(), property.c_str()), value);
    EXPECT_EQ(GetNumber(again.Get(), u"Year"), 2024);
    EXPECT_EQ(GetNumber(again.Get(), u"Track"), 12);
    EXPECT_EQ(MarkersOf(again.Get()), (std::vector<MarkerSeen>{{"Start", 0}, {"Middle ✓", 1000}, {"Late", 1800}}));
}

// Works on an object that has loaded nothing, so it needs neither ffmpeg nor a file. It covers the
// empty list, selections outside the range and the selection after a removal.
TEST_F(WmaTagsTest, MarkerSelectionStaysWithinTheList)
{
    auto tags = NewTags();
    EXPECT_EQ(GetNumber(tags.Get(), u"GetMarkerCount"), 0);
    // Removing from an empty list succeeds and does nothing, and the current marker then reads as
    // an empty label at time 0.
    EXPECT_EQ(CallMethod(tags.Get(), u"RemoveCurrentMarker", {}), S_OK);
    EXPECT_EQ(GetText(tags.Get(), u"GetMarkerLabel"), "");
    EXPECT_EQ(GetNumber(tags.Get(), u"GetMarkerTime"), 0);
    ASSERT_EQ(AddMarker(tags.Get(), "b", 500), S_OK);
    ASSERT_EQ(AddMarker(tags.Get(), "a", 100), S_OK);
    // A negative time is accepted but stored as 0, as the checks below expect.
    ASSERT_EQ(AddMarker(tags.Get(), "neg", -20), S_OK);
    // Added markers keep their order; the last added is current.
    EXPECT_EQ(GetText(tags.Get(), u"GetMarkerLabel"), "neg");
    EXPECT_EQ(GetNumber(tags.Get(), u"GetMarkerTime"), 0);
    // Out-of-range numbers go to the nearest end: 0 and -7 pick the first marker, 99 the third and
    // last. The list order is b, a, neg, the order of adding and not of time.
    const struct {
        int32_t select;
        const char* label;
    } selections[] = {{0, "b"}, {-7, "b"}, {2, "a"}, {99, "neg"}};
    for (const auto& s : selections) {
        ASSERT_EQ(CallMethod(tags.Get(), u"SelectMarkerNumber", {vektest::I4(s.select)}), S_OK);
        EXPECT_EQ(GetText(tags.Get(), u"GetMarkerLabel"), s.label) << s.select;
    }
    ASSERT_EQ(CallMethod(tags.Get(), u"SelectMarkerNumber", {vektest::I4(1)}), S_OK);
    ASSERT_EQ(CallMethod(tags.Get(), u"RemoveCurrentMarker", {}), S_OK);
    // With the first marker gone, the one that followed it is current. This is checked before
    // MarkersOf, which moves the selection itself.
    EXPECT_EQ(GetText(tags.Get(), u"GetMarkerLabel"), "a");
    EXPECT_EQ(MarkersOf(tags.Get()), (std::vector<MarkerSeen>{{"a", 100}, {"neg", 0}}));
}

TEST_F(WmaTagsTest, DamagedFilesFailToLoadAndSavesLeaveFilesAlone)
{
    VEKTEST_SKIP_WITHOUT("ffmpeg");
    // The intact bytes serve only as the source of the truncated case; the copy on disk still
    // counts in the folder check at the end.
    const Bytes good = vektest::ReadFileBytes(TaggedCopy("good.wma"));
    Bytes noise(5000, 0x5A);
    // The bytes are kept beside the name so that the file can be compared with them after the
    // failed save.
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {{"empty", {}}, {"noise", noise}, {"cut_header", Bytes(good.begin(), good.begin() + 300)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = scratch_.Path(std::string(c.name) + ".wma");
        ASSERT_TRUE(vektest::WriteFileBytes(path, c.bytes));
        auto tags = NewTags();
        // Clears any earlier error information, so the report taken below belongs to this
        // LoadFile.
        vektest::ClearError();
        // Unreadable contents have their own code, distinct from the one expected for a missing
        // file further down.
        EXPECT_EQ(CallWithPath(tags.Get(), u"LoadFile", path), HRESULT(0x80040B01L));
        const vektest::ErrorReport report = vektest::TakeError();
        EXPECT_TRUE(report.present);
        EXPECT_EQ(report.source, u"VekWma.WmaTags.1");
        EXPECT_FALSE(report.description.empty());
        // A save over such a file fails and changes nothing.
        ASSERT_EQ(PutText(tags.Get(), u"Title", "x"), S_OK);
        // Only failure is required here, not a particular code; the unchanged bytes are what the
        // next check is about.
        EXPECT_TRUE(FAILED(CallWithPath(tags.Get(), u"SaveFile", path)));
        EXPECT_EQ(vektest::ReadFileBytes(path), c.bytes);
    }
    auto tags = NewTags();
    EXPECT_EQ(CallWithPath(tags.Get(), u"LoadFile", scratch_.Path("missing.wma")), HRESULT(0x80040B02L));
    // Saving needs an existing file: it must fail and, as the next check shows, must not create
    // one.
    EXPECT_TRUE(FAILED(CallWithPath(tags.Get(), u"SaveFile", scratch_.Path("missing.wma"))));
    EXPECT_FALSE(fs::exists(scratch_.File("missing.wma")));
    // Only the files written here: no temporary file stayed behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch_.Folder()), fs::directory_iterator()), 4);
}

}  // namespace
}  // namespace wmatest
