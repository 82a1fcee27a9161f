# Shared by the scripts: package installation on a fresh Debian machine.

# km_need_packages PKG...: installs the packages that are missing (armhf ones need the
# architecture added first).
km_need_packages() {
    local missing=() pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    if printf '%s\n' "${missing[@]}" | grep -q ':armhf$'; then
        dpkg --print-foreign-architectures | grep -qx armhf || $sudo dpkg --add-architecture armhf
    fi
    echo "Installing: ${missing[*]}" >&2
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
}

KM_BASE_PACKAGES=(build-essential cmake ninja-build pkg-config zlib1g-dev libdeflate-dev libgtest-dev libgmock-dev
    googletest zip unzip tmux strace e2fsprogs)
