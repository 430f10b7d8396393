# Sourced by the scripts that start the simulated handheld: check_simulator_sandbox starts the
# sandbox the simulator runs each handheld in (bubblewrap with its own user, PID, IPC, UTS and network
# namespaces, /proc, and the capabilities its init keeps) and returns 0 when it starts. Otherwise it
# says on standard error why this machine refuses it and exactly what to enable, and returns 1.
# VANTLE_SIM_BWRAP names another bwrap, as it does for the simulator.

# The value of a sysctl under /proc/sys (e.g. user/max_user_namespaces); empty when this kernel has none.
simulator_sysctl() {
  local file="/proc/sys/$1"
  [[ -r "$file" ]] && cat "$file" 2>/dev/null || true
}

# How to set sysctl NAME to VALUE now and at every start.
simulator_sysctl_advice() {
  echo "Allow them now with:"
  echo "  sudo sysctl -w $1=$2"
  echo "and for every start with:"
  echo "  echo $1=$2 | sudo tee -a /etc/sysctl.d/60-user-namespaces.conf"
}

check_simulator_sandbox() {
  local bwrap="${VANTLE_SIM_BWRAP:-/usr/bin/bwrap}"
  if [[ ! -x "$bwrap" ]]; then
    {
      echo "The simulated handheld can't start: $bwrap (bubblewrap) isn't installed."
      echo "Install it with: sudo apt install bubblewrap"
    } >&2
    return 1
  fi
  local said status
  # The handheld's init: pid 1 of its own namespaces, keeping the capabilities it hands on.
  said="$("$bwrap" --unshare-user --uid 2000 --gid 2000 --unshare-ipc --unshare-pid --unshare-uts \
            --hostname localhost --unshare-net --ro-bind /usr /usr --symlink usr/lib /lib \
            --symlink usr/lib64 /lib64 --dev /dev --proc /proc --as-pid-1 --cap-add CAP_SYS_ADMIN \
            --cap-add CAP_NET_ADMIN --cap-add CAP_SETPCAP /usr/bin/true 2>&1 < /dev/null)"
  status=$?
  [[ $status -eq 0 ]] && return 0

  local user_ns clone_ns restrict_ns setuid=0 root=0
  user_ns="$(simulator_sysctl user/max_user_namespaces)"
  clone_ns="$(simulator_sysctl kernel/unprivileged_userns_clone)"
  restrict_ns="$(simulator_sysctl kernel/apparmor_restrict_unprivileged_userns)"
  [[ -u "$bwrap" ]] && setuid=1
  [[ "$(id -u)" == 0 ]] && root=1
  {
    echo "The simulated handheld can't start: this machine refuses the sandbox it runs in."
    echo "bubblewrap said: ${said:-nothing (exit status $status)}"
    local known=0
    if [[ "$user_ns" == 0 ]]; then
      known=1
      echo "User namespaces are switched off (user.max_user_namespaces is 0), for every user, root too."
      simulator_sysctl_advice user.max_user_namespaces 15000
    fi
    if [[ $setuid -eq 1 && $root -eq 0 ]]; then
      known=1
      # bubblewrap refuses --cap-add when it runs setuid ("--cap-add in setuid mode can be used only
      # by root"), and the handheld's init keeps capabilities.
      echo "$bwrap is setuid root, and a setuid bwrap gives no capabilities to the handheld's init."
      echo "Make it an ordinary program again with:"
      echo "  sudo chmod u-s $bwrap"
      echo "so that it uses this user's own user namespaces."
    fi
    if [[ "$clone_ns" == 0 && $root -eq 0 ]]; then
      known=1
      echo "This kernel lets only root make user namespaces (kernel.unprivileged_userns_clone is 0)."
      simulator_sysctl_advice kernel.unprivileged_userns_clone 1
    fi
    if [[ "$restrict_ns" == 1 && $root -eq 0 ]]; then
      known=1
      echo "AppArmor keeps unconfined programs from using user namespaces"
      echo "(kernel.apparmor_restrict_unprivileged_userns is 1)."
      simulator_sysctl_advice kernel.apparmor_restrict_unprivileged_userns 0
    fi
    if [[ $known -eq 0 ]]; then
      echo "This kernel's settings allow user namespaces (user.max_user_namespaces is ${user_ns:-not set}), so"
      echo "something around this shell forbids them or the mounts of /proc: in a container, start it with"
      echo "user namespaces and mounts allowed (with Docker: docker run --privileged, or"
      echo "--security-opt seccomp=unconfined --security-opt apparmor=unconfined --security-opt systempaths=unconfined)."
    fi
  } >&2
  return 1
}
