"""The dispatch client on the library's own classes: creation, property get
and put, method calls, names in any case, keyword and optional arguments,
dir(), help text and ComError."""

import pydoc
import re

import support
import vekaudio


class CreationTest(support.ScratchTest):
    def test_progids_and_clsid_reach_the_same_class(self):
        listing = support.run([support.REGSVR, "--list"]).stdout.decode()
        clsid = re.search(r"(\{[0-9A-F-]+\})\tVekRorizIzud3\.RorizIzud3\.1\t", listing).group(1)
        iid, _ = support.idl_interface("IRorizIzud3")
        for name in ("VekRorizIzud3.RorizIzud3", "VekRorizIzud3.RorizIzud3.1", clsid, clsid.lower()):
            with self.subTest(name=name):
                audio = vekaudio.Dispatch(name)
                self.assertIsInstance(audio, vekaudio.DispatchObject)
                self.assertEqual(audio.__interface__, iid)
                self.assertEqual(audio.Status, 0)

    def test_unknown_class_raises_com_error(self):
        for name in ("VekRorizIzud3.NoSuchClass", "{00000000-1111-2222-3333-444444444444}"):
            with self.subTest(name=name), self.assertRaises(vekaudio.ComError) as caught:
                vekaudio.Dispatch(name)
            self.assertTrue(caught.exception.hresult & 0x80000000)
            self.assertNotEqual(caught.exception.description, "")

    def test_a_client_passes_through(self):
        audio = vekaudio.Dispatch("VekRorizIzud3.RorizIzud3")
        self.assertIs(vekaudio.Dispatch(audio), audio)


class MemberTest(support.ScratchTest):
    def setUp(self):
        super().setUp()
        self.audio = vekaudio.Dispatch("VekRorizIzud3.RorizIzud3")

    def test_property_get_and_put_in_any_case(self):
        a = self.audio
        self.assertEqual(a.VariantTypeRangeMode, 2)
        a.variantTypeRangeMode = 1
        self.assertEqual(a.VARIANTTYPERANGEMODE, 1)
        a.FileShareMode = 3
        self.assertEqual(a.fileSharemode, 3)
        a.qtFormatEnabled = False
        self.assertIs(a.QtFormatEnabled, False)
        a.QTFORMATENABLED = True
        self.assertIs(a.qtFormatEnabled, True)

    def test_read_only_unknown_and_deleted_attributes(self):
        with self.assertRaises(AttributeError):
            self.audio.Status = 1
        with self.assertRaises(AttributeError):
            self.audio.NoSuchMember
        with self.assertRaises(AttributeError):
            self.audio.NoSuchMember = 1
        with self.assertRaises(AttributeError):
            del self.audio.FileShareMode
        self.assertFalse(hasattr(self.audio, "NoSuchMember"))

    def _created_format(self, select):
        """The description of an empty WAVE file created after select(audio)."""
        audio = vekaudio.Dispatch("VekRorizIzud3.RorizIzud3")
        select(audio)
        audio.CreateFile(self.path("x.wav"))  # ReConvertFormat left out
        i = audio.AudioInfo
        found = (i.SampleRate, i.Channels, i.SampleSize)
        audio.CloseFile()
        return found

    def test_positional_keyword_and_optional_arguments(self):
        cases = [
            ("all defaults", lambda a: a.SetFormatPCM(), (8000, 1, 16)),
            ("positional prefix", lambda a: a.SetFormatPCM(22050, 2), (22050, 2, 16)),
            ("keyword alone", lambda a: a.SetFormatPCM(SampleSize=8), (8000, 1, 8)),
            ("keyword in other case", lambda a: a.setformatpcm(channels=2, samplerate=16000), (16000, 2, 16)),
            ("positional and keyword", lambda a: a.SetFormatPCM(11025, SampleSize=24), (11025, 1, 24)),
        ]
        for name, select, expected in cases:
            with self.subTest(name):
                self.assertEqual(self._created_format(select), expected)

    def test_bad_calls_are_type_errors(self):
        with self.assertRaises(TypeError):
            self.audio.SetFormatPCM(Bogus=1)
        with self.assertRaises(TypeError):
            self.audio.SetFormatPCM(1, 2, 3, 4, 5)
        with self.assertRaises(TypeError):
            self.audio.SetFormatPCM(8000, SampleRate=8000)
        with self.assertRaises(TypeError):
            self.audio.ReadFile(10, Array=b"")  # [out] only

    def test_retval_and_out_arguments_come_back_as_results(self):
        path = support.tone(self.path("t.wav"), seconds=0.2, rate=8000, channels=1, codec="pcm_s16le")
        a = self.audio
        self.assertIsNone(a.OpenFile(path))
        self.assertEqual(a.SeekFileToSample(100), 100)
        self.assertEqual(a.seekfiletosample(sample=10, ORIGIN=1), 110)
        block = a.ReadFileSample(50)  # the [out] array
        self.assertIsInstance(block, bytes)
        self.assertEqual(len(block), 18 + 50 * 2)
        self.assertEqual(a.GetAdditionalParam("FileKind"), 1)
        self.assertIsNone(a.GetAdditionalParam(ParamName="NoSuchParameter"))

    def test_dispatch_objects_travel_both_ways(self):
        info = self.audio.AudioInfo
        self.assertIsInstance(info, vekaudio.DispatchObject)
        self.assertEqual(info, self.audio.AudioInfo)  # the owner's one object
        self.assertNotEqual(info, vekaudio.Dispatch("VekRorizIzud3.AudioInfo"))
        settings = vekaudio.Dispatch("VekFormatSettings.AudioFormatAAC")
        settings.SampleRate, settings.Channels, settings.Bitrate = 32000, 1, 64
        self.audio.SetFormatAAC(settings)
        self.audio.CreateFile(self.path("x.aac"))
        self.assertEqual((info.FormatTag, info.SampleRate, info.Channels), (0xA106, 32000, 1))
        self.audio.CloseFile()


    def test_format_settings_objects_in_and_out(self):
        mp3 = vekaudio.Dispatch("VekFormatSettings.AudioFormatMP3")
        mp3.SampleRate, mp3.Channels, mp3.Bitrate = 44100, 2, 192
        self.audio.SetFormatMP3Ex(mp3)
        record = mp3.GetAudioFormat()  # an [out] interface
        self.assertEqual((record.FormatTag, record.SampleRate, record.AvgBytesPerSec), (0x55, 44100, 24000))
        self.assertIsInstance(record.ExtraData, bytes)
        self.audio.SetFormatAudio(record)
        self.audio.CreateFile(self.path("x.mp3"))
        info = self.audio.AudioInfo
        self.assertEqual((info.FormatTag, info.Bitrate), (0x55, 192))
        self.audio.CloseFile()


class HelpTest(support.ScratchTest):
    def test_dir_lists_the_interface_members(self):
        classes = (("VekRorizIzud3.RorizIzud3", "IRorizIzud3"), ("VekRorizIzud3.AudioInfo", "IAudioInfo"),
                   ("VekRorizIzud3.AudioFileInformation3", "IAudioFileInformation3"))
        for progid, interface in classes:
            with self.subTest(interface):
                _, members = support.idl_interface(interface)
                self.assertEqual(sorted(dir(vekaudio.Dispatch(progid))), sorted(members))

    def test_help_strings_come_from_the_type_library(self):
        audio = vekaudio.Dispatch("VekRorizIzud3.RorizIzud3")
        _, members = support.idl_interface("IRorizIzud3")
        doc = audio.__doc__
        self.assertTrue(doc.startswith("IRorizIzud3: IRorizIzud3 Interface"), doc[:80])
        for name, help_string in members.items():
            self.assertIn(help_string, doc)
        self.assertEqual(audio.OpenFile.__doc__, "OpenFile(FileName)\n\nmethod OpenFile")
        self.assertEqual(audio.CreateFile.__doc__.splitlines()[0], "CreateFile(FileName, [ReConvertFormat])")
        self.assertEqual(audio.ReadFile.__doc__.splitlines()[0], "ReadFile(Size) -> Array")
        self.assertEqual(audio.SeekFile.__doc__.splitlines()[0], "SeekFile(Position, [Origin]) -> CurrentPosition")
        self.assertEqual(audio.OpenFile.__name__, "OpenFile")
        text = pydoc.render_doc(audio, renderer=pydoc.plaintext)
        self.assertIn("property VariantTypeRangeMode", text)
        self.assertIn("method SetFormatMP3", pydoc.render_doc(audio.SetFormatMP3, renderer=pydoc.plaintext))


class ComErrorTest(support.ScratchTest):
    def test_failing_open_carries_the_error_information(self):
        junk = self.path("junk.wav")
        with open(junk, "wb") as f:
            f.write(b"RIFF\x04\x00\x00\x00WAVX" + bytes(64))
        iid, _ = support.idl_interface("IRorizIzud3")
        audio = vekaudio.Dispatch("VekRorizIzud3.RorizIzud3")
        for path in (junk, self.path("missing.wav")):
            with self.subTest(path=path), self.assertRaises(vekaudio.ComError) as caught:
                audio.OpenFile(path)
            e = caught.exception
            self.assertIn(e.hresult, (0x80040303, 0x80040304))
            self.assertEqual(e.description, {0x80040303: "File access error.",
                                             0x80040304: "File format error."}[e.hresult])
            self.assertEqual(e.source, "VekRorizIzud3.RorizIzud3.1")
            self.assertEqual(e.guid, iid)
            self.assertEqual(e.member, "OpenFile")
            self.assertIn(f"0x{e.hresult:08X}", str(e))

    def test_tag_object_errors_name_the_tag_object(self):
        iid, _ = support.idl_interface("IAudioFileInformation3")
        tags = vekaudio.Dispatch("VekRorizIzud3.AudioFileInformation3")
        tags.InsertMarker(0, 0, "Intro")
        with self.assertRaises(vekaudio.ComError) as caught:
            tags.SetAdditionalParam("Marker_Text", b"\x01")  # a byte array has no text form
        e = caught.exception
        self.assertEqual((e.hresult, e.description, e.member), (0x80040308, "Invalid argument.", "SetAdditionalParam"))
        self.assertEqual((e.source, e.guid), ("VekRorizIzud3.AudioFileInformation3.1", iid))


if __name__ == "__main__":
    import unittest
    unittest.main()
