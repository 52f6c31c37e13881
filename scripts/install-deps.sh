#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running Aurelith need.
# Idempotent: only packages that are missing are installed. Works as root or through sudo.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config
    libgtest-dev libgmock-dev libbenchmark-dev
    qt6-base-dev libqt6svg6 libflac-dev
    sox flac time
    libebur128-dev ffmpeg
    # libsoxr, the Transparent resampler's library.
    libsoxr-dev
    # KissFFT for the Compare view's spectrograms and the measured responses; Qt Multimedia for audition.
    libkissfft-dev qt6-multimedia-dev
    # A PulseAudio daemon with a null sink: playback under test without a sound card.
    pulseaudio
    xvfb xauth
    # mkfs.vfat: a file system without unnamed files, for the test of the hidden temporaries.
    dosfstools
    # Looking at the real window on a virtual display: screenshots and key presses.
    imagemagick xdotool
    # Debian's Python 3, whose aifc module reads the AIFF-C files back in the interop tests.
    python3
    # GNU parallel, the runner for batches too large for one machine (README, "Large batches").
    parallel
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
    as_root=()
elif command -v sudo >/dev/null 2>&1; then
    as_root=(sudo)
else
    echo "install-deps: missing packages (${missing[*]}) and neither root nor sudo is available" >&2
    exit 1
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
