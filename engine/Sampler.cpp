// The 24-voice sampler: note handling, voice rendering with the shaped envelope, the playback
// snapshot for the editor, and the hand-over of samples between the message and audio threads.
#include "engine/Sampler.h"
#include "engine/EnvelopeCurve.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// Length in seconds of the linear fade that allNotesOff puts every sounding voice into;
// envelopeLevels uses it as the kill fade's stage length.
constexpr double killFadeSeconds = 0.012;

template <typename To, typename From>
inline To bitCast (From from) noexcept
{
    static_assert (sizeof (To) == sizeof (From));
    To to;
    std::memcpy (&to, &from, sizeof (to));
    return to;
}

inline double curveExponent (float curve) noexcept
{
    // Turns a curve setting into the exponent handed to the envelope curve: 0 gives 1, 1 gives 4
    // and -1 gives 0.25.
    return std::exp2 (2.0 * (double) curve);
}
} // namespace

//==============================================================================
void HeldNotes::remove (int note) noexcept
{
    // Compacts the list in place and keeps the order of the other notes; every copy of the note is
    // removed, and a note that is absent leaves the list unchanged.
    int kept = 0;
    for (int i = 0; i < count; ++i)
        if (notes[(size_t) i] != note)
            notes[(size_t) kept++] = notes[(size_t) i];
    count = kept;
}

void HeldNotes::append (int note) noexcept
{
    // When full, the oldest note is shifted out of slot 0, so the newest key is always kept.
    if (count == capacity)
    {
        std::copy (notes.begin() + 1, notes.end(), notes.begin());
        --count;
    }
    notes[(size_t) count++] = note;
}

//==============================================================================
void Sampler::publishFromMessageThread (std::shared_ptr<SampleData const> sample)
{
    // The pickup that follows leaves the sample it replaces in retiredSample; taking the last one
    // out here keeps that place free for it, however long the message thread's timer waits.
    std::shared_ptr<SampleData const> retired;
    {
        const juce::SpinLock::ScopedLockType lock (sampleLock);
        // If the audio thread never picked up the previous pending sample, that sample is the one
        // swapped out here, and it is dropped without ever having played.
        std::swap (pendingSample, sample);
        retired = std::move (retiredSample);
    }
    // The replaced and the retired handles are dropped here, outside the lock, so freeing a long
    // sample never keeps the audio thread spinning.
}

std::shared_ptr<SampleData const> Sampler::publishedSampleForMessageThread() const
{
    const juce::SpinLock::ScopedLockType lock (sampleLock);
    // Returns what was last published rather than what the audio thread plays, so the message
    // thread sees its own load at once.
    return pendingSample;
}

PlaybackSnapshot Sampler::snapshotForMessageThread() const
{
    // The snapshot is copied whole under the lock, so the editor never sees a half-written one.
    const juce::SpinLock::ScopedLockType lock (snapLock);
    return snapshot;
}

bool Sampler::freeRetiredSampleOnMessageThread()
{
    std::shared_ptr<SampleData const> retired;
    {
        const juce::SpinLock::ScopedLockType lock (sampleLock);
        // The handle is released when this function returns, on the message thread; the result
        // tells the caller whether anything was freed.
        retired = std::move (retiredSample);
    }
    return retired != nullptr;
}

void Sampler::pickUpSampleOnAudioThread()
{
    {
        const juce::SpinLock::ScopedLockType lock (sampleLock);
        // The samples are compared by pointer, so publishing the playing sample again, or nullptr
        // while nothing plays, changes nothing and keeps the voices.
        if (pendingSample.get() == currentSample.get())
            return;

        // The replaced sample goes back to the message thread. Its place is always free here: only
        // a pickup that finds a new sample fills it, and only a publish makes a sample new, which
        // empties it first.
        retiredSample = std::move (currentSample);
        currentSample = pendingSample;
    }

    // Voice positions and rates were computed for the replaced buffer, so every voice is stopped
    // at once and the held keys are forgotten.
    for (auto& v : voices)
        v.active = false;
    heldNotes.clear();
}

//==============================================================================
float Sampler::velocityToGain (float velocity)
{
    // Negative velocities are silent. Otherwise 0.83 * (v / 0.787)^1.4, capped at 1.1: 0.5 gives
    // about 0.44, 0.787 gives 0.83, and anything above about 0.962 reaches the 1.1 cap.
    if (velocity < 0.0f)
        return 0.0f;
    return std::min (1.1f, 0.83f * std::pow (std::min (velocity, 1.0f) / 0.787f, 1.4f));
}

double Sampler::rateFor (int note, const SampleData& sample) const
{
    double root = sample.rootMidi;
    // Folding moves the root by whole octaves so that its nearest note lands in 48..59: 71.3
    // rounds to 71, floor(23/12) = 1, so the root becomes 59.3; 40.2 gives floor(-8/12) = -1 and
    // becomes 52.2.
    if (params.foldRoot)
    {
        const double nearest = std::round (root);
        root -= 12.0 * std::floor ((nearest - 48.0) / 12.0);
    }
    // Without a detected pitch or with auto-tune off, the root is fixed at 60 and any folding is
    // discarded.
    if (! sample.hasPitch || ! params.autoTune)
        root = 60.0;
    // Fine is in cents and rootShift in semitones; note 72 against root 60 with both at zero gives
    // 2^(12/12) = 2, twice the speed.
    return std::exp2 (((double) params.fine / 100.0 + note - ((double) params.rootShift + root)) / 12.0);
}

int Sampler::pickVoice() const
{
    // A free voice is preferred; failing that, the lowest serial, which is the voice triggered
    // longest ago, even if it is still held rather than releasing.
    for (int i = 0; i < numVoices; ++i)
        if (! voices[(size_t) i].active)
            return i;

    int oldest = 0;
    for (int i = 1; i < numVoices; ++i)
        if (voices[(size_t) i].serial < voices[(size_t) oldest].serial)
            oldest = i;
    return oldest;
}

void Sampler::trigger (Voice& v, int note, float velocity, double ratio, double startRate)
{
    v.active = true;
    v.released = false;
    v.killed = false;
    v.hasPlayed = true;
    v.note = note;
    v.velocity = velocity;
    v.gain = velocityToGain (velocity);
    // The start is a fraction of the whole buffer: 48000 frames at sampleStart 0.25 start at frame
    // 12000.
    v.pos = (double) currentSample->buffer.getNumSamples() * juce::jlimit (0.0, 1.0, (double) params.sampleStart);
    v.targetRate = ratio;
    v.rate = startRate;
    v.stage = params.adsrOn ? VoiceStage::attack : VoiceStage::sustain;
    // Without ADSR the voice starts at full level and stays in sustain, which envelopeLevels
    // renders as a flat 1.
    v.level = params.adsrOn ? 0.0f : 1.0f;
    v.stageTime = 0.0;
    // Serials only grow, which is what lets pickVoice and the snapshot tell the newest and oldest
    // voices apart.
    v.serial = ++noteSerial;
}

void Sampler::releaseVoice (Voice& v)
{
    // The release starts from the level the voice has now, so a key let go mid-attack fades from
    // that partial level.
    v.releaseLevel = v.level;
    v.stage = VoiceStage::release;
    v.stageTime = 0.0;
    v.released = true;
}

void Sampler::noteOn (int note, float velocity)
{
    // Picking up first makes a note that follows a publish play the new sample. With no sample the
    // note is ignored and is not recorded as held.
    pickUpSampleOnAudioThread();
    if (currentSample == nullptr)
        return;

    const double ratio = rateFor (note, *currentSample);

    if (params.mono)
    {
        auto& v = voices[0];
        // In mono, a new key while another is still sounding unreleased only retargets the note
        // and rate, with no restart; remove then append keeps the held list free of duplicates and
        // puts this key last.
        const bool overlap = ! heldNotes.isEmpty() && v.active && ! v.released;
        heldNotes.remove (note);
        heldNotes.append (note);

        if (overlap)
        {
            v.note = note;
            v.targetRate = ratio;
            return;
        }
        // The glide starts from the rate of the previous note only if the voice has played before;
        // otherwise it starts on pitch.
        trigger (v, note, velocity, ratio, params.glideOn && v.hasPlayed ? v.rate : ratio);
        return;
    }

    int index = -1;
    for (int i = 0; i < numVoices && index < 0; ++i)
    {
        const auto& v = voices[(size_t) i];
        // A key already sounding on an unreleased voice restarts that voice instead of stacking a
        // second one.
        if (v.active && ! v.released && v.note == note)
            index = i;
    }
    if (index < 0)
        index = pickVoice();

    auto& v = voices[(size_t) index];
    // With legato on, a poly voice glides only when it is taken over while still sounding
    // unreleased; otherwise any voice that has played glides from its last rate.
    const bool glides = params.glideOn && v.hasPlayed && (! params.legato || (v.active && ! v.released));
    trigger (v, note, velocity, ratio, glides ? v.rate : ratio);
}

void Sampler::noteOff (int note)
{
    if (params.mono)
    {
        // The key leaves the held list even when the voice is playing another note.
        heldNotes.remove (note);
        auto& v = voices[0];
        if (! (v.active && ! v.released && v.note == note))
            return;

        if (! heldNotes.isEmpty())
        {
            // Fall back to the newest key still held, without a restart.
            v.note = heldNotes.last();
            if (currentSample != nullptr)
                v.targetRate = rateFor (v.note, *currentSample);
            // Without glide the pitch jumps at once; with glide, render closes the gap to
            // targetRate.
            if (! params.glideOn)
                v.rate = v.targetRate;
        }
        else if (params.adsrOn)
        {
            releaseVoice (v);
        }
        return;
    }

    // Without ADSR a note-off does nothing in poly mode: voices play on until the end of the
    // region.
    if (! params.adsrOn)
        return;

    for (auto& v : voices)
        if (v.active && ! v.released && v.note == note)
            releaseVoice (v);
}

void Sampler::allNotesOff()
{
    heldNotes.clear();
    for (auto& v : voices)
    {
        // Voices already killed are skipped so their fade is not restarted; released voices are
        // switched to the faster kill fade from their current level.
        if (v.active && ! v.killed)
        {
            v.releaseLevel = v.level;
            v.stage = VoiceStage::killFade;
            v.stageTime = 0.0;
            v.released = true;
            v.killed = true;
        }
    }
}

void Sampler::resetVoices()
{
    // Default voices also forget hasPlayed, so the next note starts without a glide.
    for (auto& v : voices)
        v = Voice {};
}

//==============================================================================
Sampler::EnvelopeShape Sampler::envelopeShape() const
{
    EnvelopeShape e;
    // The floors keep the reciprocals finite: an attack of 0 becomes 1 ms.
    e.attack = std::max ((double) params.attack, 0.001);
    e.decay = std::max ((double) params.decay, 0.002);
    e.release = std::max ((double) params.release, 0.005);
    e.perAttack = 1.0 / e.attack;
    e.perDecay = 1.0 / e.decay;
    e.perRelease = 1.0 / e.release;
    e.pA = curveExponent (params.curveA);
    e.pD = curveExponent (params.curveD);
    e.pR = curveExponent (params.curveR);
    e.sustain = params.sustain;
    e.on = params.adsrOn;
    return e;
}

float Sampler::stepEnvelope (Voice& voice, double dt)
{
    float level = voice.level;
    // Advances one frame through the same path render uses; the result is voice.level as
    // envelopeLevels leaves it, so a voice that is already inactive reports its old level.
    envelopeLevels (voice, 1, dt, envelopeShape(), &level);
    return voice.level;
}

namespace
{
// Frames per envelope run in render, and so the size of its levels buffer.
constexpr int envelopeChunk = 64;

// How many more frames a stage runs before its time reaches `length`, counting the frame that
// reaches it: the smallest m >= 1 with start + m dt >= length, or room + 1 when that lies
// beyond the frames at hand. Stage times are start + m dt rather than a running sum, so that a
// run of frames is computed without a chain of additions.
inline int framesToReach (double start, double dt, double length, int room) noexcept
{
    const double estimate = (length - start) / dt;
    // The negated test also sends a NaN or infinite estimate to room + 1. For example, with 64
    // frames of room, a stage needing 96 more frames returns 65 and so does not end in this run.
    if (! (estimate < (double) room + 1.0))
        return room + 1;
    // When start already reaches length, the estimate is at most zero and m is 1, so the stage
    // ends on the next frame.
    int m = std::max (1, (int) std::ceil (estimate));
    // The two loops correct the rounding of the ceil so that m obeys the exact test start + m dt
    // >= length.
    while (m > 1 && start + (double) (m - 1) * dt >= length)
        --m;
    while (m <= room && start + (double) m * dt < length)
        ++m;
    return m;
}

// x = min ((start + (j + 1) dt) / length, 1) for each frame j of a run, as floats.
inline void stageFractions (float* out, int n, double start, double dt, double perLength) noexcept
{
    // Only x0 and dx are converted to float; each frame's fraction is computed from them directly,
    // with no running sum.
    const float x0 = (float) (start * perLength), dx = (float) (dt * perLength);
    for (int j = 0; j < n; ++j)
        out[j] = std::min (x0 + (float) (j + 1) * dx, 1.0f);
}
} // namespace

// Steps the envelope over up to `count` frames, writing each frame's level; returns how many
// frames the voice sounds for (fewer when the release or the kill fade ends it).
int Sampler::envelopeLevels (Voice& v, int count, double dt, const EnvelopeShape& env, float* levels)
{
    int j = 0;
    while (j < count && v.active)
    {
        const int room = count - j;
        float* out = levels + j;

        if (! env.on && v.stage != VoiceStage::killFade)
        {
            // Without ADSR the level is flat 1, but a kill fade still runs, so allNotesOff fades
            // voices in either mode.
            std::fill (out, out + room, 1.0f);
            v.stageTime += (double) room * dt;
            j = count;
        }
        else if (v.stage == VoiceStage::sustain)
        {
            std::fill (out, out + room, env.sustain);
            // The time keeps running in sustain only so the snapshot can show progress.
            v.stageTime += (double) room * dt;
            j = count;
        }
        else
        {
            // Attack, decay, release or the kill fade: a stage that runs for a time.
            double length = killFadeSeconds, per = 1.0 / killFadeSeconds;
            // The kill fade keeps the defaults set just above.
            switch (v.stage)
            {
                case VoiceStage::attack:   length = env.attack;  per = env.perAttack;  break;
                case VoiceStage::decay:    length = env.decay;   per = env.perDecay;   break;
                case VoiceStage::release:  length = env.release; per = env.perRelease; break;
                case VoiceStage::killFade:
                case VoiceStage::sustain:
                case VoiceStage::idle:     break;
            }

            // n is the number of frames written in this pass: all the room when the stage runs on,
            // or exactly up to and including the frame that ends it.
            const int m = framesToReach (v.stageTime, dt, length, room);
            const bool ends = m <= room;
            const int n = ends ? m : room;
            stageFractions (out, n, v.stageTime, dt, per);
            if (ends)
                out[n - 1] = 1.0f;

            switch (v.stage)
            {
                case VoiceStage::attack:
                    envelopecurve::applyPower (out, n, (float) env.pA, 1.0f, 0.0f);
                    break;
                case VoiceStage::decay:
                    for (int i = 0; i < n; ++i)
                        out[i] = 1.0f - out[i];
                    // The fraction is inverted to fall from 1 to 0 before the curve is applied.
                    // The arguments make decay span from 1 down to sustain, and its last frame is
                    // pinned to the sustain level.
                    envelopecurve::applyPower (out, n, (float) env.pD, 1.0f - env.sustain, env.sustain);
                    if (ends)
                        out[n - 1] = env.sustain;
                    break;
                case VoiceStage::release:
                    for (int i = 0; i < n; ++i)
                        out[i] = 1.0f - out[i];
                    // Release falls from the captured releaseLevel to 0 through its own curve.
                    envelopecurve::applyPower (out, n, (float) env.pR, v.releaseLevel, 0.0f);
                    break;
                case VoiceStage::killFade:
                case VoiceStage::sustain:
                case VoiceStage::idle:
                    for (int i = 0; i < n; ++i)
                        out[i] = (1.0f - out[i]) * v.releaseLevel;
                    break;
            }

            j += n;
            if (! ends)
            {
                v.stageTime += (double) n * dt;
            }
            else if (v.stage == VoiceStage::attack || v.stage == VoiceStage::decay)
            {
                // Attack hands over to decay and decay to sustain, each with its time reset, and
                // the outer loop goes on filling the run in the new stage.
                v.stage = v.stage == VoiceStage::attack ? VoiceStage::decay : VoiceStage::sustain;
                v.stageTime = 0.0;
            }
            else
            {
                v.stageTime += (double) n * dt;
                // The end of a release or a kill fade ends the voice, which stops the loop; the
                // returned count is then less than count.
                v.active = false;
            }
        }
        // The level follows the last frame written, so a later release or the snapshot starts from
        // what was heard.
        v.level = levels[j - 1];
    }
    return j;
}

void Sampler::render (float* left, float* right, int numSamples)
{
    pickUpSampleOnAudioThread();
    const SampleData* sample = currentSample.get();

    const int frames = sample != nullptr ? sample->buffer.getNumSamples() : 0;
    const int channels = sample != nullptr ? sample->buffer.getNumChannels() : 0;
    // Source frames per output frame at ratio 1: a 44100 Hz sample on a 48000 Hz host advances
    // 0.91875.
    const double step = sample != nullptr ? sample->sampleRate / sampleRate : 0.0;

    // A position that only moves forward is what keeps every read inside the buffer.
    if (frames < 2 || channels < 1 || ! (step > 0.0) || ! std::isfinite (step))
    {
        // An empty snapshot shows nothing playing; the voices themselves are left as they are.
        writeSnapshotOnAudioThread (nullptr);
        return;
    }

    const double len = (double) frames;
    const double srcRate = sample->sampleRate;
    const float* srcL = sample->buffer.getReadPointer (0);
    // A mono sample feeds both outputs from its one channel.
    const float* srcR = channels > 1 ? sample->buffer.getReadPointer (1) : srcL;

    const bool gliding = params.glideOn && params.glide > 0.0f;
    // A one-pole glide whose gap shrinks to exp(-4.6), about 1%, after glide seconds: 0.1 s at
    // 48000 Hz gives k of about 0.00096 per frame. The glide > 0 test keeps this from dividing by
    // zero.
    const double k = gliding ? 1.0 - std::exp (-4.6 / ((double) params.glide * sampleRate)) : 1.0;
    const double keep = 1.0 - k;

    const double regionStart = juce::jlimit (0.0, len - 2.0, (double) params.sampleStart * len);
    // The region is at least 64 frames long and ends by len - 2, so reading frame i + 1 stays
    // inside the buffer: start and end both at 0.5 of 48000 frames give 24000..24064.
    const double regionEnd = std::min (std::max ((double) params.sampleEnd * len, regionStart + 64.0), len - 2.0);
    // Fades are counted in source frames, with at least 2 ms in and 4 ms out: 10 ms at 48000 Hz
    // reaches full level 480 frames past the region start.
    const double fadeInScale = 1.0 / (srcRate * std::max ((double) params.fadeIn / 1000.0, 0.002));
    const double fadeOutScale = 1.0 / (srcRate * std::max ((double) params.fadeOut / 1000.0, 0.004));
    const double dt = 1.0 / sampleRate;
    const EnvelopeShape env = envelopeShape();

    float levels[envelopeChunk];

    for (auto& v : voices)
    {
        const float gain = v.gain;
        const double target = v.targetRate;

        for (int done = 0; done < numSamples && v.active;)
        {
            const int chunk = std::min (envelopeChunk, numSamples - done);
            // The envelope is computed for the whole chunk first; frames past `sounding` are left
            // silent.
            const int sounding = envelopeLevels (v, chunk, dt, env, levels);

            double pos = v.pos;
            double gap = target - v.rate;   // the glide closes this by a fixed share per frame
            const double inc = target * step;
            float* outL = left + done;
            float* outR = right + done;
            int j = 0;

            for (; j < sounding; ++j)
            {
                if (gliding)
                {
                    gap *= keep;
                    // Each frame moves by the glided rate, target - gap, scaled to source frames.
                    pos += (target - gap) * step;
                }
                else
                {
                    pos += inc;
                }

                // Written so that a NaN position also ends the voice.
                if (! (pos < regionEnd))
                    break;

                const int i = (int) pos;
                // The output is interpolated linearly between frames i and i + 1.
                const float t = (float) (pos - (double) i);
                const float l = srcL[i] * (1.0f - t) + srcL[i + 1] * t;
                const float r = srcR[i] * (1.0f - t) + srcR[i + 1] * t;

                // A position before the region start gives a negative fade, which the clamp turns
                // into silence.
                const double fade = std::min ((pos - regionStart) * fadeInScale, (regionEnd - pos) * fadeOutScale);
                const float amp = (float) std::min (std::max (fade, 0.0), 1.0) * (levels[j] * gain);
                // Voices are added onto whatever the output buffers already hold.
                outL[j] += amp * l;
                outR[j] += amp * r;
            }

            v.pos = pos;
            // The glided rate is stored so the next chunk or a new note continues from it.
            v.rate = gliding ? target - gap : target;
            // Breaking early means the position reached the region end, so the voice stops there.
            if (j < sounding)
                v.active = false;
            done += chunk;
        }
    }

    writeSnapshotOnAudioThread (sample);
}

void Sampler::writeSnapshotOnAudioThread (const SampleData* sample)
{
    PlaybackSnapshot s;
    const Voice* followed = nullptr;

    if (sample != nullptr)
        for (auto& v : voices)
            if (v.active && (followed == nullptr || v.serial > followed->serial))
                followed = &v;

    if (followed != nullptr)
    {
        double stageLength = 0.012;
        switch (followed->stage)
        {
            case VoiceStage::attack:  stageLength = std::max ((double) params.attack, 0.001); break;
            case VoiceStage::decay:   stageLength = std::max ((double) params.decay, 0.002); break;
            // Sustain has no end, so its progress is shown over 1.2 s and then stays at 1. The
            // other lengths use the same floors as envelopeShape, and the default 0.012 matches
            // the kill fade.
            case VoiceStage::sustain: stageLength = 1.2; break;
            case VoiceStage::release: stageLength = std::max ((double) params.release, 0.005); break;
            case VoiceStage::killFade:
            case VoiceStage::idle:    break;
        }
        s.stage = followed->stage;
        s.frac = (float) juce::jlimit (0.0, 1.0, followed->stageTime / std::max (stageLength, 0.0001));
        s.level = followed->level;
        // The play position is given as a fraction of the whole buffer, not of the region.
        s.playPos = (float) (followed->pos / (double) sample->buffer.getNumSamples());
    }

    // The lock is held only for the copy.
    const juce::SpinLock::ScopedLockType lock (snapLock);
    snapshot = s;
}
