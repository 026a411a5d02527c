# Wine without a display, messages or first-start downloads (Mono, Gecko): a console program
# runs as on Windows and prints only its own output.
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY
