"""VARIANT <-> Python in every direction: through Invoke of the test
library's TestCalls object (every parameter kind), through the library's
own objects (byte arrays in and out of a file), and through coerce()."""

import array
import struct
import unittest

import support
import vekaudio
from vekaudio import _vekcom

VT_EMPTY, VT_I2, VT_I4, VT_R4, VT_R8, VT_BSTR, VT_DISPATCH, VT_BOOL = 0, 2, 3, 4, 5, 8, 9, 11
VT_I1, VT_UI1, VT_UI2, VT_UI4, VT_I8, VT_UI8, VT_ARRAY = 16, 17, 18, 19, 20, 21, 0x2000

try:
    import numpy
except ImportError:
    numpy = None


class ToVariantTest(unittest.TestCase):
    def test_python_values_pick_their_variant_types(self):
        client = vekaudio.Dispatch("VekTest.TestCalls")
        cases = [
            (None, VT_EMPTY), (True, VT_BOOL), (False, VT_BOOL), (0, VT_I4), (2**31 - 1, VT_I4), (-2**31, VT_I4),
            (2**31, VT_I8), (-2**31 - 1, VT_I8), (2**63 - 1, VT_I8), (1.5, VT_R8), ("", VT_BSTR), ("text", VT_BSTR),
            (b"", VT_ARRAY | VT_UI1), (bytearray(b"ab"), VT_ARRAY | VT_UI1), (memoryview(b"ab"), VT_ARRAY | VT_UI1),
            (array.array("h", [1, 2]), VT_ARRAY | VT_UI1), (client, VT_DISPATCH),
        ]
        for value, vt in cases:
            with self.subTest(value=value):
                self.assertEqual(_vekcom.variant_type(value), vt)

    def test_values_without_a_variant_form_are_refused(self):
        for value in (2**63, -2**63 - 1, object(), [1, 2], {"a": 1}):
            with self.subTest(value=value), self.assertRaises((TypeError, OverflowError)):
                _vekcom.variant_type(value)


class InvokeConversionTest(unittest.TestCase):
    """TestCalls echoes what it is given and fills typed [out] arguments."""

    def setUp(self):
        self.calls = vekaudio.Dispatch("VekTest.TestCalls")

    def test_echo_returns_each_value_as_it_went(self):
        item = self.calls.MakeItem(5)
        values = [None, True, False, 7, -2**31, 2**40, -2**40, 0.1, -1e300, "", "Ünïcødé 𝄞", "lone \ud800 half",
                  b"", b"\x00\xff\x10"]
        for value in values:
            with self.subTest(value=value):
                echoed = self.calls.EchoVariant(value)
                self.assertEqual(type(echoed), type(value))
                self.assertEqual(echoed, value)
        self.assertEqual(self.calls.EchoVariant(item), item)  # the same object back

    def test_typed_out_arguments_come_back_as_a_tuple(self):
        self.assertEqual(self.calls.ScalarsOut(), (42, -7, 2.5, 0.25, True))
        long_, short, double, float_, boolean = self.calls.ScalarsOut()
        self.assertIs(type(short), int)
        self.assertIs(type(float_), float)  # a VT_R4 on the way back
        self.assertIs(boolean, True)

    def test_arguments_are_coerced_to_the_parameter_types(self):
        self.assertEqual(self.calls.Scalars(1, 2, 0.5, 0.25, True), 4.75)
        self.assertEqual(self.calls.Scalars(L=1, S=2, D=0.5, F=0.25, B=False), 3.75)
        self.assertEqual(self.calls.Concat("ab", "cd"), "abcd")
        with self.assertRaises(vekaudio.ComError) as caught:
            self.calls.Scalars(1, 2**20, 0.5, 0.25, True)  # no short holds it
        self.assertEqual(caught.exception.hresult, 0x8002000A)  # DISP_E_OVERFLOW

    def test_defaults_and_left_out_optional_variant(self):
        self.assertEqual(self.calls.Defaults(), "7|-2|2.5|none")
        self.assertEqual(self.calls.Defaults(Label="x", Count=1), "1|-2|2.5|x")
        self.assertEqual(self.calls.OptionalVariant(), 10)  # VT_ERROR: DISP_E_PARAMNOTFOUND
        self.assertEqual(self.calls.OptionalVariant(Extra="a"), VT_BSTR)

    def test_byte_arrays_in_and_out(self):
        self.assertEqual(self.calls.PutBytes(b"abc"), 3)
        self.assertEqual(self.calls.PutBytes(bytearray(range(256))), 256)
        self.assertEqual(self.calls.PutBytes(memoryview(bytes(range(10)))[::2]), 5)  # copied contiguous
        self.assertEqual(self.calls.GetBytes(5), bytes(range(5)))
        self.assertEqual(self.calls.GetBytes(0), b"")
        with self.assertRaises(vekaudio.ComError):
            self.calls.GetBytes(-1)  # fails after filling its array: nothing leaks, nothing comes back

    @unittest.skipIf(numpy is None, "numpy is not installed")
    def test_numpy_arrays_go_as_their_bytes_and_scalars_as_numbers(self):
        samples = numpy.array([1, -2, 300], dtype="<i2")
        self.assertEqual(self.calls.EchoVariant(samples), samples.tobytes())
        for value, vt in ((numpy.int16(-3), VT_I4), (numpy.int64(2**40), VT_I8), (numpy.float32(1.5), VT_R8),
                          (numpy.array(7), VT_I4)):
            with self.subTest(value=repr(value)):
                self.assertEqual(_vekcom.variant_type(value), vt)
                self.assertEqual(self.calls.EchoVariant(value), value)
        self.assertEqual(self.calls.Scalars(numpy.int32(1), numpy.int8(2), numpy.float64(0.5), 0.25, True), 4.75)

    def test_objects_in_and_out(self):
        item = self.calls.MakeItem(9)
        self.assertEqual(item.Value, 9)
        self.assertEqual(self.calls.UseItem(item), 9)
        self.assertIs(self.calls.UseUnknown(item), True)
        self.calls.Item = item  # a put by reference
        self.assertEqual(self.calls.Item, item)

    def test_properties_of_each_type(self):
        self.assertEqual(self.calls.Name, "initial")
        self.calls.name = "Ñame"
        self.assertEqual(self.calls.NAME, "Ñame")
        self.calls.Enabled = True
        self.assertIs(self.calls.Enabled, True)

    def test_failure_with_error_information(self):
        with self.assertRaises(vekaudio.ComError) as caught:
            self.calls.Fail(0x80040155 - 2**32)
        e = caught.exception
        self.assertEqual((e.hresult, e.description, e.source), (0x80040155, "Failure -2147221163", "VekTest.TestCalls"))
        self.assertEqual(e.guid, self.calls.__interface__)


class CoerceTest(unittest.TestCase):
    """Types no member of the library returns, back to Python."""

    def test_each_type_comes_back(self):
        cases = [
            (1.5, VT_R4, 1.5), (-3, VT_I2, -3), (200, VT_UI1, 200), (-5, VT_I1, -5), (60000, VT_UI2, 60000),
            (2**32 - 1, VT_UI4, 2**32 - 1), (2**40, VT_UI8, 2**40), (7, VT_I8, 7), (1, VT_BOOL, True),
            (0, VT_BOOL, False), (12, VT_BSTR, "12"), ("2.5", VT_R8, 2.5),
            (b"xy", VT_ARRAY | VT_UI1, b"xy"),
        ]
        for value, vt, expected in cases:
            with self.subTest(value=value, vt=vt):
                result = _vekcom.coerce(value, vt)
                self.assertEqual(type(result), type(expected))
                self.assertEqual(result, expected)

    def test_impossible_changes_raise(self):
        with self.assertRaises(vekaudio.ComError):
            _vekcom.coerce("not a number", VT_I4)
        with self.assertRaises(vekaudio.ComError):
            _vekcom.coerce(2**40, VT_I4)


class LibraryByteArrayTest(support.ScratchTest):
    """WriteFile takes a self-describing array, ReadFile hands one out."""

    def _header(self, rate=8000, channels=1, bits=16):
        align = channels * bits // 8
        return struct.pack("<HHIIHHH", 1, channels, rate, rate * align, align, bits, 0)

    def test_bytes_written_come_back_from_the_file(self):
        pcm = struct.pack("<400h", *range(-200, 200))
        for kind, make in (("bytes", bytes), ("bytearray", bytearray), ("memoryview", memoryview)):
            with self.subTest(kind):
                path = self.path(f"{kind}.wav")
                audio = vekaudio.Dispatch("VekRorizIzud3.RorizIzud3")
                audio.SetFormatPCM(8000, 1, 16)
                audio.CreateFile(path)
                audio.WriteFile(make(self._header() + pcm))
                audio.CloseFile()
                audio.OpenFile(path)
                stored = audio.ReadFile(len(pcm))
                size = 18 + struct.unpack_from("<H", stored, 16)[0]
                self.assertEqual(stored[size:], pcm)
                self.assertEqual(support.ffmpeg_pcm(path, 8000, 1), pcm)  # the file as another reader sees it
                audio.CloseFile()

    def test_quantities_follow_the_range_mode(self):
        path = support.tone(self.path("t.wav"), seconds=0.1, rate=8000, channels=1, codec="pcm_s16le")
        audio = vekaudio.Dispatch("VekRorizIzud3.RorizIzud3")
        audio.OpenFile(path)
        self.assertEqual(audio.AudioInfo.Samples, 800)  # VT_I8
        audio.VariantTypeRangeMode = 1
        self.assertEqual(audio.AudioInfo.Samples, 800)  # VT_I4


if __name__ == "__main__":
    unittest.main()
