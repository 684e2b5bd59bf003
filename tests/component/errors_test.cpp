// The error table and Raise of both objects.
#include "audiofile/rorizizud3.h"
#include "com_helpers.h"
#include "interfaces/errors.h"
#include "metadata/tagobject.h"

#include <gtest/gtest.h>

#include <climits>

using namespace vektest;

namespace {

struct Row {
    vek::ErrorCode code;
    uint32_t result;
    const char16_t* message;
};

// Typed from the published table, independently of the module's own copy.
const Row kRows[] = {
    {1, 0x80040301, u"Busy error."},
    {2, 0x80040302, u"Memory error."},
    {3, 0x80040303, u"File access error."},
    {4, 0x80040304, u"File format error."},
    {5, 0x80040305, u"Video format unsupported."},
    {6, 0x80040306, u"Audio format unsupported."},
    {7, 0x80040307, u"Invalid operation."},
    {8, 0x80040308, u"Invalid argument."},
    {9, 0x80040309, u"Control not installed."},
    {10, 0x8004030A, u"Index out of range."},
    {11, 0x80040401, u"QuickTime container not correct."},
    {12, 0x80040402, u"QuickTime video description not correct."},
    {13, 0x80040403, u"QuickTime audio description not correct."},
    {14, 0x80040404, u"QuickTime audio codec not installed."},
    {15, 0x80040405, u"QuickTime video codec is not installed."},
    {16, 0x80040501, u"AVI container not correct."},
    {17, 0x80040502, u"ACM audio codec is not installed."},
    {18, 0x80040503, u"ACM video codec is not installed."},
    {19, 0x80040601, u"DVD content protected data."},
    {20, 0x80040701, u"Output Driver error."},
    {21, 0x80040702, u"Input Driver error."},
    {22, 0x80040703, u"Mixer Driver error."},
    {23, 0x80040704, u"Aspi Driver error."},
    {24, 0x80040705, u"The stream is closed or unavailable."},
    {25, 0x80040300, u"Unexpected error."},
    {-1, 0x80040300, u"Unexpected error."},
    {INT_MAX, 0x80040300, u"Unexpected error."},
    {INT_MIN, 0x80040300, u"Unexpected error."},
};

class ErrorsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(vekcom::CreateObject(audio), S_OK);
        ASSERT_EQ(vekcom::CreateObject(tags), S_OK);
        ClearError();
    }
    void TearDown() override { ClearError(); }

    vekcom::ComPtr<vek::RorizIzud3> audio;
    vekcom::ComPtr<vek::AudioFileInformation3> tags;
};

TEST_F(ErrorsTest, EveryCodeRaisesItsRowNamingTheAudioFileObject)
{
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.code);
        EXPECT_EQ(uint32_t(audio->Raise(row.code)), row.result);
        ErrorReport error = TakeError();
        ASSERT_TRUE(error.present);
        EXPECT_EQ(error.description, row.message);
        EXPECT_EQ(error.source, u"VekRorizIzud3.RorizIzud3.1");
        EXPECT_TRUE(IsEqualGUID(error.guid, IID_IRorizIzud3));
        EXPECT_EQ(error.helpFile, u"");
        EXPECT_EQ(error.helpContext, 0u);
    }
}

TEST_F(ErrorsTest, TagObjectNamesItselfNotTheAudioFileObject)
{
    for (vek::ErrorCode code : {4, 9, 25, -1}) {
        SCOPED_TRACE(code);
        HRESULT hr = tags->Raise(code);
        EXPECT_EQ(hr, vek::FindErrorRow(code).result);
        ErrorReport error = TakeError();
        ASSERT_TRUE(error.present);
        EXPECT_EQ(error.description, vek::FindErrorRow(code).message);
        EXPECT_EQ(error.source, u"VekRorizIzud3.AudioFileInformation3.1");
        EXPECT_TRUE(IsEqualGUID(error.guid, IID_IAudioFileInformation3));
    }
}

TEST_F(ErrorsTest, RaiseZeroSucceedsAndLeavesEarlierErrorInformation)
{
    audio->Raise(vek::errors::FileAccess);
    EXPECT_EQ(audio->Raise(0), S_OK);
    EXPECT_EQ(tags->Raise(0), S_OK);
    ErrorReport error = TakeError();
    ASSERT_TRUE(error.present);
    EXPECT_EQ(error.description, u"File access error.");

    // With nothing published before, Raise(0) publishes nothing.
    EXPECT_EQ(audio->Raise(0), S_OK);
    EXPECT_FALSE(TakeError().present);
}

}  // namespace
