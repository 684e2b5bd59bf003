"""Output format specs, "family:a,b,c", as `vekaudio convert --format` reads them.

A family names one SetFormat... member of the audio file object; its
arguments are given in the member's order, and arguments left off at the end
keep the member's defaults. Whole numbers are 32-bit signed; the last
argument of a family marked `real` is a floating-point number.
"""

import math
import re
from typing import NamedTuple

__all__ = ["OutputFormat", "FORMATS", "parse_format", "select_format"]


class OutputFormat(NamedTuple):
    family: str
    member: str
    names: tuple
    defaults: tuple
    real: bool = False


_SAMPLE_LAYOUT = ("SampleRate", "Channels", "SampleSize", "ChannelsMask", "BitsOrder")

FORMATS = {f.family: f for f in (
    OutputFormat("pcm", "SetFormatPCM", ("SampleRate", "Channels", "SampleSize", "ChannelsMask"), (8000, 1, 16, 0)),
    OutputFormat("mp3", "SetFormatMP3", ("SampleRate", "Bitrate", "Channels"), (44100, 128, 2)),
    OutputFormat("mp2", "SetFormatMP2", ("SampleRate", "Bitrate", "Channels"), (44100, 128, 2)),
    OutputFormat("vorbis", "SetFormatOggVorbis",
                 ("SampleRate", "Channels", "NominalBitrate", "MinBitrate", "MaxBitrate", "Quality"),
                 (44100, 2, 128, 0, 0, -1)),
    OutputFormat("ac3", "SetFormatAC3", ("SampleRate", "Bitrate", "Channels", "ChannelsMask"), (44100, 192, 2, 0)),
    OutputFormat("aac", "SetFormatAAC", ("SampleRate", "Channels", "Bitrate"), (44100, 2, 128)),
    OutputFormat("amr", "SetFormatAMR", ("SampleRate", "Mode"), (8000, 8)),
    OutputFormat("gsm", "SetFormatGSM", ("SampleRate",), (8000,)),
    OutputFormat("imaadpcm", "SetFormatIMAADPCM", ("SampleRate", "Channels", "Platform"), (44100, 2, 1)),
    OutputFormat("msadpcm", "SetFormatMSADPCM", ("SampleRate", "Channels"), (44100, 2)),
    OutputFormat("alaw", "SetFormatALAW", ("SampleRate", "Channels"), (8000, 1)),
    OutputFormat("ulaw", "SetFormatULAW", ("SampleRate", "Channels"), (8000, 1)),
    OutputFormat("g721", "SetFormatG721", ("SampleRate",), (8000,)),
    OutputFormat("g723", "SetFormatG723", ("SampleRate", "SampleSize"), (8000, 3)),
    OutputFormat("g726", "SetFormatG726", ("SampleRate", "SampleSize"), (8000, 4)),
    OutputFormat("g729", "SetFormatG729", ("SampleRate",), (8000,)),
    OutputFormat("vox", "SetFormatVOX", ("SampleRate",), (8000,)),
    OutputFormat("dsp", "SetFormatDSP", (), ()),
    OutputFormat("mpc", "SetFormatMPC", ("SampleRate", "Channels", "Quality"), (44100, 2, 5.0), real=True),
    OutputFormat("wma", "SetFormatWMA", ("Bitrate", "SampleRate", "Channels"), (128, 44100, 2)),
    OutputFormat("rawpcm", "SetFormatUncompressedRAW", _SAMPLE_LAYOUT, (44100, 2, 16, 0, 1)),
    OutputFormat("rawcompressed", "SetFormatCompressedRAW", ("TypeCompress", "SampleRate", "Channels"), (1, 44100, 2)),
    OutputFormat("aifcpcm", "SetFormatUncompressedAIFC", _SAMPLE_LAYOUT, (44100, 2, 16, 0, 1)),
    OutputFormat("aifccompressed", "SetFormatCompressedAIFC", ("TypeCompress", "SampleRate", "Channels"),
                 (1, 44100, 2)),
)}

# The C library's number grammar (strtoll and strtod): leading white space
# and a sign are allowed, nothing may follow; Python's int() and float()
# would also take trailing blanks and digit underscores.
_SPACE = "[ \t\n\v\f\r]*"
_WHOLE = re.compile(_SPACE + r"[+-]?[0-9]+")
_DECIMAL = re.compile(_SPACE + r"[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?")
_HEX = re.compile(_SPACE + r"([+-]?)0[xX]([0-9a-fA-F]+\.?[0-9a-fA-F]*|\.[0-9a-fA-F]+)([pP][+-]?[0-9]+)?")


def _whole(text):
    if not _WHOLE.fullmatch(text):
        return None
    value = int(text.strip(" \t\n\v\f\r"))
    return value if -2**31 <= value < 2**31 else None


def _real(text):
    if _DECIMAL.fullmatch(text):
        value = float(text.strip(" \t\n\v\f\r"))
        digits = re.sub(r"[eE].*", "", text)
    else:
        hexadecimal = _HEX.fullmatch(text)
        if not hexadecimal:
            return None
        sign, mantissa, exponent = hexadecimal.groups()
        value = float.fromhex(sign + "0x" + mantissa + (exponent or "p0"))
        digits = mantissa
    if not math.isfinite(value):
        return None
    # strtod reports a result too small for a normal double as a range error.
    if abs(value) < 2.2250738585072014e-308 and re.search("[1-9a-fA-F]", digits):
        return None
    return value


def parse_format(spec):
    """(OutputFormat, arguments) for "family:a,b,c"; ValueError when it is not one."""
    family, colon, rest = spec.partition(":")
    chosen = FORMATS.get(family)
    if chosen is None:
        raise ValueError(f"unknown output format '{family}' (see vekaudio formats)")
    arguments = list(chosen.defaults)
    if not colon or not rest:
        return chosen, arguments
    given = rest.split(",")
    if len(given) > len(arguments):
        raise ValueError(f"{chosen.family} takes at most {len(arguments)} arguments")
    for i, text in enumerate(given):
        real = chosen.real and i + 1 == len(arguments)
        value = _real(text) if real else _whole(text)
        if value is None:
            raise ValueError(f"{chosen.family}: '{text}' is not a valid {chosen.names[i]}")
        arguments[i] = value
    return chosen, arguments


def select_format(audio, spec):
    """Selects the output format spec on an audio file object (a Dispatch client)."""
    from ._vekcom import Dispatch

    if spec.startswith("wma:#"):
        spec = _expand_wma_profile(spec)
    chosen, arguments = parse_format(spec)
    if chosen.family == "wma":
        _select_wma(audio, arguments)
        return
    if chosen.family == "aac":
        # AAC settings travel in a format-settings object.
        settings = Dispatch("VekFormatSettings.AudioFormatAAC")
        settings.SampleRate, settings.Channels, settings.Bitrate = arguments
        audio.SetFormatAAC(settings)
        return
    getattr(audio, chosen.member)(*arguments)


_WMA_SETTINGS = "VekFormatSettings.AudioFormatWMA"


def _wma_profiles(settings):
    """(kbit/s, rate, channels) of each profile of a WMA settings object, in order."""
    profiles = []
    for number in range(1, settings.ProfileCount + 1):
        settings.ProfileNum = number
        record = settings.GetAudioFormat()
        profiles.append((record.AvgBytesPerSec * 8 // 1000, record.SampleRate, record.Channels))
    return profiles


def _expand_wma_profile(spec):
    """"wma:#N" as the family's arguments of profile N (1-based)."""
    from ._vekcom import Dispatch

    digits = spec[len("wma:#"):]
    profiles = _wma_profiles(Dispatch(_WMA_SETTINGS))
    if not digits.isdigit() or not 1 <= int(digits) <= len(profiles):
        raise ValueError(f"wma: there is no profile '#{digits}' (see vekaudio formats)")
    return "wma:%d,%d,%d" % profiles[int(digits) - 1]


def _select_wma(audio, arguments):
    """SetFormatWMA with the profile of these kbit/s, rate and channels."""
    from ._vekcom import Dispatch

    # Without the component the choice would be dropped and the output
    # written as something else under a ".wma" name.
    if not audio.wmaFormatEnabled:
        raise ValueError("wma: the WMA file component is not registered")
    settings = Dispatch(_WMA_SETTINGS)
    wanted = tuple(int(a) for a in arguments)
    for number, profile in enumerate(_wma_profiles(settings), start=1):
        if profile == wanted:
            settings.ProfileNum = number
            audio.SetFormatWMA(settings)
            return
    raise ValueError("wma: no profile of %d kbit/s, %d Hz, %d channels (see vekaudio formats)" % wanted)
