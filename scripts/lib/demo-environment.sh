# Sourced by scripts/demo: demo_environment DEMO-FOLDER BUILD-DIR KEEP exports the environment the
# demo's Vantle runs in. Its settings (Qt keeps them in $XDG_CONFIG_HOME/Vantle/Vantle.conf) and its
# data live in DEMO-FOLDER, apart from the person's own: a digest of the stream server, a library or
# any other setting of theirs is neither read nor changed by the demo. With KEEP 0 both are made anew;
# with KEEP 1 those of the last demo run are kept. The adb and the stream server file are the
# simulated handheld's, from BUILD-DIR.
demo_environment() {
  local demo="$1" build="$2" keep="$3"
  export VANTLE_SIM_HOME="$demo/handheld"
  export VANTLE_DATA_DIR="$demo/data"
  export XDG_CONFIG_HOME="$demo/config"
  export VANTLE_ADB_PATH="$build/handheld-sim/bin/adb"
  # The stream server the simulated handheld runs when Vantle starts a stream.
  export VANTLE_SCRCPY_SERVER="$build/handheld-sim/scrcpy-server"
  if [[ "$keep" -ne 1 ]]; then
    rm -rf "$VANTLE_DATA_DIR" "$XDG_CONFIG_HOME"
  fi
  mkdir -p "$VANTLE_DATA_DIR" "$XDG_CONFIG_HOME"
}
