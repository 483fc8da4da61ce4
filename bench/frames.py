"""What a playing screen shows, read from patch samples of flat-coloured media: which item a
monitor plays, and what every crossfade put on the screen between two items.

A crossfade fades the incoming layer in over the outgoing one while the outgoing one fades
out, so a frame in between mixes the two items and the page's dark background. Anything else
there is a fault an operator sees: a black frame, or a flash (the incoming item at full
strength before the outgoing one is gone, such as a video's first frame appearing and going
again; a third item; or a colour no mix of the two items and the background makes)."""

from dataclasses import dataclass, field

TOLERANCE = 40   # per channel: decoding and colour conversion move a flat colour a few steps
DARK_LIMIT = 40  # every channel at or below: black, or the page's own dark background
STEADY_S = 0.12  # an item shown this long is on screen, not passing through a fade
SAME_FRAME = 1.0  # samples this close in every channel show the same painted frame


def hex_colour(text):
    return tuple(int(text[i:i + 2], 16) for i in (0, 2, 4))


def is_dark(colour):
    return all(channel <= DARK_LIMIT for channel in colour)


def label(colour, colours):
    """The index of the item colour `colour` shows (the nearest within TOLERANCE), or None."""
    best, best_distance = None, None
    for index, wanted in enumerate(colours):
        distance = max(abs(a - b) for a, b in zip(colour, wanted))
        if distance <= TOLERANCE and (best_distance is None or distance < best_distance):
            best, best_distance = index, distance
    return best


def playing(patches, loops):
    """Whether every monitor shows one of the items of its own loop."""
    return all(label(colour, loop) is not None for colour, loop in zip(patches, loops))


def _mixable(colour, ends):
    """Whether a mix of `ends` can make `colour`, within the tolerance (a box test: enough to
    tell a fade frame from a white or foreign one)."""
    return all(min(end[c] for end in ends) - TOLERANCE <= colour[c]
               <= max(end[c] for end in ends) + TOLERANCE for c in range(3))


@dataclass
class Crossfades:
    transitions: int = 0   # changes from one item to another
    cuts: int = 0          # of them, changes without a single frame in between
    black_frames: int = 0
    flash_frames: int = 0
    glitches: int = 0      # an item interrupted by other frames and then shown again
    examples: list = field(default_factory=list)  # (seconds, what, colour) of faulty frames

    def add(self, other):
        self.transitions += other.transitions
        self.cuts += other.cuts
        self.black_frames += other.black_frames
        self.flash_frames += other.flash_frames
        self.glitches += other.glitches
        self.examples += other.examples


def _frames(samples):
    """Runs of samples that show the same painted frame: (first sample's time, colour)."""
    frames = []
    for at, colour in samples:
        if frames and max(abs(a - b) for a, b in zip(colour, frames[-1][1])) <= SAME_FRAME:
            continue
        frames.append((at, colour))
    return frames


def crossfades(samples, colours, background):
    """Counts the crossfades of one monitor in `samples` [(seconds, (r, g, b))], whose loop
    shows the flat `colours`; `background` is the page's own colour behind the items."""
    labels = [label(colour, colours) for _, colour in samples]
    runs = []  # [label, first index, last index]
    for index, found in enumerate(labels):
        if runs and runs[-1][0] == found:
            runs[-1][2] = index
        else:
            runs.append([found, index, index])
    steady = []
    for number, (found, first, last) in enumerate(runs):
        until = samples[runs[number + 1][1]][0] if number + 1 < len(runs) else samples[last][0]
        # The last run may still be growing when sampling stops; it counts if it is an item.
        if found is not None and (until - samples[first][0] >= STEADY_S
                                  or number + 1 == len(runs)):
            steady.append((found, first, last))

    result = Crossfades()
    for (before, _, end), (after, start, _) in zip(steady, steady[1:]):
        between = samples[end + 1:start]
        if before != after:
            result.transitions += 1
            if not between:
                result.cuts += 1
        elif between:
            result.glitches += 1
        ends = [colours[before], colours[after], background]
        dark_items = is_dark(colours[before]) or is_dark(colours[after])
        shown = [(at, colour, label(colour, colours)) for at, colour in _frames(between)]
        # Frames near either item belong to the fade's slow start and end; the incoming item
        # near full strength while the outgoing one comes back later is a flash.
        outgoing_last = max((i for i, (_, _, found) in enumerate(shown) if found == before),
                            default=-1)
        for index, (at, colour, found) in enumerate(shown):
            if is_dark(colour) and not dark_items:
                what = "black"
            elif found not in (None, before, after) or not _mixable(colour, ends):
                what = "flash"
            elif found == after and before != after and index < outgoing_last:
                what = "flash"
            else:
                continue
            if what == "black":
                result.black_frames += 1
            else:
                result.flash_frames += 1
            result.examples.append((at, what, tuple(round(c) for c in colour)))
    return result
