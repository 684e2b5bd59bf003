// The WMA profile-list file: what a good list gives, every rule a line can
// break, files that cannot be read, and the built-in list.
#include "components/formatsettings/formatrecord.h"
#include "components/formatsettings/wmaprofiles.h"
#include "fs_support.h"

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

using namespace vekfmt;

namespace {

constexpr HRESULT kBadFormat = HRESULT(0x8007000B);

std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

void WriteFile(const std::filesystem::path& path, std::string_view bytes) { vektest::WriteFileText(path, bytes); }

TEST(WmaProfileList, AGoodListGivesItsProfilesInOrder)
{
    const std::string text = "# profiles for the tests\r\n"
                             "\r\n"
                             "   # an indented comment\n"
                             "Voice\t8000\t1\t8000\n"
                             "Music, high\t 44100 \t2\t 128000\tcodec=wmav2\tvbr=0\r\n"
                             "\t\n"
                             "Caf\xE9\t22050\t2\t32000\t\n"
                             "Last line without end\t48000\t2\t192000";
    const ProfileListResult list = ParseProfileList(text);
    ASSERT_EQ(list.result, S_OK) << Narrow(list.error);
    const std::vector<WmaProfile> expected = {
        {u"Voice", 8000, 1, 8000, u""},
        // The data runs to the line end, tabs and all.
        {u"Music, high", 44100, 2, 128000, u"codec=wmav2\tvbr=0"},
        // Without a byte-order mark the text is in the ANSI code page.
        {u"Caf\u00E9", 22050, 2, 32000, u""},
        {u"Last line without end", 48000, 2, 192000, u""},
    };
    EXPECT_EQ(list.profiles, expected);
}

TEST(WmaProfileList, AByteOrderMarkMeansUtf8)
{
    ProfileListResult list = ParseProfileList("\xEF\xBB\xBF"
                                              "Caf\xC3\xA9\t44100\t2\t64000\t\xE2\x82\xAC\n");
    ASSERT_EQ(list.result, S_OK) << Narrow(list.error);
    ASSERT_EQ(list.profiles.size(), 1u);
    EXPECT_EQ(list.profiles[0].name, u"Caf\u00E9");
    EXPECT_EQ(list.profiles[0].data, u"\u20AC");

    list = ParseProfileList("\xEF\xBB\xBF"
                            "Bad\xC3\t44100\t2\t64000\n");
    EXPECT_EQ(list.result, kBadFormat);
    EXPECT_TRUE(list.profiles.empty());
}

TEST(WmaProfileList, AMalformedLineMakesTheListUnusableAndIsNamed)
{
    const std::string good = "Good\t44100\t2\t128000\n";
    const std::pair<std::string, const char*> cases[] = {
        {"Name only", "tabs"},
        {"No bitrate\t44100\t2", "tabs"},
        {"\t44100\t2\t128000", "name"},
        {"   \t44100\t2\t128000", "name"},
        {std::string(257, 'n') + "\t44100\t2\t128000", "name"},
        {"Rate\tfast\t2\t128000", "sample rate"},
        {"Rate\t7999\t2\t128000", "sample rate"},
        {"Rate\t96000\t2\t128000", "sample rate"},
        {"Rate\t-44100\t2\t128000", "sample rate"},
        {"Rate\t4294967296\t2\t128000", "sample rate"},
        {"Rate\t44 100\t2\t128000", "sample rate"},
        {"Channels\t44100\t0\t128000", "channel"},
        {"Channels\t44100\t3\t128000", "channel"},
        {"Bitrate\t44100\t2\t999", "bitrate"},
        {"Bitrate\t44100\t2\t1000001", "bitrate"},
        {"Bitrate\t44100\t2\t", "bitrate"},
        {"Bitrate\t44100\t2\t128k", "bitrate"},
        {std::string("Nul\0here\t44100\t2\t128000", 23), "NUL"},
        {"Long\t44100\t2\t128000\t" + std::string(5000, 'd'), "4096"},
    };
    for (const auto& [line, reason] : cases) {
        SCOPED_TRACE(line.substr(0, 40));
        const ProfileListResult list = ParseProfileList("# header\n" + good + line + "\n" + good);
        EXPECT_EQ(list.result, kBadFormat);
        EXPECT_TRUE(list.profiles.empty());
        const std::string error = Narrow(list.error);
        EXPECT_NE(error.find("line 3"), std::string::npos) << error;
        EXPECT_NE(error.find(reason), std::string::npos) << error;
    }
}

TEST(WmaProfileList, ListsWithoutProfilesOrBeyondTheLimitsAreRefused)
{
    for (const std::string text : {"", "# nothing but a comment\n\n", "\xEF\xBB\xBF"}) {
        const ProfileListResult list = ParseProfileList(text);
        EXPECT_EQ(list.result, kBadFormat);
        EXPECT_NE(Narrow(list.error).find("no profile"), std::string::npos);
    }
    std::string many;
    for (int i = 0; i < 1000; ++i)
        many += "P" + std::to_string(i) + "\t44100\t2\t128000\n";
    EXPECT_EQ(ParseProfileList(many).profiles.size(), 1000u);
    many += "One too many\t44100\t2\t128000\n";
    EXPECT_EQ(ParseProfileList(many).result, kBadFormat);

    std::string big(kMaxProfileFileSize + 1, '#');
    EXPECT_EQ(ParseProfileList(big).result, HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE));
}

TEST(WmaProfileList, FilesAreReadWholeAndOnlyWhenTheyAreRegularFiles)
{
    fstest::TempFolder folder;
    ASSERT_FALSE(folder.Folder().empty());
    const auto good = folder.Folder() / "profiles.txt";
    WriteFile(good, "A\t44100\t2\t128000\nB\t16000\t1\t16000\tx\n");
    ProfileListResult list = LoadProfileList(good.string());
    ASSERT_EQ(list.result, S_OK) << Narrow(list.error);
    EXPECT_EQ(list.profiles.size(), 2u);

    list = LoadProfileList((folder.Folder() / "missing.txt").string());
    EXPECT_EQ(list.result, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(list.error.empty());
    list = LoadProfileList((good / "below-a-file").string());
    EXPECT_EQ(list.result, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));

    // A folder and a pipe with no writer are refused at once.
    EXPECT_EQ(LoadProfileList(folder.Folder().string()).result, HRESULT_FROM_WIN32(ERROR_READ_FAULT));
    const auto pipe = folder.Folder() / "pipe";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_EQ(LoadProfileList(pipe.string()).result, HRESULT_FROM_WIN32(ERROR_READ_FAULT));

    const auto big = folder.Folder() / "big.txt";
    WriteFile(big, std::string(kMaxProfileFileSize + 1, '#'));
    EXPECT_EQ(LoadProfileList(big.string()).result, HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE));
}

TEST(WmaProfileList, TheBuiltInListHoldsUsableProfiles)
{
    const std::vector<WmaProfile>& list = DefaultProfiles();
    ASSERT_EQ(list.size(), 8u);
    EXPECT_EQ(list.front(), (WmaProfile{u"WMA 128 kbit/s, 44.1 kHz, stereo", 44100, 2, 128000, u"codec=wmav2"}));
    EXPECT_EQ(list.back(), (WmaProfile{u"WMA 8 kbit/s, 8 kHz, mono", 8000, 1, 8000, u"codec=wmav2"}));
    for (const WmaProfile& profile : list) {
        SCOPED_TRACE(Narrow(profile.name));
        EXPECT_TRUE(BuildWmaRecord(profile.sampleRate, profile.channels, profile.bitrate).record);
    }
}

}  // namespace
