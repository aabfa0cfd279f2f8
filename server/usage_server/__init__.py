"""Quotasphere's local usage server: usage snapshots as Server-Sent Events on the loopback interface."""

NAME = "quotasphere-usage-server"
VERSION = "2.0.0"

# The one address the UI and the launcher know.
BIND_ADDRESS = "127.0.0.1"
DEFAULT_PORT = 8000
