"""What /proc tells about a process: its start time (a pid can be reused, a pid with its start time
cannot), its owner and the TCP ports its own sockets listen on."""

import os

LISTEN = "0A"
# Local addresses (as /proc/net/tcp and tcp6 spell them, either byte order) of a listener that
# takes connections to 127.0.0.1: that address itself, or any address. A listener on another
# address only leaves 127.0.0.1 on its port free for someone else.
TAKES_LOOPBACK = {"0100007F", "7F000001", "00000000", "0" * 32,
                  "0000000000000000FFFF00000100007F", "00000000000000000000FFFF7F000001"}


def stat_fields(pid, proc="/proc"):
    """The fields of /proc/PID/stat after the command name (state first), or None."""
    try:
        with open(os.path.join(proc, str(pid), "stat"), encoding="ascii", errors="replace") as f:
            return f.read().rsplit(")", 1)[1].split()
    except (OSError, IndexError):
        return None


def start_time(pid, proc="/proc"):
    fields = stat_fields(pid, proc)
    return fields[19] if fields and len(fields) > 19 else None


def is_ours(pid, proc="/proc"):
    """The process runs as this user."""
    try:
        return os.stat(os.path.join(proc, str(pid))).st_uid == os.getuid()
    except OSError:
        return False


def socket_inodes(pid, proc="/proc"):
    """The inodes of the sockets the process holds open; OSError when it cannot be looked at."""
    fd_dir = os.path.join(proc, str(pid), "fd")
    inodes = set()
    for fd in os.listdir(fd_dir):
        try:
            target = os.readlink(os.path.join(fd_dir, fd))
        except OSError:
            continue
        if target.startswith("socket:[") and target.endswith("]"):
            inodes.add(target[8:-1])
    return inodes


def listening_ports(pid, proc="/proc"):
    """The TCP ports on which the process itself takes connections to 127.0.0.1: its socket inodes
    matched in the tcp and tcp6 tables of its network namespace. OSError when its sockets cannot be
    looked at."""
    inodes = socket_inodes(pid, proc)
    ports = set()
    for table in ("tcp", "tcp6"):
        try:
            with open(os.path.join(proc, str(pid), "net", table), encoding="ascii", errors="replace") as f:
                rows = f.read().splitlines()[1:]
        except OSError:
            continue
        for row in rows:
            fields = row.split()
            if len(fields) > 9 and fields[3] == LISTEN and fields[9] in inodes:
                address, port = fields[1].rsplit(":", 1)
                if address.upper() in TAKES_LOOPBACK:
                    ports.add(int(port, 16))
    return sorted(ports)
