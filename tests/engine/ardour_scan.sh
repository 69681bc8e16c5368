#!/usr/bin/env bash
# Loads the built VST3 with Ardour's scanner, a host that is not JUCE, and checks that it lists
# an instrument with no audio input, a stereo output and a MIDI input.
# Usage: ardour_scan.sh <ardour-vst3-scanner> <bundle>
set -euo pipefail
scanner="$1"
bundle="$2"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT

out="$(HOME="$home" LD_LIBRARY_PATH="$(dirname "$scanner")" timeout 90 "$scanner" -f -v "$bundle" 2>&1)"
info="$(grep -o '<VST3Info [^>]*>' <<<"$out" || true)"
echo "$info"

fail=0
for expected in 'name="Tavrin Sampler"' 'vendor="Quendle Audio"' 'n_inputs="0"' 'n_outputs="2"' \
                'n_aux_inputs="0"' 'n_midi_inputs="1"'; do
  grep -qF "$expected" <<<"$info" || { echo "missing: $expected"; fail=1; }
done
grep -qE 'category="[^"]*Instrument' <<<"$info" || { echo "not listed as an instrument"; fail=1; }
[ "$fail" -eq 0 ] || { echo "$out"; exit 1; }
