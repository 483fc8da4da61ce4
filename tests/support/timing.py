"""How long the integration and end-to-end tests wait for the program.

Every wait lasts the time the behaviour takes by design plus `BUSY_MARGIN`: on a machine
whose cores are all busy with other work, each step the program takes on its own (a window
mapped, a page loaded, a decoder started, a message through the broker, a screen grabbed) can
take many times longer than on an idle one. The waits poll and end as soon as the condition
holds, so the margin costs nothing while the program is on time.

    wall.wait_for_colours(colours, timeout=within(IDENTIFY_OVERLAY_SEC))
"""

# Seconds a busy machine may add to any behaviour the tests wait for.
BUSY_MARGIN = 30
# How far a page's periodic timer, and the message it sends, may stray from its period on a
# busy machine, in both directions (a late tick shortens the gap after it). Checks of a period
# allow this much, which still tells a period from its half or its double.
PERIOD_JITTER = 5

# What the program takes by design, in seconds. A step without a timer of its own (a
# window or page at start, a command's effect, a fetch) takes no time to speak of: `AT_ONCE`.
AT_ONCE = 0
MONITOR_WATCH_SEC = 5          # the monitor watch looks at the layout this often
REBUILD_WAIT_SEC = 2.5         # longest wait of a rebuild for the old windows to go
PIN_POLL_SEC = 3               # the pairing machine asks whether its PIN was claimed
FOLLOWER_POLL_SEC = 2          # a window other than monitor 0's reads the shared store
IDENTIFY_OVERLAY_SEC = 10      # the identify overlay after a fresh pairing
HEARTBEAT_SEC = 30             # a paired page's heartbeat period
MQTT_CONNECT_TIMEOUT_SEC = 10  # an MQTT attempt without acknowledgement is given up
MQTT_BACKOFF_MAX_SEC = 30      # the longest wait between MQTT attempts
MQTT_FIRST_RETRY_SEC = 1       # the first reconnection after a lost connection
HOST_RESTART_SEC = 1           # the supervisor starts a host that ended after a long run again
HOST_BEAT_SEC = 5              # the host shows its supervisor that its event loop turns
HOST_SILENCE_SEC = 45          # a host whose loop turned and then shows nothing is ended
# From a dashboard user's claim of the PIN until every monitor shows its content unveiled: the
# owner's poll learns of the claim, a follower reads the store, and the identify overlay of the
# fresh pairing comes off.
UNVEILED_AFTER_CLAIM_SEC = PIN_POLL_SEC + FOLLOWER_POLL_SEC + IDENTIFY_OVERLAY_SEC


def within(seconds=AT_ONCE):
    """The time limit of a wait for a behaviour that takes `seconds` by design."""
    return seconds + BUSY_MARGIN
