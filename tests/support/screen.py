"""Samples what an X screen shows, fast enough to see a frame that lasts a few tens of ms.

    with ScreenSampler(display.name, [(0, 0, 1920, 1080), (1920, 0, 1280, 720)]) as screen:
        ...
    light = screen.light_frames()

The sampler reads a few rows of pixels of every area (see xsampling.py) and keeps, per
sample, the share of light pixels in each area.
"""

from xsampling import Sampler

# Rows read per area, spread over its height; the page's content is small next to its
# background, so a row's majority tells the background.
ROWS = 7
STEP = 8  # every 8th pixel of a row


def is_light(red, green, blue):
    return red + green + blue > 3 * 128


class ScreenSampler(Sampler):
    def measure(self, area):
        """The share of light pixels in the area."""
        x, y, width, height = area
        light = total = 0
        for row in range(ROWS):
            pixels = self.row(x, y + (2 * row + 1) * height // (2 * ROWS), width)
            if pixels is None:
                continue
            for offset in range(0, width * 4, 4 * STEP):
                blue, green, red = pixels[offset], pixels[offset + 1], pixels[offset + 2]
                light += is_light(red, green, blue)
                total += 1
        return light / total if total else 0.0

    def light_frames(self, since=0.0):
        """Samples after `since` in which some area was mostly light: (time, shares)."""
        return [(t, shares) for t, shares in self.samples
                if t >= since and any(share > 0.5 for share in shares)]
