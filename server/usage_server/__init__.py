"""Quotasphere's local usage server: usage snapshots as Server-Sent Events on the loopback interface."""

from .contract import BIND_ADDRESS, PORT as DEFAULT_PORT, SERVER_NAME as NAME, VERSION

__all__ = ["BIND_ADDRESS", "DEFAULT_PORT", "NAME", "VERSION"]
