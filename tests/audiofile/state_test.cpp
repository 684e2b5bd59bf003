// Construction and the closed state: what a fresh object holds, what every
// member does while closed, and the properties the write converter keeps.
#include "media.h"

#include <cstdlib>

using namespace audiotest;

namespace {

TEST(State, FreshObject)
{
    auto audio = NewAudioFile();
    // Starts at a value no check expects, so a getter that writes nothing cannot pass.
    LONG value = -1;
    audio->get_Status(&value);
    EXPECT_EQ(value, 0);
    audio->get_FileShareMode(&value);
    EXPECT_EQ(value, 0);
    audio->get_FileReadMode(&value);
    EXPECT_EQ(value, 1);
    audio->get_VariantTypeRangeMode(&value);
    EXPECT_EQ(value, 2);
    ASSERT_NE(audio->WriteConverter(), nullptr);
    EXPECT_EQ(audio->ReadConverter(), nullptr);  // made at the first PCM read
    EXPECT_EQ(audio->OutputFamily(), vek::family::Pcm);
    EXPECT_EQ(audio->OutputFormat().SampleRate(), 44100u);
    // The QuickTime flag is the write converter's own.
    VARIANT_BOOL qt = VARIANT_TRUE;
    // The variable starts as TRUE, so the FALSE must have been written by the getter.
    ASSERT_EQ(audio->get_qtFormatEnabled(&qt), S_OK);
    EXPECT_EQ(qt, VARIANT_FALSE);
    // Set on the object, then read from the converter and back from the object: both must show the
    // same flag.
    ASSERT_EQ(audio->put_qtFormatEnabled(VARIANT_TRUE), S_OK);
    ASSERT_EQ(audio->WriteConverter()->get_qtFormatEnabled(&qt), S_OK);
    EXPECT_EQ(qt, VARIANT_TRUE);
    ASSERT_EQ(audio->get_qtFormatEnabled(&qt), S_OK);
    EXPECT_EQ(qt, VARIANT_TRUE);
}

TEST(State, ClosedObjectReadsNothingAndSeeksToZero)
{
    auto audio = NewAudioFile();
    // In the first round CloseFile has nothing to close and still returns S_OK; in the second it
    // closes the file opened at the end of the first. The same checks then show that nothing of
    // that file remains.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(audio->CloseFile(), S_OK);
        SAFEARRAY* array = nullptr;
        ASSERT_EQ(audio->ReadFile(100, &array), S_OK);
        ASSERT_NE(array, nullptr);
        // ReadFile hands back an empty array when closed, while ReadFileSample and ReadFileMs hand
        // back null. Callers must handle both.
        EXPECT_EQ(Take(array).size(), 0u);
        // A non-null marker shows that the member really writes null to its output. It is no valid
        // array and must not be destroyed.
        array = reinterpret_cast<SAFEARRAY*>(1);
        EXPECT_EQ(audio->ReadFileSample(100, &array), S_OK);
        EXPECT_EQ(array, nullptr);
        array = reinterpret_cast<SAFEARRAY*>(1);
        EXPECT_EQ(audio->ReadFileMs(100, &array), S_OK);
        EXPECT_EQ(array, nullptr);
        Var current;
        ASSERT_EQ(audio->SeekFile(I4(100), 3, &current.v), S_OK);
        EXPECT_EQ(current.v.vt, VT_I4);
        EXPECT_EQ(current.v.lVal, 0);
        ASSERT_EQ(audio->SeekFileToSample(I8(100), 3, &current.v), S_OK);
        EXPECT_EQ(current.v.vt, VT_I8);
        EXPECT_EQ(current.v.llVal, 0);
        // In mode 1 the position comes back as VT_I4 although the argument is VT_I8; in mode 2, a
        // fresh object's setting, the sample position above came back as VT_I8.
        ASSERT_EQ(audio->put_VariantTypeRangeMode(1), S_OK);
        ASSERT_EQ(audio->SeekFileToMs(I8(100), 3, &current.v), S_OK);
        EXPECT_EQ(current.v.vt, VT_I4);
        EXPECT_EQ(current.v.lVal, 0);
        ASSERT_EQ(audio->put_VariantTypeRangeMode(2), S_OK);
        // Opening and closing in between changes nothing of this.
        ASSERT_EQ(audio->OpenFile(Name(Pcm16Stereo()).Get()), S_OK);
    }
}

TEST(State, CloseResetsTheDescriptionAndKeepsTheSettings)
{
    auto audio = NewAudioFile();
    ASSERT_EQ(audio->put_FileShareMode(0x40), S_OK);
    ASSERT_EQ(audio->OpenFile(Name(MsAdpcm()).Get()), S_OK);
    SAFEARRAY* array = nullptr;
    // The first PCM read creates the read converter, which the check after the close relies on.
    ASSERT_EQ(audio->ReadFileSample(100, &array), S_OK);
    SafeArrayDestroy(array);
    ASSERT_EQ(audio->CloseFile(), S_OK);
    LONG value = -1;
    audio->get_Status(&value);
    EXPECT_EQ(value, 0);
    vekcom::ComPtr<IAudioInfo> info;
    ASSERT_EQ(audio->get_AudioInfo(info.Put()), S_OK);
    info->get_SampleRate(&value);
    EXPECT_EQ(value, 0);
    BSTR text = reinterpret_cast<BSTR>(1);
    info->get_FormatString(&text);
    EXPECT_EQ(text, nullptr);
    audio->get_FileShareMode(&value);
    EXPECT_EQ(value, 0x40);
    // Settings and components outlive the close.
    EXPECT_NE(audio->ReadConverter(), nullptr);
    // No SetFormat member was called, so the family moved away from the fresh object's Pcm while
    // the file was in use, and closing does not move it back.
    EXPECT_EQ(audio->OutputFamily(), vek::family::Generic);
    VARIANT kind;
    VariantInit(&kind);
    vek::Bstr name(SysAllocString(u"FileKind"));
    ASSERT_EQ(audio->GetAdditionalParam(name.Get(), &kind), S_OK);
    EXPECT_EQ(kind.vt, VT_I4);
    EXPECT_EQ(kind.lVal, 0);
}

// Without the converter component the object cannot be made, and an
// object made before cannot get its read converter: ErrorCode 9 both times.
TEST(State, MissingConverterIsControlNotInstalled)
{
    auto audio = NewAudioFile();
    ASSERT_EQ(audio->OpenFile(Name(Vox()).Get()), S_OK);
    // Copied into a string, because the pointer from getenv may become invalid once setenv changes
    // the variable.
    const std::string saved = std::getenv("VEK_COM_REGISTRY");
    setenv("VEK_COM_REGISTRY", (Scratch() + "/empty/registry").c_str(), 1);
    vekcom::ComPtr<vek::RorizIzud3> other;
    EXPECT_EQ(vekcom::CreateObject(other), HRESULT(0x80040309));
    EXPECT_EQ(TakeErrorText(), u"Control not installed.");
    SAFEARRAY* array = reinterpret_cast<SAFEARRAY*>(1);
    // The file is open but no PCM has been read yet, so this call is the one that needs to create
    // the read converter.
    EXPECT_EQ(audio->ReadFileSample(100, &array), HRESULT(0x80040309));
    EXPECT_EQ(array, nullptr);
    EXPECT_EQ(TakeErrorText(), u"Control not installed.");
    // The environment is shared by the whole process; without this, later tests could not create
    // objects.
    setenv("VEK_COM_REGISTRY", saved.c_str(), 1);
    // Stored bytes need no converter.
    ASSERT_EQ(audio->ReadFile(100, &array), S_OK);
    // The array starts with an 18-byte head, followed by the 100 stored bytes asked for: 118 in
    // all.
    EXPECT_EQ(Take(array).size(), 18u + 100u);
}

}  // namespace
