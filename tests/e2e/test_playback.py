"""The real host plays a paired device's playlist on both monitors: an image, a WebM (VP9)
video, an H.264 MP4 and an HLS stream, in a loop, with crossfades that never show a black
frame and never show the outgoing video jumping back to its first frame; it keeps playing
its cached media when the service goes away.

What the monitors show is read from the X server about every 10 ms. Every medium has a flat
colour of its own, and every video opens with a second of another colour, so a sample tells
which item shows and whether a video shows its opening. During a crossfade a sample is a
blend of the outgoing item, the incoming one and the page behind them; it is explained by
the blend that fits it best.
"""

import json
import os
import sys
import time

sys.path.insert(0, os.environ["TESSARYN_TEST_SUPPORT"])
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from content import bundle, media_item  # noqa: E402
from ctest_main import main  # noqa: E402
from host import wait_until  # noqa: E402
from media import MEDIA  # noqa: E402
from screen import monitors as display_monitors  # noqa: E402
from timing import UNVEILED_AFTER_CLAIM_SEC, within  # noqa: E402
from wall import WallTest  # noqa: E402
from xsampling import ColourSampler  # noqa: E402

# (medium, display time in seconds; 0: a video plays to its end). Each monitor has its own
# order, so that every kind of item fades out into every other kind somewhere. A video with a
# display time shorter than its length is cut while it plays.
PLAYLISTS = {
    0: [("image-opening", 3), ("video-vp9-opening", 2), ("video-h264-opening", 0),
        ("stream-hls-opening", 0)],
    1: [("image-opening", 3), ("video-h264-opening", 2), ("video-vp9-opening", 0),
        ("stream-hls-opening", 0)],
}
# One round of either playlist: 12 s of items and their crossfades.
ROUND_SEC = 14
CACHED = ("image-opening", "video-vp9-opening", "video-h264-opening")
STREAM = "stream-hls-opening"
BACKDROP = "0f0f12"  # the playing screen's own colour, behind both layers
MEDIA_CACHE = "tessaryn-media-v1"
# Without compositing the engine now and then deadlocks a web process that pauses or tears
# down a playing video; the host ends it 30 s later and loads its page again, which the web
# process tests check on their own.
PAGE_FROZE_LINE = " stopped answering and was ended; its page is loaded again"
FROZEN_PAGE_ENDED_SEC = 30 + 5

# A sample within this distance (per channel) of a medium's colour shows that medium alone.
PURE = 24
# A blend explains a sample when it comes this close (RGB distance; decoding and blending
# move a colour by a few steps).
EXPLAINED = 24
# An item counts as on screen after this many pure samples in a row.
PRESENCE = 3
# The page behind the layers may show through a crossfade of two layers that fade at once
# (a quarter at its middle), never more than this.
MOST_BACKDROP = 0.5
# The outgoing video's opening counts as flashed when the best blend gives it this weight
# and explains the sample clearly better than any blend without it.
FLASH_WEIGHT = 0.1
FLASH_MARGIN = 12
# The sampler asks every 10 ms; the X server answers late now and then while it paints a
# large update (up to about 0.3 s on a busy machine). Samples during crossfades must be at
# most GAP apart but for a few, and nearly every crossfade must be seen without a hole
# longer than HOLE.
GAP = 0.05
LATE_SHARE = 0.05
HOLE = 0.1
SEEN_WHOLE_SHARE = 0.8
# No item stays on screen longer than this (the longest is a 4 s stream): an item that
# cannot play is passed over, not waited for.
LONGEST_SHOWN = 9


def rgb(colour):
    return tuple(int(colour[i:i + 2], 16) for i in (0, 2, 4))


def distance(a, b):
    return sum((x - y) ** 2 for x, y in zip(a, b)) ** 0.5


def _on_segment(p, q, s):
    """Closest blend of two colours to s: (distance, weight of p)."""
    pq = [b - a for a, b in zip(p, q)]
    length = sum(c * c for c in pq)
    t = 0.0 if length == 0 else max(0.0, min(1.0, sum((x - a) * c for x, a, c in
                                                        zip(s, p, pq)) / length))
    point = [a + t * c for a, c in zip(p, pq)]
    return distance(point, s), 1 - t


def blend_fit(a, b, c, s):
    """The blend w_a*a + w_b*b + w_c*c (weights >= 0, summing to 1) closest to s:
    (distance, (w_a, w_b, w_c))."""
    e1 = [x - z for x, z in zip(a, c)]
    e2 = [y - z for y, z in zip(b, c)]
    d = [x - z for x, z in zip(s, c)]
    a11 = sum(x * x for x in e1)
    a12 = sum(x * y for x, y in zip(e1, e2))
    a22 = sum(y * y for y in e2)
    b1 = sum(x * y for x, y in zip(e1, d))
    b2 = sum(x * y for x, y in zip(e2, d))
    det = a11 * a22 - a12 * a12
    if det > 1e-9:
        u = (b1 * a22 - b2 * a12) / det
        v = (a11 * b2 - a12 * b1) / det
        if u >= 0 and v >= 0 and u + v <= 1:
            point = [z + u * x + v * y for z, x, y in zip(c, e1, e2)]
            return distance(point, s), (u, v, 1 - u - v)
    edges = []
    dist, w = _on_segment(a, b, s)
    edges.append((dist, (w, 1 - w, 0.0)))
    dist, w = _on_segment(b, c, s)
    edges.append((dist, (0.0, w, 1 - w)))
    dist, w = _on_segment(a, c, s)
    edges.append((dist, (w, 0.0, 1 - w)))
    return min(edges)


def looks(name):
    """{state: RGB} of a medium: "main", and "opening" for a video."""
    medium = MEDIA[name]
    found = {"main": rgb(medium.colour)}
    if medium.opening:
        found["opening"] = rgb(medium.opening)
    return found


def classify(colour, names):
    """(medium, state) that a sample shows alone, "backdrop", or None for a blend."""
    if colour is None:
        return None
    sample = rgb(colour)
    close = lambda c: all(abs(x - y) <= PURE for x, y in zip(c, sample))  # noqa: E731
    for name in names:
        for state, seen in looks(name).items():
            if close(seen):
                return (name, state)
    if close(rgb(BACKDROP)):
        return "backdrop"
    return None


class Presence:
    """One stretch of time in which one medium was on a monitor alone."""

    def __init__(self, name, at):
        self.name = name
        self.first = self.last = at
        self.states = []       # state changes in order, e.g. ["opening", "main"]
        self.flashed = []      # times at which a video showed its opening after its body

    def see(self, state, at):
        self.last = at
        if not self.states or self.states[-1] != state:
            if state == "opening" and "main" in self.states:
                self.flashed.append(at)
            self.states.append(state)


def presences(samples, monitor, names):
    """The stretches of `samples` in which one medium showed alone on `monitor`; blends and
    runs shorter than PRESENCE samples lie between them."""
    found = []
    run = []  # pure samples in a row: (time, (name, state))
    for at, colours in samples:
        seen = classify(colours[monitor], names)
        if isinstance(seen, tuple) and (not run or run[-1][1][0] == seen[0]):
            run.append((at, seen))
        else:
            run = [(at, seen)] if isinstance(seen, tuple) else []
        if len(run) < PRESENCE:
            continue
        if len(run) == PRESENCE:
            name = run[0][1][0]
            if not found or found[-1].name != name or _blend_between(found[-1], run[0][0],
                                                                      samples, monitor, names):
                found.append(Presence(name, run[0][0]))
            for t, (_, state) in run[:-1]:
                found[-1].see(state, t)
        found[-1].see(run[-1][1][1], run[-1][0])
    return found


def _blend_between(presence, until, samples, monitor, names):
    """Whether anything but `presence`'s medium showed between its end and `until`."""
    for at, colours in samples:
        if presence.last < at < until:
            seen = classify(colours[monitor], names)
            if not (isinstance(seen, tuple) and seen[0] == presence.name):
                return True
    return False


def judge_crossfade(outgoing, incoming, window):
    """Judges the samples of one crossfade from `outgoing` (a Presence) to `incoming`:
    {"black": [...], "flashed": [...], "unexplained": [...]} of (time, colour)."""
    verdict = {"black": [], "flashed": [], "unexplained": []}
    backdrop = rgb(BACKDROP)
    out_looks = looks(outgoing.name)
    # The outgoing video may still show its opening if it never got past it.
    may_show_opening = "main" not in outgoing.states
    in_looks = looks(incoming)
    for at, colour in window:
        if colour is None:
            continue
        sample = rgb(colour)
        fits = []
        for out_state, out_colour in out_looks.items():
            for in_state, in_colour in in_looks.items():
                dist, weights = blend_fit(out_colour, in_colour, backdrop, sample)
                fits.append((dist, out_state, weights))
        best = min(fits)
        dist, out_state, weights = best
        if dist > EXPLAINED:
            verdict["unexplained"].append((at, colour))
            continue
        if weights[2] > MOST_BACKDROP:
            verdict["black"].append((at, colour))
        if out_state == "opening" and not may_show_opening and weights[0] >= FLASH_WEIGHT:
            plain = min(f for f in fits if f[1] != "opening")
            if plain[0] - dist >= FLASH_MARGIN:
                verdict["flashed"].append((at, colour))
    return verdict


def crossfades(samples, monitor, names):
    """[(outgoing Presence, incoming Presence, samples between them)] on `monitor`."""
    found = presences(samples, monitor, names)
    fades = []
    for outgoing, incoming in zip(found, found[1:]):
        window = [(t, c[monitor]) for t, c in samples if outgoing.last < t < incoming.first]
        fades.append((outgoing, incoming, window))
    return found, fades


def gaps(samples, start, end):
    times = [t for t, _ in samples if start <= t <= end]
    return [b - a for a, b in zip(times, times[1:])]


# Installed in each page as soon as the test reaches it: what the page's policy refused, and
# every worker the page starts, with the script that started it.
WATCH_PAGE = """(() => {
  if (window.__watch) return true;
  const watch = window.__watch = {violations: [], workers: []};
  document.addEventListener('securitypolicyviolation', (e) => watch.violations.push(
    `${e.violatedDirective} ${e.blockedURI} ${e.sourceFile}:${e.lineNumber}`));
  const Native = window.Worker;
  const Watched = function (url, options) {
    const entry = {url: String(url), by: String(new Error().stack || '').slice(0, 400)};
    watch.workers.push(entry);
    try {
      const worker = new Native(url, options);
      entry.started = true;
      worker.addEventListener('error', (e) => { entry.error = String(e.message || e.type); });
      return worker;
    } catch (e) {
      entry.error = String(e);
      throw e;
    }
  };
  Watched.prototype = Native.prototype;
  window.Worker = Watched;
  return true;
})()"""

CACHED_URLS = f"caches.open('{MEDIA_CACHE}').then(c => c.keys()).then(k => k.map(r => r.url))"
FORMATS = """(() => {
  const v = document.createElement('video');
  return {webm_vp9: v.canPlayType('video/webm; codecs="vp9"'),
          mp4_h264: v.canPlayType('video/mp4; codecs="avc1.4d401e"'),
          mse_h264: typeof MediaSource !== 'undefined'
            && MediaSource.isTypeSupported('video/mp4; codecs="avc1.4d401e"')};
})()"""


def console_problems(page, stopped_at, service_url):
    """Errors and policy refusals the page logged (the inspector keeps them from the page's
    start and replays them when the console is enabled). From event `stopped_at` on, the
    service is gone, and the engine's own notes of failed loads from it are expected."""
    found = []
    for index, event in enumerate(page.events):
        if event.get("method") != "Console.messageAdded":
            continue
        message = event["params"]["message"]
        if message.get("level") != "error" and message.get("source") != "security":
            continue
        if (index >= stopped_at and message.get("source") == "network"
                and message.get("url", "").startswith(service_url)):
            continue
        found.append(f"{message.get('source')}/{message.get('level')}: "
                     f"{message.get('text')} ({message.get('url', '')})")
    return found


def describe(report):
    return json.dumps(report, indent=1, sort_keys=True)


class PlaybackOnTheRealHost(WallTest):
    def setUp(self):
        super().setUp()
        self.service, self.display, self.host = (
            self.wall.service, self.wall.display, self.wall.host)

    def pair(self):
        """Claims the PIN the window of monitor 0 shows; both monitors then get their
        playlists from the double's content call."""
        items = {monitor: [media_item(self.service, name, duration_sec=seconds)
                           for name, seconds in playlist]
                 for monitor, playlist in PLAYLISTS.items()}
        return self.wall.pair(bundle(items), "Playback wall")

    def open_pages(self):
        pages = []
        for monitor in PLAYLISTS:
            page = self.wall.page(monitor)
            self.assertEqual(page.evaluate(WATCH_PAGE), {"ok": True, "value": True})
            pages.append(page)
        return pages

    @staticmethod
    def drain(pages):
        """Reads what the pages reported so far (their answers wait behind it)."""
        for page in pages:
            page.evaluate("1")

    def test_plays_every_format_with_clean_crossfades_and_goes_on_from_the_cache_offline(self):
        report = self.play_unless_a_page_froze()
        if report is None:
            print("a page froze in the engine; the wall plays once more", file=sys.stderr)
            self.doCleanups()
            self.setUp()
            report = self.play_unless_a_page_froze()
        self.assertIsNotNone(report, "a page froze in the engine in both runs")
        self.judge(report)

    def play_unless_a_page_froze(self):
        """What one run showed, or None when the host had to end a page's frozen web process
        during it: such a run says nothing of the player's crossfades."""
        try:
            report = self.play()
        except Exception as failure:
            # The test's own question to the frozen page can time out before the host ends it.
            try:
                wait_until(lambda: PAGE_FROZE_LINE in self.host.errors(),
                           within(FROZEN_PAGE_ENDED_SEC), interval=1, what="a frozen page")
            except AssertionError:
                raise failure from None
            return None
        return None if PAGE_FROZE_LINE in self.host.errors() else report

    def play(self):
        areas = display_monitors(self.display)
        self.assertEqual(len(areas), 2)
        pages = self.open_pages()
        names = sorted({name for playlist in PLAYLISTS.values() for name, _ in playlist})
        formats = [page.evaluate(FORMATS)["value"] for page in pages]

        with ColourSampler(self.display.name, areas) as screen:
            device_id = self.pair()
            self.assertTrue(device_id)

            def showing_all(start):
                seen = [{p.name for p in presences(screen.between(start, time.monotonic()),
                                                   m, names)} for m in PLAYLISTS]
                return all(s >= set(names) for s in seen) and seen
            online_start = time.monotonic()
            # Each item shows unveiled once the overlay of the fresh pairing is gone: within a
            # round, and the rest of the item that was on screen then.
            wait_until(lambda: showing_all(online_start),
                       within(UNVEILED_AFTER_CLAIM_SEC + 2 * ROUND_SEC), interval=1,
                       what="every medium on both monitors")
            # One more round on each monitor, with everything loaded once.
            time.sleep(ROUND_SEC)

            wanted = {media_item(self.service, n)["url"] for n in CACHED}
            cached = wait_until(
                lambda: (lambda urls: set(urls) >= wanted and urls)(
                    pages[0].evaluate(CACHED_URLS)["value"] or []), within(),
                what="the image and both videos in the media cache")
            # Stop while neither monitor is near its stream, so it is not cut off mid-play.
            def away_from_stream():
                recent = screen.between(time.monotonic() - 0.3, time.monotonic())
                return recent and all(
                    classify(recent[-1][1][m], names) in {(PLAYLISTS[m][0][0], "main"),
                                                          (PLAYLISTS[m][1][0], "opening"),
                                                          (PLAYLISTS[m][1][0], "main")}
                    for m in PLAYLISTS)
            wait_until(away_from_stream, within(ROUND_SEC), interval=0.02,
                       what="both monitors away from "
                       "the stream")
            self.drain(pages)
            stopped_at = [len(page.events) for page in pages]
            self.service.stop()
            offline_start = time.monotonic()
            time.sleep(26)
            offline_end = time.monotonic()
        self.drain(pages)

        problems = [console_problems(page, stopped, self.service.url())
                    for page, stopped in zip(pages, stopped_at)]
        violations = [page.evaluate("window.__watch.violations")["value"] for page in pages]
        workers = [page.evaluate("window.__watch.workers")["value"] for page in pages]
        videos = [page.evaluate("[...document.querySelectorAll('video')].map(v => "
                                "({src: v.currentSrc, error: v.error && v.error.code}))")["value"]
                  for page in pages]

        report = {"formats": formats, "cached": sorted(cached), "videos_at_end": videos,
                  "stream_workers": [[w["url"] for w in started if "/hls-" in w["by"]]
                                     for started in workers],
                  "workers": workers, "violations": violations, "problems": problems,
                  "monitors": []}
        samples = screen.samples
        for monitor, playlist in PLAYLISTS.items():
            found, fades = crossfades(screen.between(online_start, offline_end), monitor, names)
            # Whatever showed before the playlist's first item belongs to the pairing screen.
            first = next(i for i, p in enumerate(found) if p.name == playlist[0][0])
            verdicts = []
            for outgoing, incoming, window in fades[first:]:
                verdict = judge_crossfade(outgoing, incoming.name, window)
                between = gaps(samples, outgoing.last, incoming.first)
                verdicts.append({
                    "at": round(outgoing.last - online_start, 2),
                    "from": outgoing.name, "to": incoming.name, "samples": len(window),
                    "largest_gap": round(max(between, default=0.0), 3),
                    "late": sum(g > GAP for g in between), "intervals": len(between),
                    **{k: len(v) for k, v in verdict.items() if v},
                    **{k + "_colours": sorted({c for _, c in v})[:5]
                       for k, v in verdict.items() if v}})
            shown = found[first:]
            report["monitors"].append({
                "samples": len(screen.between(shown[0].first, offline_end)),
                "shown": [(round(p.first - online_start, 2), round(p.last - p.first, 2), p.name,
                           p.states) for p in shown],
                "crossfades": verdicts,
                "flashed_in_view": [p.flashed for p in shown if p.flashed],
                "offline_shown": sorted({p.name for p in shown if p.first > offline_start}),
                "longest_shown": round(max(p.last - p.first for p in shown), 2),
            })
        print(describe(report), file=sys.stderr)
        return report

    def judge(self, report):
        for monitor, seen in enumerate(report["monitors"]):
            with self.subTest("crossfades", monitor=monitor):
                self.assertGreaterEqual(len(seen["crossfades"]), 10, "two rounds and more")
                for fade in seen["crossfades"]:
                    self.assertEqual([fade.get(k) for k in ("black", "flashed", "unexplained")],
                                     [None, None, None], fade)
                late = sum(fade["late"] for fade in seen["crossfades"])
                intervals = sum(fade["intervals"] for fade in seen["crossfades"])
                self.assertLessEqual(late, LATE_SHARE * intervals, "samples too far apart")
                whole = [f for f in seen["crossfades"] if f["largest_gap"] <= HOLE]
                self.assertGreaterEqual(len(whole), SEEN_WHOLE_SHARE * len(seen["crossfades"]),
                                        "crossfades with holes in their samples")
                self.assertEqual(seen["flashed_in_view"], [])
            with self.subTest("offline", monitor=monitor):
                # The cached media go on; the stream, never cached, is passed over without
                # holding up the list.
                self.assertEqual(seen["offline_shown"], sorted(CACHED))
                self.assertLessEqual(seen["longest_shown"], LONGEST_SHOWN, seen["shown"])
        for monitor in PLAYLISTS:
            with self.subTest("policy", monitor=monitor):
                self.assertEqual(report["violations"][monitor], [])
                self.assertEqual(report["problems"][monitor], [])
            with self.subTest("stream worker", monitor=monitor):
                # Started from a blob: URL or not at all; never refused.
                refused = [w for w in report["workers"][monitor] if w.get("error")]
                self.assertEqual(refused, [])


if __name__ == "__main__":
    main()
