// The 24-voice sampler: note handling, voice rendering with the shaped envelope, the playback
// snapshot for the editor, and the hand-over of replaced samples back to the message thread.
#include "engine/Sampler.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double killFadeSeconds = 0.012;

// x^p for the envelope curves; a straight line needs no power.
inline double curvePower (double x, double p) noexcept
{
    return p == 1.0 ? x : std::pow (x, p);
}

inline double curveExponent (float curve) noexcept
{
    return std::exp2 (2.0 * (double) curve);
}
} // namespace

//==============================================================================
void HeldNotes::remove (int note) noexcept
{
    int kept = 0;
    for (int i = 0; i < count; ++i)
        if (notes[(size_t) i] != note)
            notes[(size_t) kept++] = notes[(size_t) i];
    count = kept;
}

void HeldNotes::append (int note) noexcept
{
    if (count == capacity)
    {
        std::copy (notes.begin() + 1, notes.end(), notes.begin());
        --count;
    }
    notes[(size_t) count++] = note;
}

//==============================================================================
bool RetiredSamples::hasFreeSlot() const noexcept
{
    for (auto& slot : slots)
        if (! slot.full.load (std::memory_order_acquire))
            return true;
    return false;
}

bool RetiredSamples::park (std::shared_ptr<SampleData const>& sample) noexcept
{
    for (auto& slot : slots)
    {
        // The acquire pairs with release(): the slot's previous sample is gone before it is reused.
        if (! slot.full.load (std::memory_order_acquire))
        {
            slot.sample = std::move (sample);
            slot.full.store (true, std::memory_order_release);
            return true;
        }
    }
    return false;
}

int RetiredSamples::release()
{
    int dropped = 0;
    for (auto& slot : slots)
    {
        if (slot.full.load (std::memory_order_acquire))
        {
            slot.sample.reset();
            slot.full.store (false, std::memory_order_release);
            ++dropped;
        }
    }
    return dropped;
}

int RetiredSamples::parked() const noexcept
{
    int n = 0;
    for (auto& slot : slots)
        n += slot.full.load (std::memory_order_acquire) ? 1 : 0;
    return n;
}

//==============================================================================
void Sampler::publish (std::shared_ptr<SampleData const> sample)
{
    releaseRetiredSamples();
    {
        const juce::SpinLock::ScopedLockType lock (sampleLock);
        std::swap (pendingSample, sample);
    }
    // The replaced handle is dropped here, outside the lock.
}

void Sampler::pickUpSample()
{
    {
        const juce::SpinLock::ScopedLockType lock (sampleLock);
        if (pendingSample.get() == currentSample.get())
            return;

        // The sample being replaced goes to the message thread to be freed. With every slot
        // taken (the message thread has not drained them for a while) the switch waits for
        // a later pickup rather than free memory here.
        if (currentSample != nullptr && ! retired.hasFreeSlot())
            return;

        std::shared_ptr<SampleData const> next = pendingSample;
        if (currentSample != nullptr)
            retired.park (currentSample);
        currentSample = std::move (next);
    }

    for (auto& v : voices)
        v.active = false;
    heldNotes.clear();
}

//==============================================================================
float Sampler::velocityToGain (float velocity)
{
    if (velocity < 0.0f)
        return 0.0f;
    return std::min (1.1f, 0.83f * std::pow (std::min (velocity, 1.0f) / 0.787f, 1.4f));
}

double Sampler::rateFor (int note, const SampleData& sample) const
{
    double root = sample.rootMidi;
    if (params.foldRoot)
    {
        const double nearest = std::round (root);
        root -= 12.0 * std::floor ((nearest - 48.0) / 12.0);
    }
    if (! sample.hasPitch || ! params.autoTune)
        root = 60.0;
    return std::exp2 (((double) params.fine / 100.0 + note - ((double) params.rootShift + root)) / 12.0);
}

int Sampler::pickVoice() const
{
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
    v.pos = (double) currentSample->buffer.getNumSamples() * juce::jlimit (0.0, 1.0, (double) params.sampleStart);
    v.targetRate = ratio;
    v.rate = startRate;
    v.stage = params.adsrOn ? 0 : 2;
    v.level = params.adsrOn ? 0.0f : 1.0f;
    v.stageTime = 0.0;
    v.serial = ++noteSerial;
}

void Sampler::releaseVoice (Voice& v)
{
    v.releaseLevel = v.level;
    v.stage = 3;
    v.stageTime = 0.0;
    v.released = true;
}

void Sampler::noteOn (int note, float velocity)
{
    pickUpSample();
    if (currentSample == nullptr)
        return;

    const double ratio = rateFor (note, *currentSample);

    if (params.mono)
    {
        auto& v = voices[0];
        const bool overlap = ! heldNotes.isEmpty() && v.active && ! v.released;
        heldNotes.remove (note);
        heldNotes.append (note);

        if (overlap)
        {
            v.note = note;
            v.targetRate = ratio;
            return;
        }
        trigger (v, note, velocity, ratio, params.glideOn && v.hasPlayed ? v.rate : ratio);
        return;
    }

    int index = -1;
    for (int i = 0; i < numVoices && index < 0; ++i)
    {
        const auto& v = voices[(size_t) i];
        if (v.active && ! v.released && v.note == note)
            index = i;
    }
    if (index < 0)
        index = pickVoice();

    auto& v = voices[(size_t) index];
    const bool glides = params.glideOn && v.hasPlayed && (! params.legato || (v.active && ! v.released));
    trigger (v, note, velocity, ratio, glides ? v.rate : ratio);
}

void Sampler::noteOff (int note)
{
    if (params.mono)
    {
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
            if (! params.glideOn)
                v.rate = v.targetRate;
        }
        else if (params.adsrOn)
        {
            releaseVoice (v);
        }
        return;
    }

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
        if (v.active && ! v.killed)
        {
            v.releaseLevel = v.level;
            v.stage = 4;
            v.stageTime = 0.0;
            v.released = true;
            v.killed = true;
        }
    }
}

void Sampler::resetVoices()
{
    for (auto& v : voices)
        v = Voice {};
}

//==============================================================================
Sampler::EnvelopeShape Sampler::envelopeShape() const
{
    EnvelopeShape e;
    e.attack = std::max ((double) params.attack, 0.001);
    e.decay = std::max ((double) params.decay, 0.002);
    e.release = std::max ((double) params.release, 0.005);
    e.pA = curveExponent (params.curveA);
    e.pD = curveExponent (params.curveD);
    e.pR = curveExponent (params.curveR);
    e.sustain = params.sustain;
    e.on = params.adsrOn;
    return e;
}

inline float Sampler::advanceEnvelope (Voice& v, double dt, const EnvelopeShape& env)
{
    v.stageTime += dt;

    if (v.stage == 4)
    {
        const double x = std::min (v.stageTime / killFadeSeconds, 1.0);
        v.level = (float) ((1.0 - x) * v.releaseLevel);
        if (x >= 1.0)
            v.active = false;
        return v.level;
    }

    if (! env.on)
    {
        v.level = 1.0f;
        return v.level;
    }

    switch (v.stage)
    {
        case 0:
        {
            const double x = std::min (v.stageTime / env.attack, 1.0);
            v.level = (float) curvePower (x, env.pA);
            if (v.stageTime >= env.attack)
            {
                v.stage = 1;
                v.stageTime = 0.0;
            }
            break;
        }
        case 1:
        {
            const double x = std::min (v.stageTime / env.decay, 1.0);
            v.level = (float) (curvePower (1.0 - x, env.pD) * (1.0 - env.sustain) + env.sustain);
            if (v.stageTime >= env.decay)
            {
                v.stage = 2;
                v.stageTime = 0.0;
                v.level = env.sustain;
            }
            break;
        }
        case 2:
            v.level = env.sustain;
            break;
        default:
        {
            const double x = std::min (v.stageTime / env.release, 1.0);
            v.level = (float) (curvePower (1.0 - x, env.pR) * v.releaseLevel);
            if (x >= 1.0)
                v.active = false;
            break;
        }
    }
    return v.level;
}

float Sampler::stepEnvelope (Voice& voice, double dt)
{
    return advanceEnvelope (voice, dt, envelopeShape());
}

void Sampler::render (float* left, float* right, int numSamples)
{
    pickUpSample();
    const SampleData* sample = currentSample.get();

    const int frames = sample != nullptr ? sample->buffer.getNumSamples() : 0;
    const int channels = sample != nullptr ? sample->buffer.getNumChannels() : 0;
    const double step = sample != nullptr ? sample->sampleRate / sampleRate : 0.0;

    // A position that only moves forward is what keeps every read inside the buffer.
    if (frames < 2 || channels < 1 || ! (step > 0.0) || ! std::isfinite (step))
    {
        writeSnapshot (nullptr);
        return;
    }

    const double len = (double) frames;
    const double srcRate = sample->sampleRate;
    const float* srcL = sample->buffer.getReadPointer (0);
    const float* srcR = channels > 1 ? sample->buffer.getReadPointer (1) : srcL;

    const bool gliding = params.glideOn && params.glide > 0.0f;
    const double k = gliding ? 1.0 - std::exp (-4.6 / ((double) params.glide * sampleRate)) : 1.0;

    const double regionStart = juce::jlimit (0.0, len - 2.0, (double) params.sampleStart * len);
    const double regionEnd = std::min (std::max ((double) params.sampleEnd * len, regionStart + 64.0), len - 2.0);
    const double fadeInLen = srcRate * std::max ((double) params.fadeIn / 1000.0, 0.002);
    const double fadeOutLen = srcRate * std::max ((double) params.fadeOut / 1000.0, 0.004);
    const double dt = 1.0 / sampleRate;
    const EnvelopeShape env = envelopeShape();

    for (auto& v : voices)
    {
        if (! v.active)
            continue;

        double pos = v.pos;
        double rate = v.rate;
        const double target = v.targetRate;
        const float gain = v.gain;

        for (int j = 0; j < numSamples; ++j)
        {
            rate = gliding ? rate + (target - rate) * k : target;
            pos += rate * step;

            // Written so that a NaN position also ends the voice.
            if (! (pos < regionEnd))
            {
                v.active = false;
                break;
            }

            const float level = advanceEnvelope (v, dt, env);
            if (! v.active)
                break;

            const int i = (int) pos;
            const float t = (float) (pos - (double) i);
            const float l = srcL[i] * (1.0f - t) + srcL[i + 1] * t;
            const float r = srcR[i] * (1.0f - t) + srcR[i + 1] * t;

            const double fade = std::min ((pos - regionStart) / fadeInLen, (regionEnd - pos) / fadeOutLen);
            const float amp = (float) juce::jlimit (0.0, 1.0, fade) * (level * gain);
            left[j] += amp * l;
            right[j] += amp * r;
        }

        v.pos = pos;
        v.rate = rate;
    }

    writeSnapshot (sample);
}

void Sampler::writeSnapshot (const SampleData* sample)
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
            case 0:  stageLength = std::max ((double) params.attack, 0.001); break;
            case 1:  stageLength = std::max ((double) params.decay, 0.002); break;
            case 2:  stageLength = 1.2; break;
            case 3:  stageLength = std::max ((double) params.release, 0.005); break;
            default: break;
        }
        s.stage = followed->stage;
        s.frac = (float) juce::jlimit (0.0, 1.0, followed->stageTime / std::max (stageLength, 0.0001));
        s.level = followed->level;
        s.playPos = (float) (followed->pos / (double) sample->buffer.getNumSamples());
    }

    const juce::SpinLock::ScopedLockType lock (snapLock);
    snapshot = s;
}
