"""The providers this server reads, in the stream's order: one declaration per collector."""

from .collectors import antigravity, claude, codex

DECLARATIONS = (claude.DECLARATION, codex.DECLARATION, antigravity.DECLARATION)
PROVIDERS = tuple(declaration.id for declaration in DECLARATIONS)

