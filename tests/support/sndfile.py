# SPDX-License-Identifier: GPL-3.0-or-later
"""libsndfile itself, through ctypes: whether it opens a file, what it says of
it, and its samples as 32-bit floats. A test that must know that "libsndfile
opens it" asks libsndfile, not a reader of our own.
"""
import array
import ctypes
import ctypes.util

SFM_READ = 0x10
SF_FORMAT_SUBMASK = 0x0000FFFF
SF_FORMAT_TYPEMASK = 0x0FFF0000
SF_FORMAT_FLOAT = 0x0006


class Info(ctypes.Structure):
    _fields_ = [("frames", ctypes.c_int64), ("samplerate", ctypes.c_int), ("channels", ctypes.c_int),
                ("format", ctypes.c_int), ("sections", ctypes.c_int), ("seekable", ctypes.c_int)]


_library = ctypes.CDLL(ctypes.util.find_library("sndfile") or "libsndfile.so.1")
_library.sf_open.restype = ctypes.c_void_p
_library.sf_open.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.POINTER(Info)]
_library.sf_strerror.restype = ctypes.c_char_p
_library.sf_strerror.argtypes = [ctypes.c_void_p]
_library.sf_readf_float.restype = ctypes.c_int64
_library.sf_readf_float.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int64]
_library.sf_close.argtypes = [ctypes.c_void_p]


def read(path):
    """(Info, array of float samples, interleaved); raises ValueError with
    libsndfile's words when it does not open the file."""
    info = Info()
    handle = _library.sf_open(path.encode(), SFM_READ, ctypes.byref(info))
    if not handle:
        raise ValueError("%s: libsndfile: %s" % (path, _library.sf_strerror(None).decode()))
    try:
        samples = array.array("f", bytes(4 * info.frames * info.channels))
        address, _ = samples.buffer_info()
        got = _library.sf_readf_float(handle, address, info.frames)
    finally:
        _library.sf_close(handle)
    del samples[got * info.channels:]
    return info, samples
