"""Audio files through the VekRorizIzud3 component library.

`Dispatch(progid)` drives any registered class by name through IDispatch;
`info`, `open`, `tags` and `convert` are the everyday operations on files.
Classes are found through the registry file that VEK_COM_REGISTRY names.
"""

from ._vekcom import ComError, Dispatch, DispatchObject
from .formats import FORMATS, OutputFormat, parse_format
from .files import AudioReader, TagFile, Marker, convert, info, open, tags  # noqa: F401 (open)

# open() stays out of a star import, which would hide the built-in one.
__all__ = [
    "ComError", "Dispatch", "DispatchObject", "FORMATS", "OutputFormat", "parse_format",
    "AudioReader", "TagFile", "Marker", "convert", "info", "tags",
]
