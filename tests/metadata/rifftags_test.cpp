// RIFF INFO tags and markers of real files: files from ffmpeg, libsndfile
// and Python's wave module (with cue and adtl chunks built by hand: none of
// these tools writes labels) read by ReadRiffTags; files WriteRiffTags wrote
// read back by ffprobe and by ReadRiffTags; the audio and the RIFF size
// after every write; saves that fail part way.
#include "metadata/rifftags.h"

#include "metadata/riffinfo.h"
#include "riffinfo_support.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace riffsupport;
using vek::Marker;
using vek::MarkerList;
using vek::TagRecord;

// Shared ground for the tests that work on real files: a folder per test, records and markers with
// known contents, and a list of a file's chunks in file order. The tests compare whole chunk lists
// and whole folder listings, so a helper that left an extra file or chunk behind would make them
// fail.
class RiffTagsTest : public ::testing::Test {
protected:
    // The running test's name becomes part of the folder's name, so two tests of this fixture do
    // not share a folder. googletest sets current_test_info before it constructs the fixture,
    // which is why it can be used this early.
    RiffTagsTest() : folder_(std::string("vek-riff-") + ::testing::UnitTest::GetInstance()->current_test_info()->name())
    {}

    // Start for records that are about to be filled or read into. Tests that leave fields alone
    // rely on Reset giving empty texts, as in the checks that an absent title reads back as u"".
    static TagRecord EmptyRecord()
    {
        TagRecord tags;
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and would not
        // compile in a function that returns a record.
        EXPECT_EQ(tags.Reset(), S_OK);
        return tags;
    }

    // Every field set, Title "Song Title", two markers.
    static TagRecord FullRecord()
    {
        TagRecord tags = EmptyRecord();
        SetText(tags.Title, u"Song Title");
        SetText(tags.Artist, u"The Artist");
        SetText(tags.Album, u"The Album");
        SetText(tags.Comments, u"A comment");
        SetText(tags.Copyright, u"(c) 2006 someone");
        SetText(tags.Composer, u"A Composer");
        SetText(tags.URL, u"http://example.org/");
        SetText(tags.EncodedBy, u"vek test");
        SetText(tags.Genre, u"Jazz");
        SetText(tags.OriginalArtist, u"First Artist");
        // Track and Year are numbers in the record but text in the file: ffprobe must later report
        // them as "3" and "2006".
        tags.Track = 3;
        tags.Year = 2006;
        return tags;
    }

    // Inserts the later marker first, so position order in a written file has to come from the
    // list or the writer and not from the order of insertion. The marker at 100 has to come out as
    // cue 1 and the one at 3000 as cue 2.
    static void AddMarkers(MarkerList& markers)
    {
        Marker late;
        late.position = 3000;
        late.length = 500;
        late.label = u"chorus";
        late.note = u"loud";
        late.text = u"region text";
        late.language = 9;
        late.country = 1;
        late.dialect = 1;
        late.codePage = 1252;
        markers.Insert(std::move(late));
        Marker early;
        // This marker has a label and nothing else, so one list covers both a marker with all its
        // texts and region values and one that leaves them at their defaults.
        early.position = 100;
        early.label = u"intro";
        markers.Insert(std::move(early));
    }

    // Writes a mono file at 8000 Hz and returns its path, or an empty string when Python could not
    // write it. Callers must test for the empty string before they use the path. The default 4000
    // frames give 8000 bytes of audio, two per frame.
    std::string PythonWave(const std::string& name, int frames = 4000)
    {
        const std::string path = folder_.Path(name);
        if (!WriteWithPythonWave(path, 8000, 1, frames)) return "";
        return path;
    }

    static void ExpectRiffSizeIsLengthMinus8(const std::string& path)
    {
        const Bytes file = ReadFileBytes(path);
        ASSERT_GE(file.size(), 12u);
        EXPECT_EQ(ReadLe32(file, 4), file.size() - 8) << path;
    }

    // Names the chunks in file order with a list's type joined to its id, so a LIST chunk of type
    // INFO becomes "LISTINFO" and one of type adtl "LISTadtl". Chunks that are no lists appear
    // under their plain id, including the trailing blank of "fmt " and "cue ".
    static std::vector<std::string> ChunkIds(const std::string& path)
    {
        std::vector<std::string> ids;
        for (const FoundChunk& chunk : WalkChunks(ReadFileBytes(path)))
            ids.push_back(chunk.id + chunk.listType);
        return ids;
    }

    // Holds the files a test makes. Some tests compare its complete listing after a save to show
    // that no temporary file stayed behind.
    ScratchDir folder_;
};

TEST_F(RiffTagsTest, ReadsTheInfoListFfmpegWritesBeforeTheData)
{
    VEKTEST_SKIP_WITHOUT("ffmpeg");
    const std::string path = folder_.Path("ffmpeg.wav");
    // The -nostdin option keeps ffmpeg from reading the test runner's input and -y lets it
    // overwrite without asking, so the run cannot wait for an answer.
    ASSERT_TRUE(RunTool({"ffmpeg",
                         "-nostdin",
                         "-v",
                         "error",
                         "-y",
                         "-f",
                         "lavfi",
                         "-i",
                         "sine=frequency=440:duration=0.2",
                         "-ac",
                         "1",
                         "-ar",
                         "8000",
                         "-metadata",
                         "title=Ffmpeg Title",
                         "-metadata",
                         "artist=Ffmpeg Artist",
                         "-metadata",
                         "comment=Ffmpeg note",
                         "-metadata",
                         "copyright=Ffmpeg copy",
                         "-metadata",
                         "genre=Blues",
                         "-metadata",
                         "date=1987",
                         path})
                    .Succeeded());
    // Checks the premise before the reader is tried: the INFO list really stands ahead of the
    // data. If ffmpeg placed it elsewhere, the test would stop here instead of passing without
    // covering that layout.
    ASSERT_EQ(ChunkIds(path), (std::vector<std::string>{"fmt ", "LISTINFO", "data"}));

    TagRecord tags = EmptyRecord();
    MarkerList markers;
    ASSERT_TRUE(vek::ReadRiffTags(path, tags, markers));
    // This layout keeps the album in INAM, which ffmpeg fills with the title.
    EXPECT_EQ(Text(tags.Album), u"Ffmpeg Title");
    // The title is kept in a DISP chunk, and this file has none, so the text given to ffmpeg as
    // its title must not turn up here as well.
    EXPECT_EQ(Text(tags.Title), u"");
    EXPECT_EQ(Text(tags.Artist), u"Ffmpeg Artist");
    EXPECT_EQ(Text(tags.Comments), u"Ffmpeg note");
    EXPECT_EQ(Text(tags.Copyright), u"Ffmpeg copy");
    EXPECT_EQ(Text(tags.Genre), u"Blues");
    EXPECT_EQ(tags.Year, 1987);
    // rfind with start position 0 can match at the very beginning or not at all, which makes this
    // a prefix test. What follows "Lavf" is ffmpeg's library version and differs between machines.
    EXPECT_EQ(Text(tags.EncodedBy).rfind(u"Lavf", 0), 0u);
    EXPECT_TRUE(markers.Empty());
}

TEST_F(RiffTagsTest, ReadsTheInfoListLibsndfileWritesAfterTheData)
{
    VEKTEST_SKIP_WITHOUT("sndfile-metadata-set");
    const std::string source = PythonWave("plain.wav");
    ASSERT_FALSE(source.empty()) << "python3 wave failed";
    const std::string path = folder_.Path("sndfile.wav");
    ASSERT_TRUE(
        RunTool({"sndfile-metadata-set", "--str-title", "Sf Title", "--str-artist", "Sf Artist", "--str-comment",
                 "Sf comment", "--str-copyright", "Sf copy", "--str-date", "1999", source, path})
            .Succeeded());
    // The premise of this test: the INFO list is the last chunk, so the reader has to walk past
    // the audio to find it.
    ASSERT_EQ(ChunkIds(path).back(), "LISTINFO");

    TagRecord tags = EmptyRecord();
    MarkerList markers;
    ASSERT_TRUE(vek::ReadRiffTags(path, tags, markers));
    EXPECT_EQ(Text(tags.Album), u"Sf Title");
    EXPECT_EQ(Text(tags.Artist), u"Sf Artist");
    EXPECT_EQ(Text(tags.Comments), u"Sf comment");
    EXPECT_EQ(Text(tags.Copyright), u"Sf copy");
    EXPECT_EQ(tags.Year, 1999);
}

// Python's wave module writes the audio; the cue and adtl chunks are built
// by hand, before the data in one file and after it in the others.
TEST_F(RiffTagsTest, ReadsHandBuiltMarkersBeforeOrAfterTheData)
{
    const std::string source = PythonWave("plain.wav");
    if (source.empty()) GTEST_SKIP() << "python3 with its wave module is needed";
    // The first value is the cue id this region belongs to. Id 2 is the second point in the cue
    // chunk below, the one at 40, so length 800, country 44, language 7, dialect 2 and code page
    // 1252 must all end up on that marker.
    LabelledText region{2, 800, 44, 7, 2, 1252, std::string("region"), 24};
    // The cue points stand out of order on purpose: id 1 lies at 2500 and id 2 at 40. Texts are
    // tied to a point by id, while the list is sorted by position, so the label for id 1 must come
    // out on the second marker and the note for id 2 on the first.
    const std::vector<Bytes> chunks = {
        Chunk("cue ", CuePayload({2500, 40})),
        List("adtl", {Chunk("labl", CueTextPayload(1, "late")), Chunk("note", CueTextPayload(2, "early note")),
                      Chunk("ltxt", LtxtPayload(region))}),
        Chunk("DISP", Concat({Bytes{1, 0, 0, 0}, Terminated("Display title")})),
    };
    // The labels apply to the markers however the chunks are ordered.
    const std::vector<Bytes> adtlFirst = {chunks[1], chunks[0], chunks[2]};
    // An unscoped enum, so that its value converts to a number and gives the three layouts the
    // file names song0.wav, song1.wav and song2.wav.
    enum Place { Before, After, AfterAdtlFirst };
    for (Place place : {Before, After, AfterAdtlFirst}) {
        const std::string path = folder_.Path("song" + std::to_string(int(place)) + ".wav");
        const Bytes original = ReadFileBytes(source);
        WriteFileBytes(path, place == Before ? InsertBeforeData(original, chunks)
                                             : Append(original, place == After ? chunks : adtlFirst));
        TagRecord tags = EmptyRecord();
        MarkerList markers;
        ASSERT_TRUE(vek::ReadRiffTags(path, tags, markers));
        EXPECT_EQ(Text(tags.Title), u"Display title");
        // Fatal, because the lines below index two elements and would read past the vector if
        // fewer markers came back.
        ASSERT_EQ(markers.Count(), 2);
        std::vector<Marker> got(markers.begin(), markers.end());
        EXPECT_EQ(got[0].position, 40u);
        EXPECT_EQ(got[0].note, u"early note");
        EXPECT_EQ(got[0].length, 800);
        EXPECT_EQ(got[0].country, 44);
        EXPECT_EQ(got[0].language, 7);
        EXPECT_EQ(got[0].dialect, 2);
        EXPECT_EQ(got[0].codePage, 1252);
        EXPECT_EQ(got[0].text, u"region");
        EXPECT_EQ(got[1].position, 2500u);
        EXPECT_EQ(got[1].label, u"late");
        // The note belongs to cue id 2, so the marker made from id 1 must stay without one. A
        // reader that matched texts by order and not by id would fail here.
        EXPECT_EQ(got[1].note, u"");
    }
}

TEST_F(RiffTagsTest, WrittenTagsReadByFfprobeAndByTheReader)
{
    VEKTEST_SKIP_WITHOUT("ffprobe");
    const std::string path = PythonWave("song.wav");
    if (path.empty()) GTEST_SKIP() << "python3 with its wave module is needed";
    const TagRecord tags = FullRecord();
    MarkerList markers;
    AddMarkers(markers);
    ASSERT_TRUE(vek::WriteRiffTags(path, tags, markers));
    // The index counts from one, so with two markers the last one is 2. The write moves this
    // position in the caller's list, which is why the list cannot be const.
    EXPECT_EQ(markers.CurrentIndex(), 2);  // the last marker is current after a write
    // Fixes the order of the written chunks: title, INFO list, cue points, then the texts that
    // refer to those points. A change of order in the writer has to be made here too.
    EXPECT_EQ(ChunkIds(path), (std::vector<std::string>{"fmt ", "data", "DISP", "LISTINFO", "cue ", "LISTadtl"}));

    const auto probed = ProbeTags(path);
    ASSERT_TRUE(probed.has_value());
    // ffprobe's "title" is the album, because the album is stored in INAM; "Song Title" goes to
    // the DISP chunk and is not among the tags ffprobe reports. Ids that ffprobe has no name for
    // come through as they are, such as ICMS. The maps are compared whole, so an unexpected extra
    // tag fails as well.
    std::map<std::string, std::string> expected = {
        {"artist", "The Artist"},
        {"comment", "A comment"},
        {"copyright", "(c) 2006 someone"},
        {"title", "The Album"},
        {"genre", "Jazz"},
        {"encoder", "vek test"},
        {"date", "2006"},
        {"track", "3"},
        {"ICMS", "A Composer"},
        {"IURL", "http://example.org/"},
        {"IOAR", "First Artist"},
    };
    EXPECT_EQ(*probed, expected);

    // libsndfile lists the cue points (its adtl parser stops early, so the
    // texts are checked through the reader below).
    if (vektest::HaveTool("sndfile-info")) {
        const vektest::ToolRun run = RunTool({"sndfile-info", path});
        ASSERT_TRUE(run.Succeeded());
        const std::string& info = run.out;
        std::vector<std::pair<int, int>> cues;
        std::istringstream lines(info);
        for (std::string line; std::getline(lines, line);) {
            int id = 0, position = 0;
            // A blank in a scanf pattern matches any run of white space, so the column widths of
            // the tool's output do not matter. Lines that do not yield both numbers are passed
            // over.
            if (std::sscanf(line.c_str(), " Cue ID : %d Pos : %d", &id, &position) == 2)
                cues.emplace_back(id, position);
        }
        // Ids follow the position: 100 gets id 1 although that marker was inserted second.
        EXPECT_EQ(cues, (std::vector<std::pair<int, int>>{{1, 100}, {2, 3000}}));
        EXPECT_NE(info.find("IART : The Artist"), std::string::npos);
    }

    TagRecord read = EmptyRecord();
    MarkerList readMarkers;
    ASSERT_TRUE(vek::ReadRiffTags(path, read, readMarkers));
    ExpectSameTexts(read, tags);
    EXPECT_EQ(read.Track, 3);
    EXPECT_EQ(read.Year, 2006);
    ASSERT_EQ(readMarkers.Count(), 2);
    ExpectSameMarkers(readMarkers, markers);
}

// Growing, shrinking, clearing and repeating writes: the audio bytes stay
// the same, ffmpeg decodes the same samples, the RIFF size follows the
// file's length, and no tag chunk is left twice.
TEST_F(RiffTagsTest, AudioAndSizesAfterGrowingAndShrinkingWrites)
{
    VEKTEST_SKIP_WITHOUT("ffmpeg");
    const std::string path = PythonWave("song.wav");
    if (path.empty()) GTEST_SKIP() << "python3 with its wave module is needed";
    const Bytes audio = DataPayload(ReadFileBytes(path));
    // 4000 frames of two bytes each. The final size check of this test builds on this number.
    ASSERT_EQ(audio.size(), 8000u);

    TagRecord big = FullRecord();
    // 3000 characters make the tag block much larger than the one that the shrinking step writes,
    // so the file's length has to change clearly in both directions.
    SetText(big.Comments, std::u16string(3000, u'c'));
    MarkerList many;
    // Positions run from 0 to 490 in steps of 10. The labels repeat after 26 markers: number 26 is
    // "marker a" again, as number 0 is, so equal labels at different positions are covered too.
    for (uint32_t i = 0; i < 50; ++i) {
        Marker marker;
        marker.position = i * 10;
        marker.label = u"marker " + std::u16string(1, char16_t(u'a' + i % 26));
        many.Insert(std::move(marker));
    }
    TagRecord small = EmptyRecord();
    SetText(small.Artist, u"x");
    MarkerList none;
    TagRecord cleared = EmptyRecord();

    // Holds pointers so that several steps can use the same record and list. The markers are not
    // const because the write changes the current position in them.
    struct Step {
        const char* name;
        const TagRecord* tags;
        MarkerList* markers;
    };
    // The order matters, since a step starts from the file the one before it left: growing from a
    // file without tags, shrinking a large tail, growing from a small one, writing over a tail of
    // equal size and finally clearing.
    const Step steps[] = {{"grow", &big, &many},
                          {"shrink", &small, &none},
                          {"grow again", &big, &many},
                          {"same again", &big, &many},
                          {"clear", &cleared, &none}};
    for (const Step& step : steps) {
        ASSERT_TRUE(vek::WriteRiffTags(path, *step.tags, *step.markers)) << step.name;
        const Bytes file = ReadFileBytes(path);
        EXPECT_EQ(DataPayload(file), audio) << step.name;
        // The size field at offset 4 leaves out the eight bytes of the "RIFF" id and the field
        // itself. A file that shrank without being cut, or grew without the field being set, fails
        // here.
        EXPECT_EQ(ReadLe32(file, 4), file.size() - 8) << step.name;
        // A second opinion on the audio: the comparison above trusts the test's own chunk walk,
        // while this one lets ffmpeg find the data chunk by itself.
        const vektest::PcmDecode decoded = vektest::DecodeToPcm(path);
        ASSERT_TRUE(decoded.ran) << step.name;
        EXPECT_EQ(decoded.pcm, audio) << step.name;

        TagRecord read = EmptyRecord();
        MarkerList markers;
        ASSERT_TRUE(vek::ReadRiffTags(path, read, markers)) << step.name;
        EXPECT_EQ(Text(read.Artist), Text(step.tags->Artist)) << step.name;
        EXPECT_EQ(Text(read.Comments), Text(step.tags->Comments)) << step.name;
        EXPECT_EQ(markers.Count(), step.markers->Count()) << step.name;
        // Exactly one set of tag chunks after the audio.
        const std::vector<std::string> ids = ChunkIds(path);
        // Exactly one even after clearing, because an empty record still writes an empty INFO
        // list. The cue chunk is left out when there are no markers, hence "at most one" in the
        // next check.
        EXPECT_EQ(std::count(ids.begin(), ids.end(), "LISTINFO"), 1) << step.name;
        EXPECT_LE(std::count(ids.begin(), ids.end(), "cue "), 1) << step.name;
    }
    // Cleared: only the empty INFO list follows the audio.
    EXPECT_EQ(ReadFileBytes(path).size(), 44u + 8000u + 12u);
}

TEST_F(RiffTagsTest, WritingTheSameTagsAgainChangesNoByte)
{
    const std::string path = PythonWave("song.wav");
    if (path.empty()) GTEST_SKIP() << "python3 with its wave module is needed";
    const TagRecord tags = FullRecord();
    MarkerList markers;
    AddMarkers(markers);
    ASSERT_TRUE(vek::WriteRiffTags(path, tags, markers));
    const Bytes once = ReadFileBytes(path);
    // The first write left the last marker current in this same list, so the test also shows that
    // the current position has no effect on the bytes written.
    ASSERT_TRUE(vek::WriteRiffTags(path, tags, markers));
    EXPECT_EQ(ReadFileBytes(path), once);
}

// Tag chunks before the data (as ffmpeg places its INFO list) are replaced
// by the ones behind it; other chunks on either side stay byte for byte.
TEST_F(RiffTagsTest, TagChunksBeforeTheDataAreReplacedOthersKept)
{
    VEKTEST_SKIP_WITHOUT("ffmpeg");
    const std::string made = folder_.Path("made.wav");
    ASSERT_TRUE(
        RunTool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=duration=0.2", "-ac", "1", "-ar",
                 "8000", "-metadata", "artist=Old Artist", "-metadata", "comment=Old comment", made})
            .Succeeded());
    const Bytes own = Chunk("abcd", Terminated("kept before"));
    const Bytes after = Chunk("wxyz", Terminated("kept after!"));
    const Bytes oldCue = Chunk("cue ", CuePayload({7}));
    const std::string path = folder_.Path("song.wav");
    // The new chunks go directly ahead of the data, so old tags stand on both sides of "abcd":
    // ffmpeg's INFO list before it and the cue chunk after it. Removing them must close both gaps
    // without touching "abcd".
    WriteFileBytes(path, Append(InsertBeforeData(ReadFileBytes(made), {own, oldCue}), {after}));
    const Bytes audio = DataPayload(ReadFileBytes(path));

    TagRecord tags = EmptyRecord();
    SetText(tags.Genre, u"New genre");
    MarkerList markers;
    ASSERT_TRUE(vek::WriteRiffTags(path, tags, markers));
    // The old INFO list and cue chunk are gone from the front, and the new list comes after
    // "wxyz", not directly after the audio. With no markers and no title there is neither a cue
    // nor a DISP chunk.
    EXPECT_EQ(ChunkIds(path), (std::vector<std::string>{"fmt ", "abcd", "data", "wxyz", "LISTINFO"}));
    const Bytes file = ReadFileBytes(path);
    EXPECT_EQ(DataPayload(file), audio);
    EXPECT_EQ(ReadLe32(file, 4), file.size() - 8);
    EXPECT_NE(std::search(file.begin(), file.end(), own.begin(), own.end()), file.end());
    EXPECT_NE(std::search(file.begin(), file.end(), after.begin(), after.end()), file.end());
    // A complete listing, so a temporary file left beside the song would show up.
    EXPECT_EQ(FileNames(folder_), (std::vector<std::string>{"made.wav", "song.wav"}));

    TagRecord read = EmptyRecord();
    MarkerList readMarkers;
    ASSERT_TRUE(vek::ReadRiffTags(path, read, readMarkers));
    // A write replaces the tags as a whole and does not merge: the record had no artist and no
    // comment, so ffmpeg's old ones must be gone.
    EXPECT_EQ(Text(read.Artist), u"");
    EXPECT_EQ(Text(read.Comments), u"");
    EXPECT_EQ(Text(read.Genre), u"New genre");
    EXPECT_TRUE(readMarkers.Empty());
}

// Chunks after the data that are no tag chunks move up ahead of the new
// tags, byte for byte; one odd-sized without its pad byte gets one.
TEST_F(RiffTagsTest, OtherChunksBehindTheDataAreKept)
{
    // An odd number of bytes, so the data chunk needs a pad byte, and the chunks moved up behind
    // it have to start after that pad.
    const Bytes audio = Audio(1001);
    // The last argument leaves out the pad byte after the three payload bytes. The chunk stands at
    // the very end of the image, where a missing pad goes unnoticed until something is written
    // behind it.
    const Bytes odd = Chunk("odd!", Image().Raw("abc").bytes, false);
    const Bytes image = Riff({Chunk("fmt ", PcmFormat(8000, 1, 8)), Chunk("data", audio),
                              List("INFO", {Chunk("IART", Terminated("old"))}), Chunk("bext", Bytes(602, 'b')), odd});
    const std::string path = folder_.Path("song.wav");
    WriteFileBytes(path, image);
    TagRecord tags = EmptyRecord();
    SetText(tags.Artist, u"new");
    MarkerList markers;
    AddMarkers(markers);
    ASSERT_TRUE(vek::WriteRiffTags(path, tags, markers));
    // The old INFO list stood between the data and "bext". Dropping it makes the two kept chunks
    // move up, in their old order, ahead of the new tags.
    EXPECT_EQ(ChunkIds(path),
              (std::vector<std::string>{"fmt ", "data", "bext", "odd!", "LISTINFO", "cue ", "LISTadtl"}));
    const Bytes file = ReadFileBytes(path);
    EXPECT_EQ(DataPayload(file), audio);
    EXPECT_EQ(ReadLe32(file, 4), file.size() - 8);
    const Bytes bext = Chunk("bext", Bytes(602, 'b'));
    EXPECT_NE(std::search(file.begin(), file.end(), bext.begin(), bext.end()), file.end());
    // The same chunk with its pad byte, which is the form expected in the written file. Without
    // the pad, the INFO list would begin at an odd offset.
    const Bytes padded = Chunk("odd!", Image().Raw("abc").bytes);
    EXPECT_NE(std::search(file.begin(), file.end(), padded.begin(), padded.end()), file.end());
    TagRecord read = EmptyRecord();
    MarkerList readMarkers;
    ASSERT_TRUE(vek::ReadRiffTags(path, read, readMarkers));
    EXPECT_EQ(Text(read.Artist), u"new");
    EXPECT_EQ(readMarkers.Count(), 2);
}

TEST_F(RiffTagsTest, TextInTheCodePageRoundTripsOtherTextIsReplaced)
{
    const std::string path = PythonWave("song.wav");
    if (path.empty()) GTEST_SKIP() << "python3 with its wave module is needed";
    TagRecord tags = EmptyRecord();
    SetText(tags.Title, u"Déjà vu à Zürich");
    SetText(tags.Artist, u"Björk Guðmundsdóttir");
    SetText(tags.Album, u"Тест");
    SetText(tags.Comments, u"東京");
    SetText(tags.Genre, u"\U0001F3B5");
    MarkerList markers;
    Marker marker;
    marker.label = u"Ça";
    marker.note = u"ü and Ж";
    markers.Insert(std::move(marker));
    ASSERT_TRUE(vek::WriteRiffTags(path, tags, markers));

    const Bytes file = ReadFileBytes(path);
    // One byte per accented letter shows that the file holds code page text and not UTF-8. A hex
    // escape in C++ takes in as many hex digits as follow, so these strings work because r, m and
    // t are none; take care when changing the letters.
    const Bytes latin1 = Terminated("Bj\xF6rk Gu\xF0mundsd\xF3ttir");
    EXPECT_NE(std::search(file.begin(), file.end(), latin1.begin(), latin1.end()), file.end());
    TagRecord read = EmptyRecord();
    MarkerList readMarkers;
    ASSERT_TRUE(vek::ReadRiffTags(path, read, readMarkers));
    EXPECT_EQ(Text(read.Title), u"Déjà vu à Zürich");
    EXPECT_EQ(Text(read.Artist), u"Björk Guðmundsdóttir");
    // One question mark for each UTF-16 unit that has no place in the code page: four Cyrillic
    // letters give four and two Japanese characters give two. The single note symbol in the genre
    // is a surrogate pair, so it gives two as well.
    EXPECT_EQ(Text(read.Album), u"????");
    EXPECT_EQ(Text(read.Comments), u"??");
    EXPECT_EQ(Text(read.Genre), u"??");
    ASSERT_EQ(readMarkers.Count(), 1);
    EXPECT_EQ(readMarkers.begin()->label, u"Ça");
    EXPECT_EQ(readMarkers.begin()->note, u"ü and ?");
}

TEST_F(RiffTagsTest, FilesThatAreNotWrittenStayAsTheyWere)
{
    struct Case {
        const char* name;
        Bytes image;
    };
    const Bytes format = Chunk("fmt ", PcmFormat(8000, 1, 16));
    Bytes riffTooSmall = Riff({format, Chunk("data", Audio(100))});
    // The sizes are small enough that the low byte alone holds the RIFF size, so setting it to 30
    // is the whole change. The RIFF chunk then ends at 38, while the data chunk starts at 36.
    riffTooSmall[4] = 30;  // the data chunk runs past the RIFF chunk, inside the file
    // Images the writer must refuse. In the last two the header is that of a wave file, so
    // refusing takes a walk over the chunks and not just a look at the first twelve bytes.
    const Case cases[] = {
        {"empty file", {}},
        {"not RIFF", Image().ChunkHeader("FORM", 4).FourCc("AIFF").bytes},
        {"RIFF of another form", Image::Riff("AVI ", 4).bytes},
        {"no data chunk", Riff({format, List("INFO", {Chunk("IART", Terminated("a"))})})},
        {"data past the RIFF end", riffTooSmall},
    };
    for (const Case& c : cases) {
        const std::string path = folder_.Path("file.wav");
        WriteFileBytes(path, c.image);
        TagRecord tags = FullRecord();
        MarkerList markers;
        AddMarkers(markers);
        // Refusing is not enough: the checks below also require that nothing was written before
        // the fault was found and that no temporary file remains.
        EXPECT_FALSE(vek::WriteRiffTags(path, tags, markers)) << c.name;
        EXPECT_EQ(ReadFileBytes(path), c.image) << c.name;
        EXPECT_EQ(FileNames(folder_), std::vector<std::string>{"file.wav"}) << c.name;
    }
    TagRecord tags = EmptyRecord();
    MarkerList markers;
    EXPECT_FALSE(vek::WriteRiffTags(folder_.Path("missing.wav"), tags, markers));
    EXPECT_FALSE(vek::ReadRiffTags(folder_.Path("missing.wav"), tags, markers));
}

// A data chunk that claims more than the file holds (a recording cut
// short) gets the size of the bytes it has; one of odd size at the very
// end without its pad byte gets the pad.
TEST_F(RiffTagsTest, DataChunksCutShortOrWithoutPadAreMended)
{
    VEKTEST_SKIP_WITHOUT("ffprobe");
    const Bytes audio = Audio(999);
    const Bytes format = Chunk("fmt ", PcmFormat(8000, 1, 8));
    // 8-bit mono audio of 999 bytes, written without a pad. With a 12-byte RIFF header and a
    // 24-byte "fmt " chunk, the data chunk's size field lies at offset 40.
    Bytes cut = Riff({format, Chunk("data", audio, false)});
    // The size is stored low byte first, so 0x10 and 0x13 read as 0x1310, which is 4880. The two
    // upper bytes are zero already.
    cut[40] = 0x10;  // the data chunk claims 4880 bytes
    cut[41] = 0x13;
    const Bytes unpadded = Riff({format, Chunk("data", audio, false)});
    for (const Bytes& image : {cut, unpadded}) {
        const std::string path = folder_.Path("song.wav");
        WriteFileBytes(path, image);
        TagRecord tags = EmptyRecord();
        SetText(tags.Artist, u"Mended");
        MarkerList markers;
        ASSERT_TRUE(vek::WriteRiffTags(path, tags, markers));
        const Bytes file = ReadFileBytes(path);
        EXPECT_EQ(ReadLe32(file, 4), file.size() - 8);
        // The true size must be back in the header for both images, and without counting the pad:
        // 999, not 1000. If 4880 stayed there, the new tags would be taken for audio.
        EXPECT_EQ(ReadLe32(file, 40), 999u);
        EXPECT_EQ(DataPayload(file), audio);
        // The audio occupies offsets 44 to 1042, so the pad is at 1043 and the first tag chunk
        // starts at the even offset 1044.
        EXPECT_EQ(file.at(44 + 999), 0);  // the pad byte
        const auto probed = ProbeTags(path);
        ASSERT_TRUE(probed.has_value());
        EXPECT_EQ(probed->at("artist"), "Mended");
    }
}

// Hostile files: read without overrun, keeping what stands before the
// fault; then written, which must keep the audio and leave a file whose
// tags read back as written.
TEST_F(RiffTagsTest, HostileFiles)
{
    const Bytes audio = Audio(400);
    const Bytes format = Chunk("fmt ", PcmFormat(8000, 1, 16));
    Bytes listTooLarge = List("INFO", {Chunk("IART", Terminated("before"))});
    // Byte 4 is the low byte of the list's size, which becomes at least 240. The list is the last
    // chunk of its image, so it runs past the end of the file.
    listTooLarge[4] = 0xF0;  // larger than the RIFF chunk
    Bytes itemTooLarge = Chunk("ICMT", Terminated("comment"));
    // Byte 5 is the second byte of the item's size, so this adds 0x7F00, or 32512 bytes, to what
    // it claims.
    itemTooLarge[5] = 0x7F;
    Bytes countTooLarge = CuePayload({10, 20});
    // The payload starts with the number of points, low byte first. Setting its third byte turns 2
    // into 0x400002, or 4194306, while two points are present. The reader must go by the bytes it
    // has and not by the count.
    countTooLarge[2] = 0x40;

    // The artist and the positions are what the first read must deliver from the damaged image,
    // before anything is written to it.
    struct Case {
        const char* name;
        Bytes image;
        std::u16string artist;
        std::vector<uint32_t> positions;
    };
    // A list larger than its parent gives nothing at all, even though the item inside it is whole.
    // An oversized item costs itself but not the items before it. Where pad bytes are missing, the
    // next chunk starts at an odd offset and must still be found. Cue positions past the data are
    // kept as they are, up to 0xFFFFFFFF, and texts without a cue point create no marker.
    const Case cases[] = {
        {"chunk larger than its parent",
         Riff({format, Chunk("data", audio), Chunk("cue ", CuePayload({5})), listTooLarge}),
         u"",
         {5}},
        {"item larger than its list",
         Riff({format, Chunk("data", audio), List("INFO", {Chunk("IART", Terminated("kept")), itemTooLarge})}),
         u"kept",
         {}},
        {"odd sizes without pad bytes",
         Riff({format, Chunk("abc!", Image().Raw("odd").bytes, false), Chunk("data", audio),
               Chunk("LIST",
                     Concat({Image().FourCc("INFO").bytes, Chunk("IART", Terminated("ab"), false),
                             Chunk("ICMT", Terminated("c"))}),
                     false),
               Chunk("cue ", CuePayload({9}))}),
         u"ab",
         {9}},
        {"cue points past the data",
         Riff({format, Chunk("data", audio), Chunk("cue ", CuePayload({200, 0x7FFFFFFF, 0xFFFFFFFF}))}),
         u"",
         {200, 0x7FFFFFFF, 0xFFFFFFFF}},
        {"cue count larger than the chunk",
         Riff({format, Chunk("data", audio), Chunk("cue ", countTooLarge)}),
         u"",
         {10, 20}},
        {"adtl ids without cue points",
         Riff({format, Chunk("data", audio), List("adtl", {Chunk("labl", CueTextPayload(1, "orphan"))})}),
         u"",
         {}},
        {"LIST without a type", Riff({format, Chunk("data", audio), Chunk("LIST", Bytes{1, 2})}), u"", {}},
    };
    for (const Case& c : cases) {
        const std::string path = folder_.Path("hostile.wav");
        WriteFileBytes(path, c.image);
        TagRecord tags = EmptyRecord();
        MarkerList markers;
        // Damage in the tag chunks is no failure of the read: it returns true and hands over what
        // it could use.
        EXPECT_TRUE(vek::ReadRiffTags(path, tags, markers)) << c.name;
        EXPECT_EQ(Text(tags.Artist), c.artist) << c.name;
        std::vector<uint32_t> positions;
        for (const Marker& marker : markers)
            positions.push_back(marker.position);
        EXPECT_EQ(positions, c.positions) << c.name;

        TagRecord written = FullRecord();
        MarkerList writtenMarkers;
        AddMarkers(writtenMarkers);
        // Writes over the damaged file itself, so the writer has to deal with the same faults the
        // reader has just met, and the checks below show that none of them reached the new tags.
        ASSERT_TRUE(vek::WriteRiffTags(path, written, writtenMarkers)) << c.name;
        const Bytes file = ReadFileBytes(path);
        EXPECT_EQ(DataPayload(file), audio) << c.name;
        EXPECT_EQ(ReadLe32(file, 4), file.size() - 8) << c.name;
        TagRecord read = EmptyRecord();
        MarkerList readMarkers;
        ASSERT_TRUE(vek::ReadRiffTags(path, read, readMarkers)) << c.name;
        EXPECT_EQ(Text(read.Artist), u"The Artist") << c.name;
        EXPECT_EQ(Text(read.Title), u"Song Title") << c.name;
        EXPECT_EQ(readMarkers.Count(), 2) << c.name;
    }
}

// The in-place steps applied to an image one by one, as a crash would leave
// the file after each (and in the middle of each write): the "RIFF" chunk
// always lies within the file and holds the audio followed by exactly the
// old tag chunks, the new ones or none.
TEST(RiffTailPlan, AFileCutOffAfterAnyStepIsValid)
{
    const Bytes audio = Audio(300);
    // The part the steps must not alter, apart from its size field. It is 12 + 24 + 8 + 300 = 344
    // bytes long, and the tail starts there.
    const Bytes head = Riff({Chunk("fmt ", PcmFormat(8000, 1, 16)), Chunk("data", audio)});
    const Bytes small = List("INFO", {Chunk("IART", Terminated("small"))});
    const Bytes big =
        Concat({List("INFO", {Chunk("ICMT", Terminated(std::string(700, 'c')))}), Chunk("cue ", CuePayload({1}))});
    // As long as the small list but with other letters. A half-written mix of the two equals
    // neither, so a plan that wrote over the old tail while the RIFF size still covered it would
    // be caught.
    const Bytes sameSize = List("INFO", {Chunk("IART", Terminated("SMALL"))});
    Bytes claimsMore = Append(head, {small});
    claimsMore[5] = 0x10;  // the RIFF chunk claims 4 KB more than the file
    struct Case {
        const char* name;
        Bytes image;
        Bytes tail;
    };
    // The image with stale bytes is joined without touching the size field, so its RIFF chunk ends
    // at the head and its old tail counts as empty. The bytes behind it must not come back into
    // the chunk at any step.
    const Case cases[] = {
        {"grow", Append(head, {small}), big},
        {"shrink", Append(head, {big}), small},
        {"same size", Append(head, {small}), sameSize},
        {"append", head, big},
        {"stale bytes past the RIFF end", Concat({head, Bytes(900, 0xEE)}), small},
        {"RIFF claims more than the file", claimsMore, small},
    };
    for (const Case& c : cases) {
        const size_t start = head.size();
        // Widened before the addition, since 8 plus a 32-bit size near its maximum would wrap
        // around.
        const uint64_t declaredEnd = 8 + uint64_t(ReadLe32(c.image, 4));
        // The old tail ends at the declared end or at the file's end, whichever comes first. The
        // second applies to the image whose RIFF chunk claims more than the file holds.
        const Bytes oldTail(c.image.begin() + long(start),
                            c.image.begin() + long(std::min<uint64_t>(declaredEnd, c.image.size())));
        // Tests one state of the file. The two fatal checks come first because the range built
        // after them would otherwise run outside the buffer. A fatal failure leaves just this
        // lambda, so the remaining steps are still tried.
        const auto checkValid = [&](const Bytes& file, const std::string& when) {
            const uint64_t end = 8 + uint64_t(ReadLe32(file, 4));
            ASSERT_LE(end, file.size()) << c.name << ", " << when;
            ASSERT_GE(end, start) << c.name << ", " << when;
            const Bytes inside(file.begin() + long(start), file.begin() + long(end));
            EXPECT_TRUE(inside.empty() || inside == oldTail || inside == c.tail) << c.name << ", " << when;
            // Compares from offset 8, as the size field at 4 to 7 is meant to change along the
            // way. The complete comparison at the end covers the first eight bytes.
            EXPECT_TRUE(std::equal(file.begin() + 8, file.begin() + long(start), head.begin() + 8))
                << c.name << ", " << when;
        };
        // The untouched image is not checked, because the one that claims more than it holds would
        // fail. The plan has to have put that right by the first check.
        Bytes file = c.image;
        int number = 0;
        for (const vek::TailStep& step : vek::PlanTailRewrite(start, c.tail, c.image.size(), ReadLe32(c.image, 4))) {
            const std::string when = "step " + std::to_string(++number);
            switch (step.kind) {
            case vek::TailStep::Kind::Write: {
                // A write past the end lengthens the file first, and the new part is filled with
                // zeros. The half-written state therefore has the full length, with zeros or old
                // bytes where the second half is still to come.
                if (file.size() < step.at + step.bytes.size()) file.resize(step.at + step.bytes.size());
                // A copy, so the interrupted state can be checked without disturbing the real one,
                // which gets the complete write just below.
                Bytes half = file;
                std::copy(step.bytes.begin(), step.bytes.begin() + long(step.bytes.size() / 2),
                          half.begin() + long(step.at));
                checkValid(half, when + ", half written");
                std::copy(step.bytes.begin(), step.bytes.end(), file.begin() + long(step.at));
                break;
            }
            // For this kind, the step's "at" is the new value of the size field and not an offset.
            // It is stored low byte first at offsets 4 to 7.
            case vek::TailStep::Kind::SetRiffSize:
                for (int i = 0; i < 4; ++i)
                    file[4 + i] = uint8_t(step.at >> (8 * i));
                break;
            // Here "at" is the new length of the file.
            case vek::TailStep::Kind::Cut: file.resize(step.at); break;
            }
            checkValid(file, when);
        }
        // The end result worked out independently of the plan: head and new tail joined, with the
        // size field set to the total length less 8. Comparing whole buffers also catches old
        // bytes left behind a shorter tail.
        Bytes expected = Concat({head, c.tail});
        for (int i = 0; i < 4; ++i)
            expected[4 + i] = uint8_t((expected.size() - 8) >> (8 * i));
        EXPECT_EQ(file, expected) << c.name;
        EXPECT_EQ(ReadLe32(file, 4), file.size() - 8) << c.name;
    }
}

// A file-size limit (in a child process, as a full disk would) stops the
// write part way: in place, where the new tags reach past the old end, and
// through the whole-file rewrite. The original stays byte for byte, and no
// temporary file is left.
TEST_F(RiffTagsTest, SavesCutShortBySizeLimitKeepTheOriginal)
{
    const Bytes format = Chunk("fmt ", PcmFormat(8000, 1, 16));
    const Bytes audio = Audio(6000);
    const Bytes old = List("INFO", {Chunk("IART", Terminated("old artist"))});
    struct Case {
        const char* name;
        Bytes image;
    };
    // Where the old tags stand decides the way of saving: behind the audio they can be replaced in
    // place, while ahead of it the audio has to move and the file is written anew.
    const Case cases[] = {
        {"in place", Riff({format, Chunk("data", audio), old})},
        {"whole rewrite", Riff({format, old, Chunk("data", audio)})},
    };
    for (const Case& c : cases) {
        const std::string path = folder_.Path("song.wav");
        WriteFileBytes(path, c.image);
        // The limit is set in a child because a lowered hard limit cannot be raised again by an
        // ordinary process, and it would hold for all later tests.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // By default this signal ends a process that exceeds the limit. When it is ignored,
            // the write call fails with an error instead, and the code under test gets to handle
            // it.
            std::signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit {};
            // Leaves room for 100 bytes beyond the old length, while the comment set below alone
            // takes 4000. Some bytes can thus be written before the failure, which is the case of
            // interest.
            limit.rlim_cur = limit.rlim_max = c.image.size() + 100;
            setrlimit(RLIMIT_FSIZE, &limit);
            TagRecord tags = FullRecord();
            SetText(tags.Comments, std::u16string(4000, u'x'));
            MarkerList markers;
            // The child reports a failed save as 0, the result wanted here. It leaves through
            // _exit so that neither the fixture's destructors nor googletest's own ending run a
            // second time in the copy of the process.
            _exit(vek::WriteRiffTags(path, tags, markers) ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // False if a signal ended the child, in which case the exit status below would mean
        // nothing.
        ASSERT_TRUE(WIFEXITED(status)) << c.name;
        EXPECT_EQ(WEXITSTATUS(status), 0) << c.name << ": the write reported success";
        EXPECT_EQ(ReadFileBytes(path), c.image) << c.name;
        EXPECT_EQ(FileNames(folder_), std::vector<std::string>{"song.wav"}) << c.name;
    }
}

}  // namespace
