# Wine without messages or first-start downloads (Mono, Gecko): a console program runs as on
# Windows and prints only its own output. No display either, but the private X server a window
# test runs on (tools/on_private_x.sh).
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
if [ -z "${QUELLBRAND_PRIVATE_X:-}" ]; then
    unset DISPLAY WAYLAND_DISPLAY
fi
