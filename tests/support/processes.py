"""What the processes of a player's tree are, read from /proc."""

import os


# The host's own process carries its supervisor's pid under this name.
SUPERVISOR_VARIABLE = "TESSARYN_SUPERVISOR"


def process_role(pid):
    """What a process of a player's tree is: "web", "network", a Chromium helper's --type,
    "supervisor" for the host's supervisor, or "main" for the player's own process; None once
    it has ended."""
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
    if supervises(pid):
        return "supervisor"
    return "main"


def supervises(pid):
    """Whether a child of `pid` is the host that `pid` supervises."""
    marker = f"{SUPERVISOR_VARIABLE}={pid}".encode()
    try:
        with open(f"/proc/{pid}/task/{pid}/children", encoding="ascii") as children:
            pids = children.read().split()
    except OSError:
        return False
    for child in pids:
        try:
            with open(f"/proc/{child}/environ", "rb") as environ:
                if marker in environ.read().split(b"\0"):
                    return True
        except OSError:
            pass
    return False
