"""Media files for the service double, made with ffmpeg when a run starts.

Every picture and video is one flat colour (a small moving test pattern sits in the top-left
corner of the videos), so a screenshot tells which item a monitor shows by the colour at the
middle of the monitor: `MEDIA[name].colour`. The "opening" videos begin with a second of
another colour (`Medium.opening`), so a video that jumps back to its start shows on screen.
"""

import os
import subprocess
from dataclasses import dataclass

SIZE = "640x360"
RATE = 24


@dataclass(frozen=True)
class Medium:
    kind: str          # the MediaItem type: "image", "video" or "hls"
    path: str          # under the media folder; what the double serves after "/media/"
    colour: str        # RRGGBB of the whole frame
    seconds: float = 0  # length of a video or stream
    opening: str = ""   # RRGGBB of the first OPENING_SECONDS, when they differ from `colour`


MEDIA = {
    "image-red": Medium("image", "image-red.png", "d62828"),
    "image-blue": Medium("image", "image-blue.png", "1d4ed8"),
    "video-vp9": Medium("video", "video-vp9.webm", "16a34a", 3),
    "video-h264": Medium("video", "video-h264.mp4", "f59e0b", 3),
    "stream-hls": Medium("hls", "hls/index.m3u8", "7c3aed", 4),
    # Colours far apart from each other and from the dark page, so that a blend of two of them
    # during a crossfade still tells which two they are.
    "image-opening": Medium("image", "opening/image.png", "f0e000"),
    "video-vp9-opening": Medium("video", "opening/vp9.webm", "00d0ff", 3, opening="ff40ff"),
    "video-h264-opening": Medium("video", "opening/h264.mp4", "ff7000", 3, opening="70ff70"),
    "stream-hls-opening": Medium("hls", "opening/hls/index.m3u8", "8050ff", 4,
                                 opening="ffa0a0"),
}
OPENING_SECONDS = 1

# Pictures a menu board refers to (a logo and a product photo).
BOARD_PICTURES = {"boards/img/logo.png": "ffffff", "boards/img/burger.png": "b45309"}


def _ffmpeg(*arguments):
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", *arguments],
                   check=True, capture_output=True, timeout=120)


def _picture(path, colour, size=SIZE):
    _ffmpeg("-f", "lavfi", "-i", f"color=c=0x{colour}:s={size}", "-frames:v", "1", path)


def _moving(colour, seconds, opening=""):
    """A filter graph: the flat colour (after `opening` for the first OPENING_SECONDS) with a
    small test pattern in the corner."""
    graph = "[0][1]overlay=16:16:shortest=1,format=yuv420p"
    if opening:
        graph = (f"[0]drawbox=c=0x{opening}:t=fill:enable='lt(t,{OPENING_SECONDS})'[bg];"
                 "[bg][1]overlay=16:16:shortest=1,format=yuv420p")
    return ["-f", "lavfi", "-i", f"color=c=0x{colour}:s={SIZE}:r={RATE}:d={seconds}",
            "-f", "lavfi", "-i", f"testsrc2=s=128x72:r={RATE}:d={seconds}",
            "-filter_complex", graph]


H264 = ["-c:v", "libx264", "-preset", "veryfast", "-profile:v", "main",
        "-g", str(RATE), "-keyint_min", str(RATE), "-sc_threshold", "0"]


def make_media(folder):
    """Writes every file of MEDIA and BOARD_PICTURES under `folder`."""
    for medium in MEDIA.values():
        path = os.path.join(folder, medium.path)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        moving = _moving(medium.colour, medium.seconds, medium.opening)
        if medium.kind == "image":
            _picture(path, medium.colour)
        elif path.endswith(".webm"):
            _ffmpeg(*moving, "-c:v", "libvpx-vp9",
                    "-deadline", "realtime", "-cpu-used", "8", "-b:v", "300k", path)
        elif path.endswith(".mp4"):
            _ffmpeg(*moving, *H264, "-movflags", "+faststart", path)
        else:
            _ffmpeg(*moving, *H264, "-f", "hls",
                    "-hls_time", "1", "-hls_list_size", "0", "-hls_playlist_type", "vod",
                    "-hls_segment_filename", os.path.join(os.path.dirname(path), "segment%03d.ts"),
                    path)
    for relative, colour in BOARD_PICTURES.items():
        path = os.path.join(folder, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        _picture(path, colour, "256x256")
