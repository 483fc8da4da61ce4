"""The benchmark glue parses and its arithmetic holds; the benchmarks themselves never run
under ctest (their numbers are not a test)."""

import os
import py_compile
import subprocess
import sys
import tempfile
import unittest

BENCH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench")
sys.path.insert(0, BENCH)

import benchlib  # noqa: E402
import frames  # noqa: E402

DARK = benchlib.DARK
RED, BLUE = (0xD6, 0x28, 0x28), (0x1D, 0x4E, 0xD8)
FRAME_S = 1 / 60
SAMPLE_S = 0.005
SOME = "one or more"


def monitor(*pixels):
    """One monitor's sample from (r, g, b) pixels."""
    return tuple(bytes(p[i] for p in pixels) for i in range(3))


class Scripts(unittest.TestCase):
    def test_every_script_parses(self):
        with tempfile.TemporaryDirectory() as scratch:
            for name in sorted(os.listdir(BENCH)):
                path = os.path.join(BENCH, name)
                if name.endswith(".py"):
                    py_compile.compile(path, cfile=os.path.join(scratch, name + "c"),
                                       doraise=True)
                elif name.endswith(".sh"):
                    subprocess.run(["sh", "-n", path], check=True)


class Glue(unittest.TestCase):
    def test_growth_per_hour_fits_the_samples_after_minute_ten(self):
        cases = [
            # name, (minute, MiB) samples, expected MiB per hour
            ("steady", [(m, 200.0) for m in range(0, 61)], 0.0),
            ("one MiB a minute", [(m, 100.0 + m) for m in range(0, 61)], 60.0),
            ("start-up surge ignored", [(m, 500.0 if m < 10 else 200.0 + m / 2)
                                        for m in range(0, 61)], 30.0),
            ("too short", [(m, 100.0 + m) for m in range(0, 11)], None),
        ]
        for name, samples, expected in cases:
            got = benchlib.growth_per_hour(samples)
            if expected is None:
                self.assertIsNone(got, name)
            else:
                self.assertAlmostEqual(got, expected, places=6, msg=name)

    def test_a_monitor_counts_dark_only_when_every_sampled_pixel_is_the_page_colour(self):
        white = (255, 255, 255)
        cases = [
            ("both dark", [monitor(DARK, DARK), monitor(DARK)], True),
            ("second still white", [monitor(DARK, DARK), monitor(white)], False),
            ("one pixel off", [monitor(DARK, (0x0F, 0x0F, 0x13)), monitor(DARK)], False),
            ("black is not the page", [monitor((0, 0, 0)), monitor((0, 0, 0))], False),
        ]
        for name, sample, expected in cases:
            self.assertEqual(benchlib.all_dark(sample), expected, name)

    def test_malloc_heaps_are_anonymous_runs_from_one_heap_boundary_to_the_next(self):
        heap = benchlib.MALLOC_HEAP_BYTES

        def mapping(start, end, path=""):
            return f"{start:x}-{end:x} rw-p 00000000 00:00 0 {path}".rstrip()
        base = 0x7F00_0000_0000
        cases = [
            # name, maps lines, heaps
            ("used part and reserve", [mapping(base, base + 0x21000),
                                       mapping(base + 0x21000, base + heap)], 1),
            ("two heaps back to back", [mapping(base, base + 0x1000),
                                        mapping(base + 0x1000, base + heap),
                                        mapping(base + heap, base + 2 * heap)], 2),
            ("after an unrelated mapping that ends on the boundary",
             [mapping(base - 0x5000, base), mapping(base, base + heap)], 1),
            ("not on a boundary", [mapping(base + 0x1000, base + heap + 0x1000)], 0),
            ("shorter than a heap", [mapping(base, base + heap // 2)], 0),
            ("a file", [mapping(base, base + heap, "/usr/lib/libfoo.so")], 0),
            ("a gap inside", [mapping(base, base + 0x1000),
                              mapping(base + 0x2000, base + heap)], 0),
        ]
        for name, lines, expected in cases:
            self.assertEqual(benchlib.malloc_heaps("\n".join(lines)), expected, name)

    def test_footprint_counts_private_dirty_memory_of_anonymous_mappings_heap_and_stack(self):
        smaps = "\n".join([
            "7f0000000000-7f0000100000 rw-p 00000000 00:00 0",
            "Private_Dirty:       100 kB",
            "55d000000000-55d000200000 rw-p 00000000 00:00 0          [heap]",
            "Private_Dirty:        20 kB",
            "7ffc00000000-7ffc00021000 rw-p 00000000 00:00 0          [stack]",
            "Private_Dirty:         3 kB",
            "7f1000000000-7f1000100000 rw-p 00010000 08:01 1234       /usr/lib/libfoo.so",
            "Private_Dirty:       999 kB",
            "7f2000000000-7f2000100000 rw-s 00000000 00:05 42         /dev/shm/buffer",
            "Private_Dirty:       555 kB",
        ])
        self.assertEqual(benchlib.anonymous_dirty_kib(smaps), 123)

    def test_minimum_median_skips_missing_values(self):
        self.assertEqual(benchlib.minimum_median([3.0, None, 1.0, 2.0]), (1.0, 2.0))
        self.assertEqual(benchlib.minimum_median([None]), (None, None))


def screen_frames(*parts):
    """Painted frames, one per 1/60 s, from parts: ("show", colour, seconds), ("fade", from,
    to, seconds[, odd colour in its middle frame]) as the player fades (incoming in on top,
    outgoing out below, over the dark page) or ("frame", colour) for one odd frame."""
    painted = []
    for part in parts:
        if part[0] == "show":
            painted += [part[1]] * round(part[2] / FRAME_S)
        elif part[0] == "fade":
            old, new, seconds = part[1:4]
            steps = round(seconds / FRAME_S)
            fade = []
            for step in range(1, steps):
                a = step / steps
                fade.append(tuple(a * n + (1 - a) ** 2 * o + a * (1 - a) * d
                                  for n, o, d in zip(new, old, DARK)))
            if len(part) > 4:
                fade[len(fade) // 2] = part[4]
            painted += fade
        else:
            painted.append(part[1])
    return painted


def sampled(painted):
    """What a sampler reading every 5 ms sees of the painted frames."""
    samples, at = [], 0.0
    while at < len(painted) * FRAME_S:
        samples.append((at, painted[int(at / FRAME_S)]))
        at += SAMPLE_S
    return samples


class Crossfades(unittest.TestCase):
    def test_faults_between_two_items_are_counted_and_clean_fades_are_not(self):
        white, black = (255, 255, 255), (0, 0, 0)
        cases = [
            # name, painted parts, (transitions, cuts, black, flash, glitches); SOME: one
            # or more (how many fade frames lie near an item depends on the timing)
            ("a clean fade dips towards the page but is no black frame",
             [("show", RED, 1), ("fade", RED, BLUE, 0.8), ("show", BLUE, 1)], (1, 0, 0, 0, 0)),
            ("two clean fades and back",
             [("show", RED, 1), ("fade", RED, BLUE, 0.3), ("show", BLUE, 1),
              ("fade", BLUE, RED, 0.8), ("show", RED, 1)], (2, 0, 0, 0, 0)),
            ("a cut has no frame between the items",
             [("show", RED, 1), ("show", BLUE, 1)], (1, 1, 0, 0, 0)),
            ("a black frame in the middle of the fade",
             [("show", RED, 1), ("fade", RED, BLUE, 0.8, black), ("show", BLUE, 1)],
             (1, 0, 1, 0, 0)),
            ("the outgoing item coming back once the incoming one was there",
             [("show", RED, 1), ("fade", RED, BLUE, 0.3), ("frame", RED), ("show", BLUE, 1)],
             (1, 0, 0, SOME, 0)),
            ("the page's own dark background shown alone counts as black",
             [("show", RED, 1), ("frame", DARK), ("frame", DARK), ("fade", RED, BLUE, 0.8),
              ("show", BLUE, 1)], (1, 0, 1, 0, 0)),
            ("the incoming item at full strength for a frame before its fade",
             [("show", RED, 1), ("frame", BLUE), ("fade", RED, BLUE, 0.8), ("show", BLUE, 1)],
             (1, 0, 0, 1, 0)),
            ("a white frame",
             [("show", RED, 1), ("fade", RED, BLUE, 0.8, white), ("show", BLUE, 1)],
             (1, 0, 0, 1, 0)),
            ("an item interrupted by black and shown again",
             [("show", RED, 1), ("frame", black), ("frame", black), ("show", RED, 1)],
             (0, 0, 1, 0, 1)),
        ]
        for name, parts, expected in cases:
            with self.subTest(name):
                got = frames.crossfades(sampled(screen_frames(*parts)), [RED, BLUE], DARK)
                counts = (got.transitions, got.cuts, got.black_frames, got.flash_frames,
                          got.glitches)
                counts = tuple(SOME if e is SOME and c > 0 else c
                               for c, e in zip(counts, expected))
                self.assertEqual(counts, expected, got.examples)

    def test_an_item_is_recognised_through_decoding_noise_only(self):
        cases = [
            ("exact", RED, 0), ("a few steps off", (0xD0, 0x2E, 0x22), 0), ("blue", BLUE, 1),
            ("half way to blue", tuple((r + b) / 2 for r, b in zip(RED, BLUE)), None),
            ("the dark page", DARK, None),
        ]
        for name, colour, expected in cases:
            self.assertEqual(frames.label(colour, [RED, BLUE]), expected, name)


if __name__ == "__main__":
    unittest.main()
