"""The providers this server reads, in the stream's order: one declaration per collector."""

from .collectors import antigravity, claude, codex

from .contract import PROVIDERS as CONTRACT_PROVIDERS

_DECLARED = {declaration.id: declaration for declaration in (claude.DECLARATION, codex.DECLARATION, antigravity.DECLARATION)}
if set(_DECLARED) != set(CONTRACT_PROVIDERS):
    raise ValueError(f"the collectors' providers {sorted(_DECLARED)} are not contract.json's {sorted(CONTRACT_PROVIDERS)}")
DECLARATIONS = tuple(_DECLARED[provider] for provider in CONTRACT_PROVIDERS)
PROVIDERS = tuple(declaration.id for declaration in DECLARATIONS)

