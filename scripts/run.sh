#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds the instrument, installs the VST3 where Linux hosts
# look (~/.vst3) and starts the standalone Tavrin Sampler. The standalone needs a graphical
# session: without a display it says so and this command ends with an error.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh" run
TAVRIN_TARGETS="TavrinSampler_Standalone TavrinSampler_VST3" \
  bash "$root/scripts/build.sh" "$root/build" -DTAVRIN_TESTS=OFF -DTAVRIN_BENCH=OFF
artefacts="$root/build/TavrinSampler_artefacts/Release"
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/Tavrin Sampler.vst3"
cp -r "$artefacts/VST3/Tavrin Sampler.vst3" "$HOME/.vst3/"
echo "Installed the VST3 plug-in to $HOME/.vst3/Tavrin Sampler.vst3"
echo "Starting the standalone: $artefacts/Standalone/Tavrin Sampler"
exec "$artefacts/Standalone/Tavrin Sampler"
