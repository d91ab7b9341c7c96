# Environment for running the 32-bit Windows programs under wine without a
# display. Sourced by the scripts beside it.
#
# TUNEPAK_WINEPREFIX chooses the wine prefix (default: a 32-bit prefix in
# the user's cache directory); a WINEPREFIX of the caller is never used, since
# it may be a 64-bit prefix.

export WINEARCH=win32
export WINEPREFIX="${TUNEPAK_WINEPREFIX:-${XDG_CACHE_HOME:-${HOME:-/root}/.cache}/tunepak/wine-i686}"
export WINEDEBUG="${TUNEPAK_WINEDEBUG:--all}"
# No .NET or HTML engine: wine would otherwise offer to install them.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
