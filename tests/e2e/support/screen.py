"""What the monitors of the test display show, read from the X server with ffmpeg's x11grab:
the scenarios' view from outside, the way an operator looks at the wall."""

import re
import subprocess

from timing import within


def monitors(display):
    """(x, y, width, height) of each active monitor, in the X server's order."""
    listing = display.run("xrandr", "--listmonitors").stdout
    found = []
    for line in listing.splitlines()[1:]:
        match = re.search(r"(\d+)/\d+x(\d+)/\d+\+(\d+)\+(\d+)", line)
        if match:
            width, height, x, y = (int(v) for v in match.groups())
            found.append((x, y, width, height))
    return found


def x11grab(display, rect, *output):
    """One frame of the `rect` (x, y, width, height) of the screen, written as `output` says
    (ffmpeg's output options and file); returns ffmpeg's standard output."""
    x, y, width, height = rect
    return subprocess.run(
        ["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "x11grab",
         "-draw_mouse", "0", "-video_size", f"{width}x{height}", "-i", f"{display.name}+{x},{y}",
         "-frames:v", "1", *output],
        check=True, capture_output=True, timeout=within()).stdout


def grab_png(display, rect, path):
    """A PNG of the `rect` of the screen at `path`."""
    x11grab(display, rect, path)


class Screenshot:
    def __init__(self, display):
        self.monitors = monitors(display)
        self.width = max(x + w for x, _, w, _ in self.monitors)
        self.height = max(y + h for _, y, _, h in self.monitors)
        self.pixels = x11grab(display, (0, 0, self.width, self.height),
                              "-f", "rawvideo", "-pix_fmt", "rgb24", "-")

    def pixel(self, x, y):
        offset = (y * self.width + x) * 3
        return self.pixels[offset:offset + 3].hex()

    def centre(self, monitor):
        """The colour at the middle of monitor `monitor`, as RRGGBB."""
        x, y, width, height = self.monitors[monitor]
        return self.pixel(x + width // 2, y + height // 2)


def close_to(colour, wanted, tolerance=40):
    """Whether two RRGGBB colours match within `tolerance` per channel (video decoding and
    colour conversion move a flat colour by a few steps)."""
    return all(abs(int(colour[i:i + 2], 16) - int(wanted[i:i + 2], 16)) <= tolerance
               for i in (0, 2, 4))
