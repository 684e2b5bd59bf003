// The audio file object's state and properties, and the file-kind tables.
#include "audiofile/rorizizud3.h"
#include "com_helpers.h"
#include "description/filekind.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <sstream>

using namespace vektest;

namespace {

class AudioFileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(vekcom::CreateObject(audio), S_OK); }
    void TearDown() override { ClearError(); }

    vekcom::ComPtr<vek::RorizIzud3> audio;
};

TEST_F(AudioFileTest, FreshObjectDefaults)
{
    LONG value = -1;
    EXPECT_EQ(audio->get_Status(&value), S_OK);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(audio->get_FileShareMode(&value), S_OK);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(audio->get_FileReadMode(&value), S_OK);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(audio->get_VariantTypeRangeMode(&value), S_OK);
    EXPECT_EQ(value, 2);
    VARIANT_BOOL wma = VARIANT_TRUE;
    EXPECT_EQ(audio->get_wmaFormatEnabled(&wma), S_OK);
    EXPECT_EQ(wma, VARIANT_FALSE);

    // 44100 Hz stereo 16-bit PCM is the selected output.
    const vek::WaveFormat& out = audio->OutputFormat();
    EXPECT_EQ(out.FormatTag(), 1);
    EXPECT_EQ(out.Channels(), 2);
    EXPECT_EQ(out.SampleRate(), 44100u);
    EXPECT_EQ(out.BitsPerSample(), 16);
    EXPECT_EQ(out.BlockAlign(), 4);
    EXPECT_EQ(out.AvgBytesPerSec(), 176400u);
    EXPECT_EQ(out.StoredExtraSize(), 0);
    EXPECT_EQ(audio->OutputFamily(), vek::family::Pcm);
    EXPECT_EQ(audio->ConversionFamily(), vek::family::Pcm);
    EXPECT_EQ(audio->SourceFormat().FormatTag(), 0);

    const vek::HeaderlessSettings& h = audio->Headerless();
    EXPECT_EQ(h.amrKind, 1);
    EXPECT_EQ(h.rawType, 1);
    EXPECT_EQ(h.rawSampleRate, 44100);
    EXPECT_EQ(h.rawChannels, 2);
    EXPECT_EQ(h.rawSampleSize, 16);
    EXPECT_EQ(h.g726SampleRate, 8000);
    EXPECT_EQ(h.g726CodeSize, 3);
    EXPECT_EQ(h.g723CodeSize, 3);
    EXPECT_EQ(h.aifcSampleRate, 44100);

    // The description starts cleared but for the format string, which
    // describes the fresh output choice (44100 Hz stereo 16-bit PCM).
    vekcom::ComPtr<IAudioInfo> info;
    ASSERT_EQ(audio->get_AudioInfo(info.Put()), S_OK);
    EXPECT_EQ(info->get_Channels(&value), S_OK);
    EXPECT_EQ(value, 0);
    BSTR text = nullptr;
    EXPECT_EQ(info->get_FormatString(&text), S_OK);
    EXPECT_EQ(std::u16string(text ? text : u""), u"PCM: 44100 Hz,  Stereo, 1411.20 kbps; 16 bits, ");
    SysFreeString(text);
}

TEST_F(AudioFileTest, ShareAndReadModesAreStoredUnchecked)
{
    for (LONG v : {LONG(-1), LONG(2), LONG(99)}) {
        LONG share = 0, read = 0;
        ASSERT_EQ(audio->put_FileShareMode(v), S_OK);
        ASSERT_EQ(audio->put_FileReadMode(v + 1), S_OK);
        audio->get_FileShareMode(&share);
        audio->get_FileReadMode(&read);
        EXPECT_EQ(share, v);
        EXPECT_EQ(read, v + 1);
    }
}

TEST_F(AudioFileTest, RangeModeIsClampedAndReachesTheAudioInfo)
{
    vekcom::ComPtr<IAudioInfo> info, again;
    ASSERT_EQ(audio->get_AudioInfo(info.Put()), S_OK);
    ASSERT_EQ(audio->get_AudioInfo(again.Put()), S_OK);
    EXPECT_EQ(info.Get(), again.Get());
    audio->Stream().Duration = (int64_t(1) << 32) + 5;
    struct Case {
        LONG put;
        LONG stored;
        VARTYPE vt;
    };
    for (const Case& c : {Case{0, 1, VT_I4}, Case{7, 2, VT_I8}, Case{-100, 1, VT_I4}, Case{2, 2, VT_I8}}) {
        ASSERT_EQ(audio->put_VariantTypeRangeMode(c.put), S_OK);
        LONG mode = 0;
        audio->get_VariantTypeRangeMode(&mode);
        EXPECT_EQ(mode, c.stored);
        VARIANT duration;
        VariantInit(&duration);
        ASSERT_EQ(info->get_Duration(&duration), S_OK);
        EXPECT_EQ(duration.vt, c.vt);
        EXPECT_EQ(duration.llVal, (int64_t(1) << 32) + 5);
    }
}

TEST_F(AudioFileTest, WmaComponentAbsentStaysDisabledAndWmaNamesAreRaw)
{
    ClearError();
    EXPECT_EQ(audio->put_wmaFormatEnabled(VARIANT_TRUE), S_OK);
    VARIANT_BOOL wma = VARIANT_TRUE;
    EXPECT_EQ(audio->get_wmaFormatEnabled(&wma), S_OK);
    EXPECT_EQ(wma, VARIANT_FALSE);
    EXPECT_FALSE(TakeError().present);
    EXPECT_EQ(audio->KindOfName("song.wma"), vek::filekind::Raw);
    EXPECT_EQ(audio->put_wmaFormatEnabled(VARIANT_FALSE), S_OK);
}

TEST_F(AudioFileTest, RefusedCreateRaisesWithTheClassIdentity)
{
    // No writer exists for AVI: nothing is created.
    vek::Bstr name = Str(u"/nonexistent-folder/a.avi");
    EXPECT_EQ(audio->CreateFile(name.Get(), 0), HRESULT(0x80040304));
    ErrorReport error = TakeError();
    EXPECT_TRUE(error.present);
    EXPECT_EQ(error.source, u"VekRorizIzud3.RorizIzud3.1");
    EXPECT_TRUE(IsEqualGUID(error.guid, IID_IRorizIzud3));

    // Nothing of the object changed.
    LONG status = -1;
    audio->get_Status(&status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(audio->OutputFamily(), vek::family::Pcm);
    EXPECT_EQ(audio->OutputFormat().SampleRate(), 44100u);
}

TEST(FileKind, DetectKindByName)
{
    struct Case {
        const char* name;
        bool wma;
        vek::FileKind kind;
    };
    const Case cases[] = {
        {"a.WAV", false, 1},     {"a.Wav", false, 1},          {"x/y/take.tlt", false, 1},
        {"song.MP+", false, 12}, {"song.mpc", false, 12},      {"noextension", false, 22},
        {"clip.xyz", false, 22}, {"/music.d/file", false, 22}, {"song.wma", false, 22},
        {"song.WMA", true, 33},  {"name.", false, 22},         {"a.mp3.wav", false, 1},
        {"a.wav.mp3", false, 2}, {"/x/Movie.MOV", false, 25},  {"", false, 22},
        {".ogg", false, 4},      {"dir.wav/", false, 22},      {"a.tmp", false, 35},
        {"a.lpcm", false, 40},   {"a.m4a", false, 28},         {"a.3g2", false, 27},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vek::DetectKindByName(c.name, c.wma), c.kind) << c.name;

    // Every extension of the published table, in upper case as well.
    const std::pair<const char*, vek::FileKind> table[] = {
        {".wav", 1},  {".tlt", 1},  {".mp3", 2},    {".mp2", 3},   {".mp1", 3},   {".mpeg", 3},  {".ogg", 4},
        {".vox", 5},  {".g721", 6}, {".g723", 7},   {".g726", 8},  {".g7231", 9}, {".g729", 10}, {".spx", 11},
        {".mpc", 12}, {".mp+", 12}, {".ac3", 14},   {".dts", 15},  {".avi", 21},  {".pcm", 22},  {".raw", 22},
        {".dat", 22}, {".gsm", 22}, {".adpcm", 22}, {".aiff", 23}, {".aif", 23},  {".aifc", 23}, {".au", 24},
        {".mov", 25}, {".3gp", 26}, {".3g2", 27},   {".mp4", 28},  {".m4a", 28},  {".aac", 31},  {".amr", 32},
        {".awb", 32}, {".wma", 33}, {".qcp", 34},   {".tmp", 35},  {".lpcm", 40},
    };
    for (const auto& [extension, kind] : table) {
        std::string upper = std::string("FILE") + extension;
        for (char& ch : upper)
            ch = char(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_EQ(vek::DetectKindByName(std::string("file") + extension, true), kind) << extension;
        EXPECT_EQ(vek::DetectKindByName(upper, true), kind) << upper;
    }
}

std::vector<std::vector<std::string>> Lines(const std::string& text)
{
    std::vector<std::vector<std::string>> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::istringstream cells(line);
        std::string cell;
        while (std::getline(cells, cell, '\t'))
            fields.push_back(cell);
        lines.push_back(fields);
    }
    return lines;
}

TEST(FileKind, DescribeFormatsListsEveryKindAndFamilyFromTheTables)
{
    const std::string text = vek::DescribeFormats();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    auto lines = Lines(text);
    ASSERT_EQ(lines.size(), vek::FileKindTable().size() + vek::FamilyTable().size());

    std::set<std::string> kinds, families;
    for (const auto& fields : lines) {
        if (fields[0] == "kind") {
            ASSERT_EQ(fields.size(), 6u);
            kinds.insert(fields[1]);
            // The kinds this build opens and those it creates.
            const std::set<std::string> readable{"1",  "2",  "3",  "4",  "5",  "6",  "7",  "8",  "9",  "10", "11",
                                                 "12", "14", "15", "21", "22", "23", "24", "25", "26", "27",
                                                 "28", "31", "32", "34"};
            const std::set<std::string> writable{"1",  "2",  "3",  "4",  "5",  "6",  "7",  "8",  "10", "12", "14",
                                                 "22", "23", "24", "25", "26", "27", "28", "31", "32", "35", "40"};
            EXPECT_EQ(fields[4], readable.count(fields[1]) ? "read" : "-") << fields[1];
            EXPECT_EQ(fields[5], writable.count(fields[1]) ? "write" : "-") << fields[1];
        } else {
            ASSERT_EQ(fields[0], "family");
            ASSERT_EQ(fields.size(), 5u);
            families.insert(fields[1]);
            // The families the converter encodes into created files; it
            // decodes every family but WMA (a component of its own).
            const std::set<std::string> writable{"1",  "2",  "3",  "4",  "5",  "6",  "7",  "8",  "10", "12",
                                                 "14", "15", "16", "17", "18", "19", "20", "22", "23"};
            EXPECT_EQ(fields[3], fields[1] == "40" ? "-" : "read") << fields[1];
            EXPECT_EQ(fields[4], writable.count(fields[1]) ? "write" : "-") << fields[1];
        }
    }
    EXPECT_EQ(kinds, (std::set<std::string>{"1",  "2",  "3",  "4",  "5",  "6",  "7",  "8",  "9",  "10",
                                            "11", "12", "14", "15", "21", "22", "23", "24", "25", "26",
                                            "27", "28", "31", "32", "33", "34", "35", "40"}));
    EXPECT_EQ(families, (std::set<std::string>{"1",  "2",  "3",  "4",  "5",  "6",  "7",  "8",  "9",  "10", "12", "14",
                                               "15", "16", "17", "18", "19", "20", "21", "22", "23", "25", "40"}));
    EXPECT_EQ(lines[0], (std::vector<std::string>{"kind", "1", "RIFF WAVE", ".wav .tlt", "read", "write"}));
    EXPECT_NE(text.find("kind\t22\theaderless raw audio\t.pcm .raw .dat .gsm .adpcm\tread\twrite\n"),
              std::string::npos);
    EXPECT_NE(text.find("family\t20\tPCM\tread\twrite\n"), std::string::npos);
}

}  // namespace
