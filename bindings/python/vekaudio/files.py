"""Everyday operations on audio files, written over the dispatch client."""

import os
import secrets
from collections.abc import MutableMapping
from typing import NamedTuple

from ._vekcom import Dispatch
from .formats import select_format

__all__ = ["info", "open", "AudioReader", "tags", "TagFile", "Marker", "convert"]

_AUDIO_FILE = "VekRorizIzud3.RorizIzud3"
_TAG_OBJECT = "VekRorizIzud3.AudioFileInformation3"


def _names_wma(*names):
    """Whether one of names is a ".wma" name: only those are ever taken as WMA."""
    return any(os.fspath(n).lower().endswith(".wma") for n in names)


def _new(progid, wma=False):
    """The class of progid, with WMA files enabled when wma is true. Taking
    the WMA component loads its codec libraries, which costs more than
    describing most files, so it is taken only where WMA is involved; the put
    does nothing where the component is not registered."""
    obj = Dispatch(progid)
    if wma:
        obj.wmaFormatEnabled = True
    return obj


try:
    import numpy as _numpy
except ImportError:  # numpy is optional: blocks are bytes then
    _numpy = None


def _clock(ms):
    """H:MM:SS.mmm, as `vekaudio info` prints a duration."""
    sign = "-" if ms < 0 else ""
    ms = abs(ms)
    return f"{sign}{ms // 3600000}:{ms // 60000 % 60:02d}:{ms // 1000 % 60:02d}.{ms % 1000:03d}"


def _describe(audio_info):
    """The stream fields of an AudioInfo client."""
    return {
        "formatString": audio_info.FormatString,
        "sampleRate": audio_info.SampleRate,
        "channels": audio_info.Channels,
        "channelsMask": audio_info.ChannelsMask,
        "sampleSize": audio_info.SampleSize,
        "formatTag": audio_info.FormatTag,
        "blockAlign": audio_info.BlockAlign,
        "bitrate": audio_info.Bitrate,
        "compressRate": audio_info.CompressRate,
        "durationMs": audio_info.Duration,
        "duration": _clock(audio_info.Duration),
        "samples": audio_info.Samples,
        "size": audio_info.Size,
    }


def _description(path, audio):
    d = {"file": os.fspath(path), "kind": audio.GetAdditionalParam("FileKind") or 0}
    d.update(_describe(audio.AudioInfo))
    return d


def info(path):
    """The description of a file as the library opens it (the object `vekaudio info --json` prints)."""
    audio = _new(_AUDIO_FILE, _names_wma(path))
    audio.OpenFile(os.fspath(path))
    try:
        return _description(path, audio)
    finally:
        audio.CloseFile()


def _header_size(array):
    """Bytes of the wave format header that starts every array the object hands out."""
    if len(array) < 18:
        return len(array)
    return min(len(array), 18 + int.from_bytes(array[16:18], "little"))


_NUMPY_TYPES = {8: "u1", 16: "<i2", 32: "<i4"}


class AudioReader:
    """PCM blocks of an open file: iterate for blocks of `block` sample frames.

    Blocks are bytes, or numpy arrays of shape (frames, channels) when numpy
    can be imported (and `as_numpy` is not False); 24-bit samples become int32.
    """

    def __init__(self, path, block=None, as_numpy=None):
        self._audio = _new(_AUDIO_FILE, _names_wma(path))
        self._audio.OpenFile(os.fspath(path))
        self.path = os.fspath(path)
        self.info = _description(path, self._audio)
        self.sample_rate = self.info["sampleRate"]
        self.channels = self.info["channels"]
        self.sample_size = self.info["sampleSize"]
        self.samples = self.info["samples"]
        self.block = block or self.sample_rate or 44100
        self.as_numpy = _numpy is not None if as_numpy is None else bool(as_numpy)
        if self.as_numpy and _numpy is None:
            raise ImportError("numpy is not installed")
        self._closed = False

    def _check_open(self):
        if self._closed:
            raise ValueError("I/O operation on a closed audio file")

    def read_bytes(self, frames):
        """The next PCM bytes, at most `frames` sample frames; b"" at the end."""
        self._check_open()
        array = self._audio.ReadFileSample(int(frames))
        return array[_header_size(array):]

    def read(self, frames=None):
        """The next block of at most `frames` frames (default: `block`); empty at the end."""
        data = self.read_bytes(frames or self.block)
        return self._as_array(data) if self.as_numpy else data

    def _as_array(self, data):
        width = (self.sample_size + 7) // 8
        channels = max(self.channels, 1)
        if width == 3:
            raw = _numpy.frombuffer(data, dtype="u1").reshape(-1, 3).astype("<i4")
            values = (raw[:, 0] | (raw[:, 1] << 8) | (raw[:, 2] << 16)) << 8 >> 8
            return values.reshape(-1, channels)
        dtype = _NUMPY_TYPES.get(self.sample_size)
        if dtype is None:
            raise ValueError(f"no numpy type for {self.sample_size}-bit samples")
        return _numpy.frombuffer(data, dtype=dtype).reshape(-1, channels)

    def __iter__(self):
        while True:
            block = self.read()
            if len(block) == 0:
                return
            yield block

    def seek(self, frame):
        """Moves to sample frame `frame` from the start; returns the position reached."""
        self._check_open()
        return self._audio.SeekFileToSample(int(frame), 3)

    def seek_ms(self, ms):
        """Moves to `ms` milliseconds from the start; returns the time reached."""
        self._check_open()
        return self._audio.SeekFileToMs(int(ms), 3)

    def tell(self):
        """The current position in bytes of stored stream data."""
        self._check_open()
        return self._audio.AudioInfo.Position

    def close(self):
        if not self._closed:
            self._closed = True
            self._audio.CloseFile()

    @property
    def closed(self):
        return self._closed

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __del__(self):
        try:
            self.close()
        except Exception:
            pass


def open(path, block=None, as_numpy=None):
    """An AudioReader over path (a context manager)."""
    return AudioReader(path, block=block, as_numpy=as_numpy)


class Marker(NamedTuple):
    position: int  # bytes of audio data from the start
    length: int = 0
    label: str = ""
    note: str = ""


_TEXT_FIELDS = ("Title", "Artist", "Album", "Comments", "Copyright", "Composer", "URL", "EncodedBy", "Genre",
                "OriginalArtist")
_NUMBER_FIELDS = ("Year", "Track")
_FIELDS = {name.lower(): name for name in _TEXT_FIELDS + _NUMBER_FIELDS}


class TagFile(MutableMapping):
    """The tag fields of a file as a mapping (names in any case); `markers`
    is the file's marker list. Nothing is written before save()."""

    def __init__(self, path, id3_version=2):
        self.path = os.fspath(path)
        self._tags = _new(_TAG_OBJECT, _names_wma(self.path))
        # MP3 files read and write ID3v2 unless asked for ID3v1.
        self._tags.mp3TagInfoVersion = id3_version
        if not self._tags.GetAudioInformation(self.path):
            raise OSError(f"{self.path}: the file's tags could not be read")
        self.stream = _describe(self._tags.AudioInfo)
        self.markers = self._read_markers()

    def _read_markers(self):
        markers = []
        for number in range(1, self._tags.MarkerCount + 1):
            self._tags.MarkerNum = number
            t = self._tags
            markers.append(Marker(t.MarkerPosition, t.MarkerLength, t.MarkerLabel, t.MarkerNote))
        return markers

    def _write_markers(self):
        for _ in range(self._tags.MarkerCount):
            self._tags.DeleteMarker()
        for m in self.markers:
            m = Marker(*m)
            self._tags.InsertMarker(int(m.position), int(m.length), str(m.label), Note=str(m.note))

    @staticmethod
    def _field(name):
        field = _FIELDS.get(str(name).lower())
        if field is None:
            raise KeyError(name)
        return field

    def __getitem__(self, name):
        return getattr(self._tags, self._field(name))

    def __setitem__(self, name, value):
        field = self._field(name)
        setattr(self._tags, field, int(value) if field in _NUMBER_FIELDS else str(value))

    def __delitem__(self, name):
        field = self._field(name)
        setattr(self._tags, field, 0 if field in _NUMBER_FIELDS else "")

    def __iter__(self):
        return iter(_TEXT_FIELDS + _NUMBER_FIELDS)

    def __len__(self):
        return len(_FIELDS)

    def save(self):
        """Writes the fields and markers back in the file's tag format."""
        if self.markers != self._read_markers():
            self._write_markers()
        if not self._tags.SetAudioInformation(self.path):
            raise OSError(f"{self.path}: the tags could not be written (no tag format of this kind, or a write failed)")

    def __repr__(self):
        return f"TagFile({self.path!r}, {dict(self)!r}, markers={self.markers!r})"


def tags(path, id3_version=2):
    """A TagFile over path: a mapping of its tag fields and its markers; save() writes them."""
    return TagFile(path, id3_version=id3_version)


def convert(src, dst, format=None, params=None, progress=None):
    """Writes src's audio into dst, whose kind its extension names.

    format is an output spec as `vekaudio convert --format` takes it
    ("mp3:44100,128,2"); None keeps src's own format. params are additional
    parameters of the writing object (name: value). progress, if given, is
    called with (frames done, frames in all). dst appears when the conversion
    has finished; a failed one leaves no file and an older dst unchanged.
    Returns dst's description (as info() gives it).
    """
    src, dst = os.fspath(src), os.fspath(dst)
    if os.path.exists(src) and os.path.exists(dst) and os.path.samefile(src, dst):
        raise ValueError(f"{dst}: the output would overwrite the input")
    wma = _names_wma(src, dst) or str(format or "").startswith("wma:") or format == "wma"
    reader, writer = _new(_AUDIO_FILE, wma), _new(_AUDIO_FILE, wma)
    reader.OpenFile(src)
    rate = reader.AudioInfo.SampleRate
    total = reader.AudioInfo.Samples
    for name, value in (params or {}).items():
        writer.SetAdditionalParam(name, value)
    if format is None:
        writer.OpenFile(src)  # an open selects the source's format as the output
    else:
        select_format(writer, format)
    # The file is written under a name of its own beside dst (same extension,
    # which names the kind) and renamed over dst when finished, so that a
    # failed conversion never leaves a partial file or destroys an older dst.
    folder, name = os.path.split(dst)
    stem, ext = os.path.splitext(name)
    part = os.path.join(folder, f".{stem}.part-{secrets.token_hex(6)}{ext}")
    writer.CreateFile(part, 1000)
    done = False
    try:
        block = rate if rate > 0 else 44100
        frames = 0
        while True:
            array = reader.ReadFileSample(block)
            if not array:
                break
            writer.WriteFile(array)
            if len(array) <= _header_size(array):
                break  # a header alone: the stream is over
            frames += block
            if progress:
                progress(min(frames, total), total)
        reader.CloseFile()
        writer.CloseFile()
        os.replace(part, dst)
        done = True
    finally:
        if not done:
            try:
                writer.CloseFile()
            finally:
                if os.path.exists(part):
                    os.remove(part)
    return info(dst)
