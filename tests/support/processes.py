"""What the processes of a player's tree are, read from /proc."""

import os


def process_role(pid):
    """What a process of a player's tree is: "web", "network", a Chromium helper's --type,
    or "main" for the player's own process; None once it has ended."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
            arguments = cmdline.read().split(b"\0")
    except OSError:
        return None
    program = os.path.basename(arguments[0].decode("utf-8", "replace"))
    if program.startswith("WebKitWebProcess"):
        return "web"
    if program.startswith("WebKitNetworkProcess"):
        return "network"
    for argument in arguments[1:]:
        if argument.startswith(b"--type="):
            return argument[len(b"--type="):].decode("utf-8", "replace")
    return "main"
