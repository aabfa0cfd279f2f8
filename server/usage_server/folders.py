"""The application's config, state and data folders. The application hands the server the ones it
resolved (GAUGEWELL_CONFIG_DIR and the others of contract.json); run alone, the server resolves them
by the same rule: an absolute XDG_*_HOME, else under HOME (a relative XDG value is ignored)."""

import os

from .contract import ENVIRONMENT, FOLDER


def _home(env):
    return env.get("HOME") or os.path.expanduser("~")


def _folder(env, handed, xdg, under_home):
    given = env.get(ENVIRONMENT[handed])
    if given and os.path.isabs(given):
        return given
    base = env.get(xdg)
    if not (base and os.path.isabs(base)):
        base = os.path.join(_home(env), under_home)
    return os.path.join(base, FOLDER)


def config_dir(env):
    return _folder(env, "config_dir", "XDG_CONFIG_HOME", ".config")


def state_dir(env):
    return _folder(env, "state_dir", "XDG_STATE_HOME", os.path.join(".local", "state"))


def data_dir(env):
    return _folder(env, "data_dir", "XDG_DATA_HOME", os.path.join(".local", "share"))
