"""The Pythonic layer on files made by ffmpeg: info() against the tool's
JSON, PCM blocks against reference decoders, tags and markers round trips
(checked with ffprobe and the tool), and convert()."""

import json
import os
import struct
import tempfile
import unittest

import support
import vekaudio
from vekaudio import files as vekfiles

try:
    import numpy
except ImportError:
    numpy = None


class MediaTest(support.ScratchTest):
    @classmethod
    def setUpClass(cls):
        cls._media = tempfile.TemporaryDirectory(prefix="vekpy-media-")
        d = cls._media.name
        cls.wav = support.tone(os.path.join(d, "tone.wav"), seconds=0.4, rate=22050, codec="pcm_s16le")
        cls.mp3 = support.tone(os.path.join(d, "tone.mp3"), seconds=0.4, codec="libmp3lame", extra=["-b:a", "128k"])
        cls.ogg = support.tone(os.path.join(d, "tone.ogg"), seconds=0.4, codec="libvorbis")
        cls.wav24 = support.tone(os.path.join(d, "tone24.wav"), seconds=0.1, rate=8000, channels=1,
                                 codec="pcm_s24le")

    @classmethod
    def tearDownClass(cls):
        cls._media.cleanup()


class InfoTest(MediaTest):
    def test_info_equals_the_tool_json(self):
        for path in (self.wav, self.mp3, self.ogg, self.wav24):
            with self.subTest(path=os.path.basename(path)):
                self.assertEqual(vekaudio.info(path), support.tool_info(path))

    def test_info_of_a_missing_file_raises(self):
        with self.assertRaises(vekaudio.ComError) as caught:
            vekaudio.info(self.path("missing.mp3"))
        self.assertEqual(caught.exception.source, "VekRorizIzud3.RorizIzud3.1")


def _ffmpeg_frames(path, rate, channels):
    return support.ffmpeg_pcm(path, rate, channels)


class ReadTest(MediaTest):
    def _read_all(self, path, **kw):
        with vekaudio.open(path, as_numpy=False, **kw) as reader:
            return reader, b"".join(reader)

    def assertWithinRounding(self, pcm, ref):
        """The same number of 16-bit samples, each within one step (decoders round differently)."""
        self.assertEqual(len(pcm), len(ref))
        mine, theirs = struct.unpack(f"<{len(pcm) // 2}h", pcm), struct.unpack(f"<{len(ref) // 2}h", ref)
        self.assertLessEqual(max(abs(a - b) for a, b in zip(mine, theirs)), 1)

    def test_wave_blocks_equal_ffmpeg_exactly(self):
        reader, pcm = self._read_all(self.wav, block=1000)
        self.assertEqual(pcm, _ffmpeg_frames(self.wav, 22050, 2))
        self.assertEqual(len(pcm), reader.samples * 4)
        self.assertTrue(reader.closed)

    def test_block_sizes(self):
        with vekaudio.open(self.wav, block=1000, as_numpy=False) as reader:
            sizes = [len(b) // 4 for b in reader]
        self.assertEqual(sizes, [1000] * 8 + [820])  # 8820 frames

    def test_mp3_blocks_match_ffmpeg_within_rounding(self):
        _, pcm = self._read_all(self.mp3)
        ref = _ffmpeg_frames(self.mp3, 44100, 2)
        self.assertWithinRounding(pcm, ref)

    def test_ogg_blocks_equal_the_reference_decoder(self):
        _, pcm = self._read_all(self.ogg)
        raw = self.path("ref.raw")
        support.run(["oggdec", "-Q", "-R", "-o", raw, self.ogg])
        with open(raw, "rb") as f:
            ref = f.read()
        self.assertWithinRounding(pcm, ref)

    @unittest.skipIf(numpy is None, "numpy is not installed")
    def test_numpy_blocks(self):
        with vekaudio.open(self.wav) as reader:
            blocks = list(reader)
        self.assertTrue(all(b.dtype == numpy.int16 and b.shape[1] == 2 for b in blocks))
        self.assertEqual(numpy.concatenate(blocks).tobytes(), _ffmpeg_frames(self.wav, 22050, 2))
        with vekaudio.open(self.wav24) as reader:
            samples = numpy.concatenate(list(reader))
        ref = support.run(["ffmpeg", "-loglevel", "error", "-i", self.wav24, "-f", "s32le", "-acodec", "pcm_s32le",
                           "-"]).stdout
        self.assertEqual(samples.dtype, numpy.int32)
        self.assertTrue(numpy.array_equal(samples[:, 0] << 8, numpy.frombuffer(ref, "<i4")))

    def test_seek_and_read(self):
        whole = _ffmpeg_frames(self.wav, 22050, 2)
        with vekaudio.open(self.wav, as_numpy=False) as reader:
            self.assertEqual(reader.seek(5000), 5000)
            self.assertEqual(reader.read(100), whole[5000 * 4:5100 * 4])
            self.assertEqual(reader.seek(0), 0)
            self.assertEqual(reader.read(10), whole[:40])
        with self.assertRaises(ValueError):
            reader.read(10)  # closed


class TagsTest(MediaTest):
    def _copy(self, path):
        out = self.path(os.path.basename(path))
        with open(path, "rb") as src, open(out, "wb") as dst:
            dst.write(src.read())
        return out

    def _ffprobe_tags(self, path):
        probe = json.loads(support.run(["ffprobe", "-v", "error", "-show_entries", "format_tags:stream_tags", "-of",
                                        "json", path]).stdout)
        found = dict(probe.get("format", {}).get("tags", {}))
        for stream in probe.get("streams", []):
            found.update(stream.get("tags", {}))
        return {k.lower(): v for k, v in found.items()}

    def test_fields_round_trip_and_other_readers_see_them(self):
        for source in (self.wav, self.mp3, self.ogg):
            with self.subTest(kind=os.path.splitext(source)[1]):
                path = self._copy(source)
                t = vekaudio.tags(path)
                self.assertEqual(t["Title"], "")
                t["title"], t["ARTIST"], t["Year"], t["Track"] = "Song", "Band", 1999, 7
                del t["Comments"]
                t.save()
                again = vekaudio.tags(path)
                self.assertEqual((again["Title"], again["Artist"], again["Year"], again["Track"]),
                                 ("Song", "Band", 1999, 7))
                self.assertEqual(len(dict(again)), 12)
                probed = self._ffprobe_tags(path)
                self.assertEqual(probed.get("artist"), "Band")
                if source != self.wav:  # a WAVE file's title is in its DISP chunk, which ffprobe does not read
                    self.assertEqual(probed.get("title"), "Song")
                self.assertEqual(json.loads(support.tool("tags", path, "--json").stdout)["tags"]["Title"], "Song")
                with self.assertRaises(KeyError):
                    t["NoSuchField"] = "x"

    def test_text_outside_ascii_round_trips(self):
        path = self._copy(self.mp3)
        t = vekaudio.tags(path)
        t["Title"] = "Ünïcødé"
        t.save()
        self.assertEqual(vekaudio.tags(path)["Title"], "Ünïcødé")
        self.assertEqual(self._ffprobe_tags(path).get("title"), "Ünïcødé")

    def test_id3v1_on_request(self):
        path = self._copy(self.mp3)
        t = vekaudio.tags(path, id3_version=1)
        t["Title"], t["Track"] = "Old style", 4
        t.save()
        with open(path, "rb") as f:
            f.seek(-128, os.SEEK_END)
            trailer = f.read()
        self.assertEqual(trailer[:3], b"TAG")
        self.assertEqual(trailer[3:33].rstrip(b"\0 "), b"Old style")
        self.assertEqual(vekaudio.tags(path, id3_version=1)["Track"], 4)

    def test_markers_round_trip(self):
        path = self._copy(self.wav)
        t = vekaudio.tags(path)
        self.assertEqual(t.markers, [])
        t.markers += [vekaudio.Marker(4000, 0, "Verse", "second"), vekaudio.Marker(400, 40, "Intro")]
        t.save()
        expected = [vekaudio.Marker(400, 40, "Intro", ""), vekaudio.Marker(4000, 0, "Verse", "second")]
        self.assertEqual(vekaudio.tags(path).markers, expected)
        listed = json.loads(support.tool("markers", path, "--json").stdout)["markers"]
        self.assertEqual([(m["position"], m["length"], m["label"], m["note"]) for m in listed],
                         [tuple(m) for m in expected])
        t = vekaudio.tags(path)
        del t.markers[0]
        t.save()
        self.assertEqual(vekaudio.tags(path).markers, expected[1:])
        self.assertEqual(support.ffmpeg_pcm(path, 22050, 2), support.ffmpeg_pcm(self.wav, 22050, 2))

    def test_missing_file_raises(self):
        with self.assertRaises((OSError, vekaudio.ComError)):
            vekaudio.tags(self.path("missing.mp3"))


class ConvertTest(MediaTest):
    def _probe(self, path):
        probe = json.loads(support.run(["ffprobe", "-v", "error", "-show_entries",
                                        "stream=codec_name,sample_rate,channels", "-of", "json", path]).stdout)
        s = probe["streams"][0]
        return s["codec_name"], int(s["sample_rate"]), s["channels"]

    def test_formats_and_containers(self):
        cases = [
            (self.wav, "out.mp3", "mp3:44100,128,2", ("mp3", 44100, 2)),
            (self.mp3, "out.wav", "pcm:22050,1,16", ("pcm_s16le", 22050, 1)),
            (self.wav, "out.ogg", "vorbis:22050,2", ("vorbis", 22050, 2)),
            (self.ogg, "out.aac", "aac:44100,2,96", ("aac", 44100, 2)),
            (self.wav, "out.m4a", "aac:44100,2,128", ("aac", 44100, 2)),
            (self.wav, "out.wma", "wma:#3", ("wmav2", 44100, 2)),
            (self.wav, "profile.wma", "wma:48,44100,2", ("wmav2", 44100, 2)),
            (self.wav, "same.wav", None, ("pcm_s16le", 22050, 2)),
        ]
        for src, name, spec, expected in cases:
            with self.subTest(name=name):
                dst = self.path(name)
                description = vekaudio.convert(src, dst, format=spec)
                self.assertEqual(self._probe(dst), expected)
                self.assertEqual(description, support.tool_info(dst))
                self.assertAlmostEqual(description["durationMs"], 400, delta=60)

    def test_progress_and_params(self):
        seen = []
        vekaudio.convert(self.wav, self.path("p.wav"), "pcm:8000,1,16", params={"HighQualityResampling": 1},
                         progress=lambda done, total: seen.append((done, total)))
        self.assertTrue(seen)
        self.assertEqual(seen[-1][0], seen[-1][1])

    def test_failures_leave_no_output(self):
        with self.assertRaises(vekaudio.ComError):
            vekaudio.convert(self.wav, self.path("no/such/folder.wav"), "pcm:8000,1,16")
        with self.assertRaises(ValueError):
            vekaudio.convert(self.wav, self.path("x.wav"), "nosuchformat")
        with self.assertRaises(ValueError):
            vekaudio.convert(self.wav, self.wav)
        with self.assertRaises(vekaudio.ComError):
            vekaudio.convert(self.path("missing.wav"), self.path("y.wav"))
        self.assertEqual(sorted(os.listdir(self.dir)), [])

    def test_a_conversion_stopped_half_way_keeps_the_older_output(self):
        dst = self.path("kept.wav")
        with open(dst, "wb") as f:
            f.write(b"older")

        def stop(done, total):
            raise KeyboardInterrupt

        with self.assertRaises(KeyboardInterrupt):
            vekaudio.convert(self.wav, dst, "pcm:8000,1,16", progress=stop)
        self.assertEqual(os.listdir(self.dir), ["kept.wav"])  # no partial file either
        with open(dst, "rb") as f:
            self.assertEqual(f.read(), b"older")
        vekaudio.convert(self.wav, dst, "pcm:8000,1,16")
        self.assertEqual(support.tool_info(dst)["sampleRate"], 8000)


class ThreadTest(MediaTest):
    def test_threads_convert_at_once(self):
        # Each thread initialises COM for itself and calls release the
        # interpreter lock, so conversions overlap.
        import threading

        errors, outputs = [], []

        def work(n):
            try:
                for source, ext, spec in ((self.mp3, "ogg", "vorbis:44100,2"), (self.ogg, "wav", "pcm:8000,1,16")):
                    dst = self.path(f"{n}.{ext}")
                    outputs.append((dst, vekaudio.convert(source, dst, spec)))
            except Exception as e:  # reported below
                errors.append(e)

        threads = [threading.Thread(target=work, args=(n,)) for n in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(errors, [])
        self.assertEqual(len(outputs), 8)
        for dst, description in outputs:
            self.assertEqual(description, support.tool_info(dst))


class HeaderTest(unittest.TestCase):
    def test_header_size_of_arrays(self):
        self.assertEqual(vekfiles._header_size(b""), 0)
        self.assertEqual(vekfiles._header_size(bytes(18)), 18)
        self.assertEqual(vekfiles._header_size(bytes(16) + b"\x02\x00" + b"xyzw"), 20)
        self.assertEqual(vekfiles._header_size(bytes(16) + b"\xff\xff" + b"xy"), 20)  # claims more than it holds


if __name__ == "__main__":
    unittest.main()
