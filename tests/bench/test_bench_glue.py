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

DARK = benchlib.DARK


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

    def test_minimum_median_skips_missing_values(self):
        self.assertEqual(benchlib.minimum_median([3.0, None, 1.0, 2.0]), (1.0, 2.0))
        self.assertEqual(benchlib.minimum_median([None]), (None, None))


if __name__ == "__main__":
    unittest.main()
