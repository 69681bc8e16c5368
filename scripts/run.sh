#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds the instrument, installs the VST3 where Linux hosts
# look (~/.vst3) and starts the standalone Tavrin Sampler.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
TAVRIN_TARGETS="TavrinSampler_Standalone TavrinSampler_VST3" \
  bash "$root/scripts/build.sh" "$root/build" -DTAVRIN_TESTS=OFF -DTAVRIN_BENCH=OFF
artefacts="$root/build/TavrinSampler_artefacts/Release"
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/Tavrin Sampler.vst3"
cp -r "$artefacts/VST3/Tavrin Sampler.vst3" "$HOME/.vst3/"
exec "$artefacts/Standalone/Tavrin Sampler"
